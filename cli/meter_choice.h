#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hid/hid_backend.h"

// Choosing a meter by its own identity (--meter ID): the letter and 32 hexadecimal digits that
// begin the names of its backups, or a beginning of them that no other meter plugged in shares.
// A path names a USB socket, and on Linux only until the next plug; the identity is the meter's.

// What polling one candidate under its hold found.
struct MeterSeen {
    enum class State { Read, Busy, NoAccess, Unread };
    HidDeviceInfo info;
    State state = State::Unread;
    std::string identity;  // Read: as its backups' names begin (settings/settings_restore.h)
    std::string holder;    // Busy: the other program, where the system names it
};

// Polls one candidate (the tool's session on that meter alone, writing nothing).
using MeterProbe = std::function<MeterSeen(const HidDeviceInfo&)>;

// Whether `id` can begin an identity: a letter (or the '_' a backup's name has for a hardware
// letter that is none), then at most 32 hexadecimal digits.
bool IsMeterIdText(const std::string& id);

// Whether `identity` begins with `id`, ignoring case.
bool MeterIdMatches(const std::string& identity, const std::string& id);

class MeterChooser {
public:
    MeterChooser(std::string id, MeterProbe probe) : id_(std::move(id)), probe_(std::move(probe)) {}

    // The candidates whose identity begins with the ID, in list order; `Seen` then holds what
    // each candidate gave. A candidate polled before is not polled again until forgotten.
    std::vector<MeterSeen> Matching(const std::vector<HidDeviceInfo>& candidates);
    const std::vector<MeterSeen>& Seen() const { return seen_; }

    // After a device event a node may hold another meter: every candidate is polled again.
    void ForgetAll() { known_.clear(); }
    // A busy or unread candidate is polled again at the next look.
    void ForgetUnread();

    const std::string& id() const { return id_; }

private:
    std::string id_;
    MeterProbe probe_;
    std::map<std::string, MeterSeen> known_;  // by path
    std::vector<MeterSeen> seen_;
};

// The refusal's list of what was seen: one line per candidate (identity or state, model, path),
// and the same as a JSON array of {"identity", "state", "model", "path"} ("read", "busy",
// "no_access" or "unread").
std::vector<std::string> SeenLines(const std::vector<MeterSeen>& seen);
std::string SeenJson(const std::vector<MeterSeen>& seen);
