/*
 * Finds meters by the beginning of their identity. MeterChooser polls candidates through its probe
 * and remembers each answer under the candidate's path, so repeated calls of Matching poll only
 * what is new or was forgotten in between. The answers of the last call, matching or not, stay in
 * seen_, and SeenLines and SeenJson turn such a list into text.
 */
#include "cli/meter_choice.h"

#include <cctype>

#include "core/json.h"
#include "shell/faces_need.h"

namespace {

// The hardware letter and the digits of the identity registers.
constexpr std::size_t kIdentityChars = 33;

// The cast matters here and in Upper: the character functions are undefined for a negative char,
// which a byte of UTF-8 text can be.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string ModelOf(const HidDeviceInfo& info)
{
    const SupportedMeter* m = FindSupportedMeter(info.vendor_id, info.product_id);
    return m != nullptr ? std::string("ЛМ-") + m->model_text : std::string("?");
}

std::string StateName(MeterSeen::State state)
{
    switch (state) {
    case MeterSeen::State::Read: return "read";
    case MeterSeen::State::Busy: return "busy";
    case MeterSeen::State::NoAccess: return "no_access";
    case MeterSeen::State::Unread: break;
    }
    return "unread";
}

}  // namespace

// The letter alone is enough: "A" and "A1f" pass, "1AF" and "AG" do not.
bool IsMeterIdText(const std::string& id)
{
    if (id.empty() || id.size() > kIdentityChars) return false;
    const unsigned char letter = static_cast<unsigned char>(id[0]);
    // The test against 0x80 comes first, so that no locale can make isalpha accept a byte outside
    // ASCII.
    if (!(letter < 0x80 && (std::isalpha(letter) != 0 || letter == '_'))) return false;
    for (std::size_t i = 1; i < id.size(); ++i)
        if (!IsHexDigit(id[i])) return false;
    return true;
}

bool MeterIdMatches(const std::string& identity, const std::string& id)
{
    // An empty id would match every meter. A longer one cannot be a beginning, and refusing it
    // keeps the index below within identity.
    if (id.empty() || id.size() > identity.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (Upper(identity[i]) != Upper(id[i])) return false;
    return true;
}

std::vector<MeterSeen> MeterChooser::Matching(const std::vector<HidDeviceInfo>& candidates)
{
    // A meter that went away is forgotten with its path: a later one there is another meter.
    std::map<std::string, MeterSeen> still;
    seen_.clear();
    std::vector<MeterSeen> matching;
    for (const HidDeviceInfo& info : candidates) {
        const auto known = known_.find(info.path);
        // A remembered answer is used whatever its state: a busy meter stays busy here until
        // ForgetUnread or ForgetAll drops it.
        MeterSeen seen = known != known_.end() ? known->second : probe_(info);
        seen.info = info;
        still[info.path] = seen;
        seen_.push_back(seen);
        if (seen.state == MeterSeen::State::Read && MeterIdMatches(seen.identity, id_)) matching.push_back(seen);
    }
    // With A and B remembered and B and C listed, only C is polled, and B and C are kept.
    known_ = std::move(still);
    return matching;
}

void MeterChooser::ForgetUnread()
{
    // NoAccess is dropped along with Busy and Unread; an identity once read is kept.
    std::erase_if(known_, [](const auto& entry) { return entry.second.state != MeterSeen::State::Read; });
}

std::vector<std::string> SeenLines(const std::vector<MeterSeen>& seen)
{
    std::vector<std::string> lines;
    for (const MeterSeen& m : seen) {
        std::string what;
        switch (m.state) {
        case MeterSeen::State::Read: what = m.identity; break;
        case MeterSeen::State::Busy:
            what = "(busy: in use by another program" + (m.holder.empty() ? "" : ", " + m.holder) + ")";
            break;
        case MeterSeen::State::NoAccess: what = "(no access to it: see the udev rule 60-lm-updater.rules)"; break;
        case MeterSeen::State::Unread: what = "(its identity could not be read)"; break;
        }
        lines.push_back("  " + what + "  " + ModelOf(m.info) + "  " + m.info.path);
    }
    return lines;
}

std::string SeenJson(const std::vector<MeterSeen>& seen)
{
    std::string text = "[";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const MeterSeen& m = seen[i];
        text += i ? "," : "";
        // The identity is null unless it was read, so a script need not check the state before
        // using it.
        text += "{\"identity\":" + (m.state == MeterSeen::State::Read ? JsonString(m.identity) : std::string("null")) +
                ",\"state\":" + JsonString(StateName(m.state)) + ",\"model\":" + JsonString(ModelOf(m.info)) +
                ",\"path\":" + JsonString(m.info.path) + "}";
    }
    return text + "]";
}
