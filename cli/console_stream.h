#pragma once

#include <ostream>
#include <streambuf>
#include <string>

// Standard error as the tool writes it: everything written to it is shown Printable, so that a
// version text from the meter, a program's name from the system or a line of a file quoted in
// a refusal can neither move the cursor, retitle the terminal nor hide what came before. Only
// the ends of lines pass as they are, and the codes the progress bar draws itself with, which
// go through Codes().
class ConsoleStream final : public std::ostream {
public:
    explicit ConsoleStream(std::ostream& terminal);
    ~ConsoleStream() override;
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    // `codes` as they are, after everything written before.
    void Codes(const std::string& codes);

private:
    // Keeps what was written until a line ends or the stream is flushed, so that a character
    // written in pieces is escaped, or kept, whole.
    class Escaping final : public std::streambuf {
    public:
        explicit Escaping(std::ostream& terminal) : terminal_(terminal) {}
        void Pass(bool whole);  // up to the last end of line, or all that is kept
        std::ostream& terminal() { return terminal_; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        std::ostream& terminal_;
        std::string kept_;
    };

    Escaping buffer_;
};
