/*
 * Stamps its own copy of each history record with the running program's identity, then appends it.
 */
#include "shell/shell_history.h"

#include "core/version.h"
#include "settings/history_log.h"

void ShellHistory::Append(HistoryRecord record)
{
    record.program = face_.ProgramName();
    record.program_version = kProgramVersion;
    AppendHistory(ctx_.window, ctx_.window.DocumentsFolder(), record);
}
