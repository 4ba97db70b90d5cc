#pragma once

#include <array>
#include <cstddef>

#include "core/updater_state.h"

// SegmentBoundaries (core/updater_state.h): first offsets of segments 2, 3 and 4; segment 1
// starts at 0, segment 4 ends at 32767.

// Inclusive offsets of one segment.
struct Segment {
    std::size_t first;
    std::size_t last;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// True when 0 < b1 < b2 < b3 <= 32767, so that all four segments hold at least one byte.
bool BoundariesAreValid(const SegmentBoundaries& boundaries);

// Segment 1 to 4 of a valid row.
Segment SegmentOf(const SegmentBoundaries& boundaries, int number);

// In stored form a segment holds its sending-order bytes reversed:
// stored[last - i] = sending[first + i]. Copies that segment from `source` into `target`
// with the order flipped, which turns stored into sending order and back again.
// Bytes of `target` outside the segment are left as they are.
void ReverseSegment(const Image& source, Image& target, Segment segment);

// The whole image in the other form; the row must be valid.
Image PackImage(const Image& sending_order, const SegmentBoundaries& boundaries);
Image RestoreImage(const Image& stored, const SegmentBoundaries& boundaries);
