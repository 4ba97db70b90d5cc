#pragma once

#include "shell/outcomes.h"

// Why a command failed, as one word a script can test (the JSON error's "reason"), and the
// exit code that goes with it: each word has one code, so the two never disagree.
enum class FailReason {
    Usage,              // the command line cannot be run
    BadFile,            // a file named on the command line is not what it must be
    OtherMetersBackup,  // restore: the file is named after another meter
    BadImageSet,        // the image set asked for was refused
    StandInSet,         // update: the images are stand-ins, never written into a real meter
    NoMeter,            // none plugged in, none at --path, none --meter names
    MeterGone,          // it went away in the middle
    ManyMeters,         // more than one and none chosen, or several --meter names
    Busy,               // another program holds it
    NoAccess,           // the system refuses to open it (Linux: no udev rule)
    Unread,             // its state could not be read
    OtherMeter,         // the meter read again is not the one chosen
    NotReady,           // the shell is in the middle of something else
    ImageInterrupted,   // restore: the firmware in the meter is interrupted
    Cancelled,          // the user said no
    Failed,             // the operation ran and did not succeed
    NoHistory,          // no documents folder, or its history cannot be read
    Interrupted,        // Ctrl-C, SIGTERM or SIGHUP
    Internal,           // a fault of the program
};

const char* ReasonWord(FailReason reason);
int ExitCodeOf(FailReason reason);

// The shell's refusal of an operation (not None) for a meter that is still attached.
FailReason ReasonOf(Refusal refusal);
