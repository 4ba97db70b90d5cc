/*
 * Three switches without state turn a failure into what the caller of the tool sees: a refusal by
 * the shell becomes a reason, and a reason becomes both a word and an exit code.
 */
#include "cli/fail_reason.h"

#include "cli/cli_options.h"

const char* ReasonWord(FailReason reason)
{
    switch (reason) {
    case FailReason::Usage: return "usage";
    case FailReason::BadFile: return "bad_file";
    case FailReason::OtherMetersBackup: return "other_meters_backup";
    case FailReason::BadImageSet: return "bad_image_set";
    case FailReason::StandInSet: return "stand_in_set";
    case FailReason::NoMeter: return "no_meter";
    case FailReason::MeterGone: return "meter_gone";
    case FailReason::ManyMeters: return "many_meters";
    case FailReason::Busy: return "busy";
    case FailReason::NoAccess: return "no_access";
    case FailReason::Unread: return "unread";
    case FailReason::OtherMeter: return "other_meter";
    case FailReason::NotReady: return "not_ready";
    case FailReason::ImageInterrupted: return "image_interrupted";
    case FailReason::Cancelled: return "cancelled";
    case FailReason::Failed: return "failed";
    case FailReason::NoHistory: return "no_history";
    case FailReason::Interrupted: return "interrupted";
    // Internal leaves the switch together with a value outside the enumeration, so the function
    // has a word to return in every case.
    case FailReason::Internal: break;
    }
    return "internal";
}

int ExitCodeOf(FailReason reason)
{
    switch (reason) {
    case FailReason::Usage:
    case FailReason::BadFile:
    case FailReason::OtherMetersBackup:
    case FailReason::BadImageSet: return kExitUsage;
    case FailReason::NoMeter:
    case FailReason::MeterGone: return kExitNoMeter;
    case FailReason::ManyMeters: return kExitManyMeters;
    case FailReason::Busy: return kExitBusy;
    case FailReason::Interrupted: return kExitInterrupted;
    // A reason without a case of its own exits with kExitFailed: NoAccess, Cancelled and Internal
    // differ in their words but not in their code.
    default: return kExitFailed;
    }
}

FailReason ReasonOf(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Busy: return FailReason::Busy;
    // MeterGone rather than NoMeter: the words differ, though both exit with kExitNoMeter.
    case Refusal::NoMeter: return FailReason::MeterGone;
    case Refusal::NotPolled: return FailReason::Unread;
    // None ends in NotReady too, so a caller must test for a refusal first.
    case Refusal::None:
    case Refusal::UpdateRunning:
    case Refusal::Asking:
    case Refusal::Closed: break;
    }
    return FailReason::NotReady;
}
