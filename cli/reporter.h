#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/fail_reason.h"

// The tool's own words on standard error, and its JSON objects on standard output: one per
// command, `"ok":false` with the exit code, the reason's word and the error's text on a failure.
class Reporter {
public:
    Reporter(CliStreams& io, bool json, std::string command) : io_(io), json_(json), command_(std::move(command)) {}

    void Say(const std::string& text) { io_.err << "lm-updater-cli: " << text << '\n' << std::flush; }
    // Says the failure and returns its exit code.
    int Fail(FailReason reason, const std::string& text);
    // The command's object, begun with its name and whether it succeeded; the tags follow the
    // members given.
    JsonObject Object(bool ok) const;
    void Print(const JsonObject& object) { io_.out << object.Text() << '\n'; }

    bool json() const { return json_; }
    std::ostream& out() { return io_.out; }

    // The loop of --each names in each object the meter it was about (null: not read).
    void TagMeter(const std::string& path) { tagged_path_ = path; }
    void TagIdentity(const std::string& identity) { tagged_identity_ = identity; }
    // More members of a failure's object.
    void AddFailMembers(const JsonObject& members) { fail_members_.Members(members.MembersText()); }
    const std::string& last_error() const { return last_error_; }
    JsonObject Tags() const;

private:
    CliStreams& io_;
    bool json_;
    std::string command_;
    std::optional<std::string> tagged_path_;
    std::string tagged_identity_;
    JsonObject fail_members_;
    std::string last_error_;
};
