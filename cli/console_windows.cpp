/*
 * Swaps the buffers of std::cout and std::cerr for ones that turn UTF-8 into UTF-16 and write it
 * with WriteConsoleW. This happens only where the standard handle is a real console; a redirected
 * stream keeps its own buffer and bytes. The destructor puts the old buffers back, so the object
 * must outlive any output meant for the console.
 */
#include "cli/console_windows.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "core/wide_text.h"

namespace {

// Where the UTF-8 in `text` ends whole: a character cut by the end waits for its rest.
std::size_t WholeCharactersEnd(const std::string& text)
{
    const std::size_t size = text.size();
    // Steps back over at most three bytes to the last lead byte. For "a" E2 82, the lead E2 is at
    // back 2 but needs 3 bytes, so the result is 1 and E2 82 waits.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// A stream's UTF-8 written to a console as UTF-16, a line at a time or on a flush.
class WideConsoleBuffer final : public std::streambuf {
public:
    explicit WideConsoleBuffer(HANDLE console) : console_(console) {}
    ~WideConsoleBuffer() override { Write(); }
    WideConsoleBuffer(const WideConsoleBuffer&) = delete;
    WideConsoleBuffer& operator=(const WideConsoleBuffer&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        kept_ += traits_type::to_char_type(c);
        if (c == '\n') Write();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        kept_.append(text, static_cast<std::size_t>(count));
        if (kept_.find('\n') != std::string::npos) Write();
        return count;
    }
    int sync() override { return Write() ? 0 : -1; }

private:
    bool Write()
    {
        const std::size_t end = WholeCharactersEnd(kept_);
        const std::wstring wide = Wide(kept_.substr(0, end));
        // Erased before writing, so text that fails to reach the console is dropped, not repeated
        // by the next flush.
        kept_.erase(0, end);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(console_, wide.data() + done, count, &written, nullptr) || written == 0) return false;
            // The console may accept less than was asked, so the loop goes on from what it took.
            done += written;
        }
        return true;
    }

    HANDLE console_;
    std::string kept_;
};

}  // namespace

bool WindowsConsole::IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

WindowsConsole::WindowsConsole() : output_(Take(STD_OUTPUT_HANDLE, std::cout)), error_(Take(STD_ERROR_HANDLE, std::cerr)) {}

WindowsConsole::Taken WindowsConsole::Take(DWORD which, std::ostream& stream)
{
    const HANDLE handle = GetStdHandle(which);
    if (!IsConsole(handle)) return {};
    // Text already in the old buffer goes out first, which keeps the order.
    stream.flush();
    Taken taken{&stream, nullptr, std::make_unique<WideConsoleBuffer>(handle)};
    taken.before = stream.rdbuf(taken.wide.get());
    return taken;
}

WindowsConsole::~WindowsConsole()
{
    // Runs before the members are destroyed, so neither stream is left pointing at a freed buffer.
    for (Taken* taken : {&error_, &output_}) {
        if (taken->stream == nullptr) continue;
        taken->stream->flush();
        taken->stream->rdbuf(taken->before);
    }
}
