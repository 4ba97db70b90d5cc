/*
 * Checks that the two prepare functions together rebuild a model's image in sending order in
 * TransmitBuffer, and that each writes just its own segments. Each test starts from a state with
 * the working images loaded and the buffer filled with a known pattern, so untouched bytes can be
 * told from written ones. Expected contents come from RestoreImage applied to the stored image and
 * the model's boundary row.
 */
#include "update/transmit_buffer.h"

#include <gtest/gtest.h>

#include <ostream>

#include "images/stored_images.h"
#include "tools/image_set.h"

namespace {

struct ModelCase {
    std::uint8_t model_code;
    int image;  // stand-in number, and StoredImage<n>
    // GoogleTest finds this by argument lookup when it prints a parameter. The cast to int is
    // needed because a std::uint8_t would be streamed as a character.
    friend void PrintTo(const ModelCase& c, std::ostream* os)
    {
        *os << "ModelCode " << int{c.model_code} << ", image " << c.image;
    }
};

const Image& Stored(int image)
{
    return image == 1 ? StoredImage1() : image == 2 ? StoredImage2() : StoredImage3();
}

SegmentBoundaries RowOf(std::uint8_t model_code)
{
    return model_code == kModel11 ? BoundariesForModel11() : BoundariesForModels10And9();
}

Image Pattern()
{
    Image pattern;
    // The cast keeps the low byte: offset 0 gives 3, offset 1 gives 10, and offset 37 gives 262 -
    // 256 = 6.
    for (std::size_t i = 0; i < kImageSize; ++i) pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return pattern;
}

// Working images as attach leaves them; for model 11, WorkImageB still holds a model-10
// image from an earlier meter, so picking the wrong working image shows.
UpdaterState AttachedState(std::uint8_t model_code)
{
    UpdaterState state;
    state.WorkImageA = model_code == kModel11 ? StoredImage3() : StoredImage1();
    state.WorkImageB = StoredImage2();
    state.ModelCode = model_code;
    state.TransmitBuffer = Pattern();
    return state;
}

class TransmitBufferTest : public testing::TestWithParam<ModelCase> {};

TEST_P(TransmitBufferTest, BothHalvesGiveTheModelsImageInSendingOrder)
{
    const ModelCase c = GetParam();
    UpdaterState state = AttachedState(c.model_code);
    PrepareMiddleSegments(state);
    PrepareOuterSegments(state);
    EXPECT_EQ(state.TransmitBuffer, RestoreImage(Stored(c.image), RowOf(c.model_code)));
    // Skipping returns from the test here, but a failure of the comparison above still counts.
    if (!StoredImagesAreStandIn()) GTEST_SKIP() << "built with real images";
    EXPECT_EQ(state.TransmitBuffer, MakeStandInImage(c.image));
}

TEST_P(TransmitBufferTest, MiddleAndOuterEachTouchOnlyTheirSegments)
{
    const ModelCase c = GetParam();
    const SegmentBoundaries row = RowOf(c.model_code);
    const Image expected = RestoreImage(Stored(c.image), row);
    const Image before = Pattern();

    // Separate states, so that neither function's writes can hide what the other one did.
    UpdaterState middle = AttachedState(c.model_code);
    PrepareMiddleSegments(middle);
    UpdaterState outer = AttachedState(c.model_code);
    PrepareOuterSegments(outer);

    for (std::size_t i = 0; i < kImageSize; ++i) {
        // The middle runs from the first boundary up to, but not including, the third. With 2048
        // 16384 31744 that is offsets 2048 to 31743.
        const bool in_middle = row[0] <= i && i < row[2];
        ASSERT_EQ(middle.TransmitBuffer[i], in_middle ? expected[i] : before[i]) << "middle, offset " << i;
        ASSERT_EQ(outer.TransmitBuffer[i], in_middle ? before[i] : expected[i]) << "outer, offset " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, TransmitBufferTest,
                         testing::Values(ModelCase{kModel10, 1}, ModelCase{kModelSwitchedToB, 2},
                                         ModelCase{kModel11, 3}),
                         [](const auto& info) { return "Model" + std::to_string(info.param.model_code); });

TEST(TransmitBufferOtherModelsTest, LeaveTheBufferUntouched)
{
    // The working images are loaded for these codes too, so a stray copy into the buffer would
    // show against the pattern.
    for (const std::uint8_t model_code : {std::uint8_t{0}, std::uint8_t{8}, std::uint8_t{12}, std::uint8_t{255}}) {
        UpdaterState state = AttachedState(model_code);
        PrepareMiddleSegments(state);
        PrepareOuterSegments(state);
        EXPECT_EQ(state.TransmitBuffer, Pattern()) << "ModelCode " << int{model_code};
    }
}

TEST(StoredImagesTest, RowsAreValidAndDiffer)
{
    EXPECT_TRUE(BoundariesAreValid(BoundariesForModels10And9()));
    EXPECT_TRUE(BoundariesAreValid(BoundariesForModel11()));
    // If the rows were equal, the tests above could not notice a model using the wrong one.
    EXPECT_NE(BoundariesForModels10And9(), BoundariesForModel11());
}

}  // namespace
