/*
 * Walks a HID report descriptor item by item and works out the longest input, output and feature
 * report. Global items set the size, count and ID that apply from then on; each Input, Output or
 * Feature item then adds size times count bits to the report with the current ID. One map per kind
 * keeps those sums, and LongestInBytes turns each map into a byte length once the walk ends.
 */
#include "hid/report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Tag values repeat between types (0x8 is Input as a main item, Report ID as a global one), so a
// tag means nothing until the type is known.
enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

// Tags of the short items that decide report lengths.
constexpr std::uint8_t kTagInput = 0x8;
constexpr std::uint8_t kTagOutput = 0x9;
constexpr std::uint8_t kTagFeature = 0xB;
constexpr std::uint8_t kTagReportSize = 0x7;
constexpr std::uint8_t kTagReportId = 0x8;
constexpr std::uint8_t kTagReportCount = 0x9;
constexpr std::uint8_t kTagPush = 0xA;
constexpr std::uint8_t kTagPop = 0xB;

constexpr std::uint8_t kLongItemPrefix = 0xFE;

// No control transfer carries more than 65535 bytes, so no real report is longer; the cap
// also keeps a hostile size times count from overflowing.
constexpr std::uint64_t kMaxReportBits = 65535ull * 8;
// A descriptor that pushes this deep is not a real device's.
constexpr std::size_t kMaxPushDepth = 64;

struct GlobalState {
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::uint32_t report_id = 0;
};

using BitsPerReport = std::map<std::uint32_t, std::uint64_t>;

// Rounds up to whole bytes, then adds the ID byte: 512 bits give 64 + 1 = 65, and 7 bits give 1 +
// 1 = 2.
std::size_t LongestInBytes(const BitsPerReport& reports)
{
    if (reports.empty()) return 0;
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : reports) longest = std::max(longest, bits);
    return static_cast<std::size_t>((longest + 7) / 8) + 1;
}

}  // namespace

ReportLengths ParseReportLengths(std::span<const std::uint8_t> descriptor)
{
    GlobalState global;
    std::vector<GlobalState> pushed;
    BitsPerReport input, output, feature;

    std::size_t pos = 0;
    bool malformed = false;
    while (pos < descriptor.size() && !malformed) {
        const std::uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            if (pos + 1 >= descriptor.size()) break;
            // Skips prefix, size byte and long tag byte, then the data; a size running past the
            // end just ends the loop.
            pos += 3 + descriptor[pos + 1];
            continue;
        }
        // The size code 3 stands for four bytes. Prefix 0x95, for example, splits into one data
        // byte, type 1 (global) and tag 0x9, a Report Count.
        const std::size_t data_size = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (pos + 1 + data_size > descriptor.size()) break;  // truncated item
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < data_size; ++i)
            value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
        const std::uint8_t type = (prefix >> 2) & 0x3;
        const std::uint8_t tag = prefix >> 4;
        pos += 1 + data_size;

        if (type == kMain) {
            BitsPerReport* reports = tag == kTagInput     ? &input
                                     : tag == kTagOutput  ? &output
                                     : tag == kTagFeature ? &feature
                                                          : nullptr;
            if (reports == nullptr) continue;
            // Widened before multiplying, since two 32-bit values can exceed 32 bits.
            const std::uint64_t added =
                static_cast<std::uint64_t>(global.report_size) * global.report_count;
            // The first use of an ID creates its entry at zero; later items with that ID add to
            // it, even when other reports come between.
            std::uint64_t& bits = (*reports)[global.report_id];
            bits = std::min(kMaxReportBits, bits + std::min(added, kMaxReportBits));
        } else if (type == kGlobal) {
            switch (tag) {
            case kTagReportSize: global.report_size = value; break;
            case kTagReportCount: global.report_count = value; break;
            case kTagReportId: global.report_id = value; break;
            case kTagPush:
                malformed = pushed.size() == kMaxPushDepth;
                if (!malformed) pushed.push_back(global);
                break;
            case kTagPop:
                malformed = pushed.empty();
                // Leaves only the switch; the flag then ends the loop, before back() could touch
                // an empty stack.
                if (malformed) break;
                global = pushed.back();
                pushed.pop_back();
                break;
            default: break;
            }
        }
    }
    return {LongestInBytes(input), LongestInBytes(output), LongestInBytes(feature)};
}
