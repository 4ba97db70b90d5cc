/*
 * Converts an image between stored and sending order by reversing each of its four segments in
 * place of itself. Segments keep their offsets, so one row serves both directions.
 */
#include "images/image_segments.h"

#include <algorithm>

bool BoundariesAreValid(const SegmentBoundaries& b)
{
    // The last boundary may be 32767, which leaves segment 4 one byte.
    return 0 < b[0] && b[0] < b[1] && b[1] < b[2] && b[2] < kImageSize;
}

Segment SegmentOf(const SegmentBoundaries& b, int number)
{
    switch (number) {
    case 1: return {0, b[0] - 1};
    case 2: return {b[0], b[1] - 1};
    case 3: return {b[1], b[2] - 1};
    default: return {b[2], kImageSize - 1};
    }
}

void ReverseSegment(const Image& source, Image& target, Segment segment)
{
    // The end is one past the inclusive last offset. Source and target must be different images,
    // as reverse_copy forbids overlap.
    std::reverse_copy(source.begin() + segment.first, source.begin() + segment.last + 1,
                      target.begin() + segment.first);
}

namespace {

// Reversing every segment is its own inverse, so packing and restoring are one operation.
Image ReverseAllSegments(const Image& source, const SegmentBoundaries& boundaries)
{
    Image result{};
    for (int number = 1; number <= 4; ++number) ReverseSegment(source, result, SegmentOf(boundaries, number));
    return result;
}

}  // namespace

Image PackImage(const Image& sending_order, const SegmentBoundaries& boundaries)
{
    return ReverseAllSegments(sending_order, boundaries);
}

Image RestoreImage(const Image& stored, const SegmentBoundaries& boundaries)
{
    return ReverseAllSegments(stored, boundaries);
}
