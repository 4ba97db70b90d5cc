/*
 * Decides from the environment whether a trace is wanted and, if so, wraps the backend in a
 * recorder that owns it.
 */
#include "trace/record_request.h"

#include "core/utf8_path.h"
#include "trace/recording_backend.h"

std::optional<RecordRequest> RecordRequestFromEnvironment(const EnvironmentLookup& environment)
{
    const std::optional<std::string> file = environment(kRecordVariable);
    if (!file || file->empty()) return std::nullopt;
    const std::optional<std::string> all = environment(kRecordAllVariable);
    // Only unset, empty and exactly "0" mean no; "false" would count as yes.
    return RecordRequest{PathFromUtf8(*file), all && !all->empty() && *all != "0"};
}

std::unique_ptr<HidBackend> RecordIfAsked(std::unique_ptr<HidBackend> backend, const std::optional<RecordRequest>& request,
                                          Clock& clock, const std::string& program, std::error_code& error)
{
    if (!request) return backend;
    // The writer's flag asks for blanking, so it is the opposite of all_bytes.
    std::shared_ptr<TraceWriter> writer = TraceWriter::Open(request->file, clock, program, !request->all_bytes, error);
    if (!writer) return backend;
    return std::make_unique<OwningRecordingBackend>(std::move(backend), std::move(writer));
}
