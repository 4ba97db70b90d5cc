#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/clock.h"
#include "trace/trace_format.h"

// The trace file of a run, written line by line as the reports go, so a run that ends badly
// still leaves what led there. Shared by the device objects that record into it, which may
// outlive their backend.
class TraceWriter {
public:
    // Null, `error` set, when the file cannot be opened for writing.
    static std::shared_ptr<TraceWriter> Open(const std::filesystem::path& path, Clock& clock,
                                             const std::string& program, bool blank, std::error_code& error);
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Whether identity and calibration bytes are left out.
    bool Blanks() const { return blank_; }
    // A report line; a device line first when the report is another device's than the last.
    void Write(const TraceLine& device, TraceLine report);
    // The first write that failed; the trace ends there.
    std::error_code Error() const { return error_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    TraceWriter(int fd, std::filesystem::path path, Clock& clock, bool blank);
    void Put(const std::string& text);

    int fd_;
    std::filesystem::path path_;
    Clock& clock_;
    bool blank_;
    bool started_ = false;
    std::chrono::microseconds start_{0};
    int last_device_ = 0;
    std::error_code error_;
};
