#pragma once

#include "core/context.h"
#include "core/history_record.h"
#include "shell/face.h"

// The history as the shell keeps it: every record the operations hand in goes to the face's
// documents folder with the program's name and version.
class ShellHistory final : public HistorySink {
public:
    ShellHistory(Context& ctx, Face& face) : ctx_(ctx), face_(face) {}

    void Append(HistoryRecord record) override;

private:
    Context& ctx_;
    Face& face_;
};
