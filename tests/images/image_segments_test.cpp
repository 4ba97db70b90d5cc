/*
 * Checks that packing turns each of an image's four segments end for end in its own place, and
 * that restoring with the same row undoes it. A row gives the offsets where segments 2, 3 and 4
 * begin; segment 1 begins at 0 and segment 4 ends with the image. The parameterised tests run over
 * whole rows, while the single tests pin exact offsets and the rows that count as valid.
 */
#include "images/image_segments.h"

#include <gtest/gtest.h>

#include "tools/image_set.h"

namespace {

// Rows with one-byte segments at both ends of the image.
const SegmentBoundaries kOneByteSegments1And2And4{1, 2, 32767};
// The segments are 0, 1 to 32765, 32766 and 32767, so here the third is short instead of the
// second.
const SegmentBoundaries kOneByteSegments1And3And4{1, 32766, 32767};

class PackImageTest : public testing::TestWithParam<SegmentBoundaries> {};

TEST_P(PackImageTest, StoresEverySegmentReversed)
{
    const SegmentBoundaries row = GetParam();
    const Image sending = MakeStandInImage(1);
    const Image stored = PackImage(sending, row);
    // The image size closes the list, so the last offset of segment 4 is found like the others:
    // next start less one.
    const std::size_t firsts[5] = {0, row[0], row[1], row[2], kImageSize};
    for (int segment = 0; segment < 4; ++segment) {
        const std::size_t s = firsts[segment], e = firsts[segment + 1] - 1;
        for (std::size_t i = 0; i <= e - s; ++i)
            ASSERT_EQ(stored[e - i], sending[s + i]) << "segment " << segment + 1 << ", i " << i;
    }
}

TEST_P(PackImageTest, RestoreGivesBackTheSendingOrder)
{
    for (int which = 1; which <= 3; ++which) {
        const Image sending = MakeStandInImage(which);
        EXPECT_EQ(RestoreImage(PackImage(sending, GetParam()), GetParam()), sending) << "image " << which;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PackImageTest,
                         testing::Values(kStandInBoundaries10And9, kStandInBoundaries11,
                                         kOneByteSegments1And2And4, kOneByteSegments1And3And4),
                         [](const auto& info) {
                             const SegmentBoundaries& b = info.param;
                             return "Row" + std::to_string(b[0]) + "_" + std::to_string(b[1]) + "_" +
                                    std::to_string(b[2]);
                         });

TEST(ImageSegmentsTest, StandInRowPutsSegmentEndsWhereExpected)
{
    const Image sending = MakeStandInImage(2);
    const Image stored = PackImage(sending, {1024, 12288, 30720});
    // Segment 2 spans 1024 to 12287, so its first byte is stored at 12287 and its last at 1024.
    const struct { std::size_t sending_offset, stored_offset; } cases[] = {
        {0, 1023},     {1023, 0},     {1024, 12287}, {12287, 1024},
        {12288, 30719}, {30719, 12288}, {30720, 32767}, {32767, 30720},
    };
    for (const auto& c : cases) EXPECT_EQ(stored[c.stored_offset], sending[c.sending_offset]) << c.sending_offset;
}

TEST(ImageSegmentsTest, OneByteSegmentCopiesOneByteToTheSameOffset)
{
    const Image source = MakeStandInImage(3);
    Image target;
    // The fill shows up a write anywhere but offset 5; {5, 5} names the first and last offset,
    // both included.
    target.fill(0xEE);
    ReverseSegment(source, target, {5, 5});
    for (std::size_t i = 0; i < kImageSize; ++i) ASSERT_EQ(target[i], i == 5 ? source[5] : 0xEE) << i;

    // Segment 3 spans 2 to 32766 here, so offset 2 receives byte 32766.
    const Image restored = RestoreImage(source, kOneByteSegments1And2And4);
    EXPECT_EQ(restored[0], source[0]);
    EXPECT_EQ(restored[1], source[1]);
    EXPECT_EQ(restored[32767], source[32767]);
    EXPECT_EQ(restored[2], source[32766]);
}

TEST(ImageSegmentsTest, ValidRowsLeaveNoSegmentEmpty)
{
    // A row is valid when 0 < first < second < third < 32768; equal neighbours would leave a
    // segment empty.
    const struct { SegmentBoundaries row; bool valid; } cases[] = {
        {{1, 2, 3}, true},          {{1, 2, 32767}, true},     {{1024, 12288, 30720}, true},
        {{0, 2, 3}, false},         {{2, 2, 3}, false},        {{1, 3, 3}, false},
        {{3, 2, 4}, false},         {{1, 2, 32768}, false},    {{1, 2, 100000}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoundariesAreValid(c.row), c.valid) << c.row[0] << " " << c.row[1] << " " << c.row[2];
}

}  // namespace
