/*
 * Decides byte by byte what a trace shows of each report, carrying what it learns from one report
 * to the next. Sent keeps the last command, its marks and the values withheld at each place;
 * Fetched judges a reply against these, so calls must come in the order the reports went.
 */
#include "trace/report_blanking.h"

namespace {

// The report ID and the opcode, or the status coming back, are the protocol's, never the meter's.
bool Framing(std::size_t i) { return i == report::kReportId || i == report::kOpcode; }

}  // namespace

std::vector<ByteMark> ReportBlanking::Sent(const std::uint8_t* bytes, std::size_t length)
{
    command_ = PrivateBytesOf(bytes, length);
    if (left_out_.size() < length) left_out_.resize(length);
    std::vector<ByteMark> marks(length, ByteMark::Kept);
    for (std::size_t i = 0; i < length; ++i) {
        if (Framing(i)) continue;
        const bool private_byte = i < command_.sent.size() && command_.sent[i];
        // A place stays withheld only while its value does: after 5a was left out, another 5a is
        // blanked, but a 00 there is shown and ends the memory.
        const bool still_left_out = left_out_[i] && *left_out_[i] == bytes[i];
        if (private_byte || still_left_out) {
            marks[i] = ByteMark::Blanked;
            left_out_[i] = bytes[i];
        } else {
            left_out_[i].reset();  // the program has set this byte since
        }
    }
    sent_.assign(bytes, bytes + length);
    sent_marks_ = marks;
    return marks;
}

std::vector<ByteMark> ReportBlanking::Fetched(const std::uint8_t* bytes, std::size_t length)
{
    if (left_out_.size() < length) left_out_.resize(length);
    std::vector<ByteMark> marks(length, ByteMark::Kept);
    for (std::size_t i = 0; i < length; ++i) {
        if (Framing(i)) continue;
        const bool was_sent = i < sent_.size();
        const bool as_sent = was_sent && sent_[i] == bytes[i];
        // sent_marks_ is as long as sent_, so was_sent guards both. The tail of a reply longer
        // than the command goes to the next test, where it counts as changed.
        if (was_sent && sent_marks_[i] != ByteMark::Kept) {
            marks[i] = as_sent ? ByteMark::BlankedAsSent : ByteMark::Blanked;
        } else if (command_.private_command && ((i < command_.result.size() && command_.result[i]) || !as_sent)) {
            marks[i] = ByteMark::Blanked;
        } else {
            continue;
        }
        left_out_[i] = bytes[i];
    }
    return marks;
}
