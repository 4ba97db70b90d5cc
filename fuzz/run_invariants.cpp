// What must hold throughout a run and at its end; a broken invariant aborts, so libFuzzer
// keeps the input.
#include "fuzz/fuzz_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/backup_file.h"

using namespace invariants;

namespace fuzz {

void FuzzRun::Fail(const std::string& what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    for (const int who : {kFirst, kSecond}) {
        if (!Alive(who)) continue;
        std::fprintf(stderr, "log of the %s program:\n", who == kFirst ? "first" : "second");
        for (const std::string& line : FaceOf(who).log) std::fprintf(stderr, "  %s\n", line.c_str());
    }
    std::abort();
}

void FuzzRun::FailOn(const Violations& v, const std::string& context)
{
    if (!v.empty()) Fail(context + ": " + v.front() + (v.size() > 1 ? " (and more)" : ""));
}

// Every transfer comes from the program whose event runs, never while the other holds the
// meter.
void FuzzRun::CheckSender()
{
    if (senders_.empty()) Fail("a transfer outside any event");
    const int sender = senders_.back();
    if (sides_[sender].closed) Fail("a closed program sent to the meter");
    if (Holds(Other(sender)))
        Fail(std::string(sender == kFirst ? "the first" : "the second") +
             " program sent to the meter while the other held it");
}

bool FuzzRun::AnyStartsWith(const std::vector<std::string>& log, const std::string& start)
{
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

bool FuzzRun::AnyEndsWith(const std::vector<std::string>& log, const std::string& end)
{
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
    });
}

// Marker 1 goes only with the whole image of the latest update or the flash it found
// under marker 1. Checked before every update and at the end, so it holds throughout.
void FuzzRun::CheckMarker(const std::string& when)
{
    if (m().Marker() != ee::kMarkerComplete || m().Flash() == ExpectedFlash(found_.model)) return;
    if (found_.marker == ee::kMarkerComplete) FailOn(CheckMarkerHonest(m(), found_.model, found_.flash), when);
    else Fail(when + ": marker 1 on a flash the update did not write whole");
}

// The faults gone and the meter plugged in: a last update by the first program must leave it
// right, every backup claimed must still be there, and the second program reads the meter
// in full after it.
void FuzzRun::Recover()
{
    EndClosed();
    peer_->on_command = nullptr;
    m().Faults().Clear();
    m().SetHanging(false);
    peer_->SetPace(clock_, {});
    SetDocuments(Documents::Good);
    if (!backend_.IsPlugged(meter_handle_)) PlugPeer();
    DeliverNotices();
    for (const int who : {kFirst, kSecond})
        if (IsOpen(who)) RunUpdateTimers(who, kTickLimit);  // an update still under way ends first
    for (const int who : {kFirst, kSecond})
        if (IsOpen(who) && !ShellOf(who).TimerEnabled(TimerId::Timer1)) Fail("the poll no longer runs");
    CheckMarker("at the end");

    Tick(kFirst, TimerId::Timer1);
    if (!VersionNumberOf(m().Settings())) return;  // such a meter is never offered an update
    RecordingFace& face = FaceOf(kFirst);
    if (!face.update_enabled) Fail("a working meter is not offered the update: " + face.status);
    ClickB1(kFirst);
    if (!ShellOf(kFirst).TimerEnabled(TimerId::Timer2)) Fail("the last update did not start");
    RunUpdateTimers(kFirst, kTickLimit);
    if (!Contains(face.log, kSuccess)) Fail("the last update did not succeed");

    Violations v;
    const auto files = BackupFiles(documents_ / kBackupFolderName, v);
    FailOn(v, "at the end");
    for (const std::string& claimed : claimed_)
        if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.second == claimed; }))
            Fail("a backup claimed earlier is gone");

    if (!IsOpen(kSecond)) return;
    Tick(kSecond, TimerId::Timer1);
    if (P(kSecond).state().LastPoll != PollOutcome::Complete || !FaceOf(kSecond).update_enabled)
        Fail("the second program does not read the meter once the update is done: " + FaceOf(kSecond).status);
}

}  // namespace fuzz
