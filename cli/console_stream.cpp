/*
 * Collects text in kept_ and sends it to the terminal through Pass, which makes each line
 * Printable but writes line ends raw. A newline releases the finished lines; a flush or Codes
 * releases everything, so codes land after earlier text.
 */
#include "cli/console_stream.h"

#include <algorithm>

#include "core/printable_text.h"

// The base is built before buffer_, so it starts with none; rdbuf then attaches it and clears the
// bad state.
ConsoleStream::ConsoleStream(std::ostream& terminal) : std::ostream(nullptr), buffer_(terminal) { rdbuf(&buffer_); }

ConsoleStream::~ConsoleStream() { buffer_.pubsync(); }

void ConsoleStream::Codes(const std::string& codes)
{
    buffer_.Pass(true);
    buffer_.terminal() << codes;
}

void ConsoleStream::Escaping::Pass(bool whole)
{
    // With "ab\ncd" kept and `whole` false, end is 3: "ab" and its newline go out, "cd" stays.
    const std::size_t end = whole ? kept_.size() : kept_.rfind('\n') + 1;  // npos + 1: nothing
    std::size_t start = 0;
    while (start < end) {
        const std::size_t line_end = std::min(kept_.find('\n', start), end);
        terminal_ << Printable(kept_.substr(start, line_end - start));
        if (line_end < end) terminal_ << '\n';
        start = line_end + 1;
    }
    kept_.erase(0, end);
}

ConsoleStream::Escaping::int_type ConsoleStream::Escaping::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    kept_ += traits_type::to_char_type(c);
    if (c == '\n') Pass(false);
    return c;
}

std::streamsize ConsoleStream::Escaping::xsputn(const char* text, std::streamsize count)
{
    kept_.append(text, static_cast<std::size_t>(count));
    if (kept_.find('\n') != std::string::npos) Pass(false);
    return count;
}

int ConsoleStream::Escaping::sync()
{
    Pass(true);
    terminal_.flush();
    return terminal_ ? 0 : -1;
}
