#pragma once

#include "core/context.h"

// The update's line in the meters' history, kept by the update itself: opened where it begins
// (B1Click, before anything of it reaches the meter), told which writes it has begun, and
// closed wherever it ends, once.

// Opens the record of the update beginning now; one still open (an update that was never seen
// to end) is closed first as unfinished.
void OpenUpdateRecord(Context& ctx);
// The streaming, then the completion, began: what the meter may hold when the update ends.
void NoteStreamingBegan(Context& ctx);
void NoteCompletionBegan(Context& ctx);
// Sets how the update ended and hands its record on (after the update's last line in the log);
// nothing more when none is open.
void EndUpdate(Context& ctx, UpdateOutcome outcome);
