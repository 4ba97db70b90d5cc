#pragma once

#include <string>

#include "cli/cli_options.h"
#include "cli/meter_session.h"
#include "cli/reporter.h"

// The commands on the one meter a session holds, each one operation of the shell and its
// outcome printed; they return the exit code.
void PrintStatus(MeterSession& session, const MeterReading& reading, Reporter& report);
int Backup(MeterSession& session, const CliOptions& options, Reporter& report);
int Restore(MeterSession& session, const CliOptions& options, const SettingsMemory& memory, Reporter& report);
int Update(MeterSession& session, const CliOptions& options, CliStreams& io, Reporter& report);
int SetOption(MeterSession& session, const CliOptions& options, Reporter& report);
int Checksum(MeterSession& session, Reporter& report);

// The one line an interrupted command ends with: where it left the meter and what to run next.
int Interrupted(MeterSession& session, Reporter& report, const std::string& where);
int MeterBusy(MeterSession& session, Reporter& report);
