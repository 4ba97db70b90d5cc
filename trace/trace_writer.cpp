/*
 * Writes a trace into a newly created file as the reports come. Open creates the file and puts the
 * header; Write then adds report lines, timed from the first one. All text goes through Put, which
 * writes nothing more after its first error, so what is in the file is an unbroken beginning of
 * the trace.
 */
#include "trace/trace_writer.h"

#include <cerrno>

#include "core/system_calls.h"
#include "core/version.h"

std::shared_ptr<TraceWriter> TraceWriter::Open(const std::filesystem::path& path, Clock& clock,
                                               const std::string& program, bool blank, std::error_code& error)
{
    // An earlier trace at the name is replaced; a link or anything but a regular file is
    // refused there, never written through.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)))
        std::filesystem::remove(path, ignored);
    const system_calls::OpenedFile opened = system_calls::CreateNewFile(path);
    if (opened.error) {
        error = opened.error;
        return nullptr;
    }
    const int fd = opened.fd;
    std::shared_ptr<TraceWriter> writer(new TraceWriter(fd, path, clock, blank));
    writer->Put(TraceHeader(program, kProgramVersion, blank));
    error = writer->error_;
    // Dropping the writer here closes the descriptor through its destructor.
    if (error) return nullptr;
    return writer;
}

TraceWriter::TraceWriter(int fd, std::filesystem::path path, Clock& clock, bool blank)
    : fd_(fd), path_(std::move(path)), clock_(clock), blank_(blank)
{
}

TraceWriter::~TraceWriter()
{
    system_calls::SyncToDisk(fd_);
    system_calls::Close(fd_);
}

void TraceWriter::Write(const TraceLine& device, TraceLine report)
{
    // last_device_ starts at 0 and the trace format numbers devices from 1, so the first report
    // also brings its device line.
    if (device.device != last_device_) {
        last_device_ = device.device;
        Put(FormatTraceLine(device));
    }
    const std::chrono::microseconds now = clock_.Elapsed();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    report.time = now - start_;
    Put(FormatTraceLine(report));
}

void TraceWriter::Put(const std::string& text)
{
    std::size_t done = 0;
    while (!error_ && done < text.size()) {
        // A write may take only part of the text, so done advances by what went; a call
        // interrupted by a signal (EINTR) is repeated.
        const long n = system_calls::Write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error_ = system_calls::LastError();
        else if (n > 0) done += static_cast<std::size_t>(n);
    }
}
