/*
 * Fills chosen segments of TransmitBuffer from the working image that belongs to the current
 * ModelCode. FindModelImage pairs that image with its segment boundaries, and RestoreSegments
 * passes two of its segments through ReverseSegment into the buffer. The two public functions
 * differ only in the pair they name, and it takes both to cover all four segments.
 */
#include "update/transmit_buffer.h"

#include <optional>

#include "images/image_segments.h"
#include "images/stored_images.h"

namespace {

struct ModelImage {
    const Image* source;
    SegmentBoundaries boundaries;
};

// Model-10 hardware on firmware B (9) uses the second working image but the same row as 10.
std::optional<ModelImage> FindModelImage(const UpdaterState& state)
{
    switch (state.ModelCode) {
    // Boundaries held in the state go before the built-in row, which serves only when none are
    // set.
    case kModel10: return ModelImage{&state.WorkImageA, state.WorkBoundariesA.value_or(BoundariesForModels10And9())};
    case kModelSwitchedToB:
        return ModelImage{&state.WorkImageB, state.WorkBoundariesB.value_or(BoundariesForModels10And9())};
    case kModel11: return ModelImage{&state.WorkImageA, state.WorkBoundariesA.value_or(BoundariesForModel11())};
    default: return std::nullopt;
    }
}

void RestoreSegments(UpdaterState& state, int first_segment, int second_segment)
{
    const std::optional<ModelImage> model = FindModelImage(state);
    if (!model) return;
    ReverseSegment(*model->source, state.TransmitBuffer, SegmentOf(model->boundaries, first_segment));
    ReverseSegment(*model->source, state.TransmitBuffer, SegmentOf(model->boundaries, second_segment));
}

}  // namespace

void PrepareMiddleSegments(UpdaterState& state) { RestoreSegments(state, 2, 3); }

void PrepareOuterSegments(UpdaterState& state) { RestoreSegments(state, 1, 4); }
