#pragma once

#include <cstdint>
#include <optional>

#include "core/context.h"
#include "core/history_record.h"
#include "core/window_port.h"
#include "shell/face.h"

// The history as the shell keeps it: every record goes to the face's documents folder with the
// program's name and version. The handlers of a backup, a restore and an option change hand
// theirs in; an update, which ends in whichever event ends it, is watched from here.
class ShellHistory final : public HistorySink {
public:
    ShellHistory(Context& ctx, Face& face) : ctx_(ctx), face_(face) {}

    void Append(HistoryRecord record) override;

    // Around every event: an update that began in it, or ended in it, is recorded.
    struct Before {
        std::uint32_t generation = 0;
        HistoryRecord record;
    };
    Before BeforeEvent() const;
    void AfterEvent(const Before& before);
    // Where an update can end outside an event (a stop).
    void CheckUpdateEnded();
    // The update's timers, as they start: what it may have written by the time it ends.
    void TimerStarted(TimerId timer);

private:
    void FinishUpdate();

    Context& ctx_;
    Face& face_;
    std::optional<HistoryRecord> update_;  // the update running
    std::uint32_t update_generation_ = 0;
    std::uint32_t streamed_generation_ = 0;    // the last update whose streaming started
    std::uint32_t completing_generation_ = 0;  // the last update whose completion started
};
