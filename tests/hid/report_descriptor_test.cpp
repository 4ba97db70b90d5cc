#include "hid/report_descriptor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the meter describes: one vendor-defined 18-byte feature report, no report IDs.
const Bytes kMeterDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x12,        //   Report Count (18)
    0x09, 0x01,        //   Usage (1)
    0xB1, 0x02,        //   Feature (Data, Var, Abs)
    0xC0,              // End Collection
};

struct DescriptorCase {
    std::string name;
    Bytes descriptor;
    ReportLengths expected;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class ReportLengthsTest : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportLengthsTest, LongestReportOfEachKindPlusTheIdByte)
{
    const DescriptorCase& c = GetParam();
    const ReportLengths got = ParseReportLengths(c.descriptor);
    EXPECT_EQ(got.input, c.expected.input);
    EXPECT_EQ(got.output, c.expected.output);
    EXPECT_EQ(got.feature, c.expected.feature);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportLengthsTest,
    testing::Values(
        DescriptorCase{"meter", kMeterDescriptor, {0, 0, 19}},
        DescriptorCase{
            // Report 2 is split over two items that add up; report 3 is an input, kept apart.
            "numbered feature reports",
            {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
             0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x09, 0x01, 0xB1, 0x02,  // ID 1: 4 bytes
             0x85, 0x02, 0x75, 0x10, 0x95, 0x08, 0x09, 0x02, 0xB1, 0x02,  // ID 2: 16 bytes
             0x75, 0x08, 0x95, 0x10, 0x09, 0x03, 0xB1, 0x02,              //       +16 bytes
             0x85, 0x03, 0x95, 0x40, 0x09, 0x04, 0x81, 0x02,              // ID 3: 64-byte input
             0xC0},
            {65, 0, 33}},
        DescriptorCase{
            "keyboard, input and output only",
            {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
             0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
             0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  // modifiers
             0x95, 0x01, 0x75, 0x08, 0x81, 0x01,  // reserved
             0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,  // LEDs
             0x95, 0x01, 0x75, 0x03, 0x91, 0x01,  // LED padding
             0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65,
             0x81, 0x00,  // keys
             0xC0},
            {9, 2, 0}},
        DescriptorCase{
            // Pop brings back the size and count in force before Push.
            "push and pop",
            {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04,
             0xA4, 0x75, 0x10, 0x95, 0x0A, 0x81, 0x02, 0xB4,  // input: 20 bytes
             0xB1, 0x02,                                      // feature: 4 bytes
             0xC0},
            {21, 0, 5}},
        DescriptorCase{"bits rounded up to a byte", {0x75, 0x01, 0x95, 0x03, 0xB1, 0x02}, {0, 0, 2}},
        DescriptorCase{
            "four-byte data and a long item",
            {0x77, 0x08, 0x00, 0x00, 0x00,  // Report Size (8), four data bytes
             0x97, 0x12, 0x00, 0x00, 0x00,  // Report Count (18), four data bytes
             0xFE, 0x02, 0x10, 0xB1, 0x02,  // long item whose data looks like a Feature
             0xB1, 0x02},
            {0, 0, 19}},
        DescriptorCase{"empty", {}, {0, 0, 0}},
        DescriptorCase{
            // Pop without Push: reading stops, what came before counts.
            "unbalanced pop",
            {0x75, 0x08, 0x95, 0x12, 0xB1, 0x02, 0xB4, 0x95, 0x40, 0xB1, 0x02},
            {0, 0, 19}},
        DescriptorCase{
            "size times count beyond any real report",
            {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1, 0x02, 0xB1, 0x02},
            {0, 0, 65536}}),
    [](const testing::TestParamInfo<DescriptorCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A descriptor cut anywhere is read up to the cut: the feature report counts once its main
// item is complete, and never as anything but its real length.
TEST(ReportLengthsTruncated, EveryPrefixOfTheMeterDescriptor)
{
    const std::size_t feature_item_end = 20;  // just after "B1 02"
    for (std::size_t length = 0; length <= kMeterDescriptor.size(); ++length) {
        const Bytes cut(kMeterDescriptor.begin(), kMeterDescriptor.begin() + length);
        EXPECT_EQ(ParseReportLengths(cut).feature, length >= feature_item_end ? 19u : 0u)
            << "cut at " << length;
    }
    // A prefix byte announcing more data than is left, and a long item running off the end.
    EXPECT_EQ(ParseReportLengths(Bytes{0x75, 0x08, 0x95, 0x12, 0xB1, 0x02, 0x97, 0x01}).feature, 19u);
    EXPECT_EQ(ParseReportLengths(Bytes{0x75, 0x08, 0x95, 0x12, 0xB1, 0x02, 0xFE, 0x40, 0x00}).feature,
              19u);
}

}  // namespace
