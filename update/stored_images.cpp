// Placeholder until the images are embedded at build time.
#include "update/stored_images.h"

namespace {
const Image kEmpty{};
}
const Image& StoredImage1() { return kEmpty; }
const Image& StoredImage2() { return kEmpty; }
const Image& StoredImage3() { return kEmpty; }
SegmentBoundaries BoundariesForModels10And9() { return {1, 2, 3}; }
SegmentBoundaries BoundariesForModel11() { return {1, 2, 3}; }
bool StoredImagesAreStandIn() { return true; }
