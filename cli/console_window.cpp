#include "cli/console_window.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kBarWidth = 32;
constexpr int kPagesPerLine = 16;

std::string MinutesSeconds(long long seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}
}  // namespace

void ConsoleOutput::Line(const std::string& text)
{
    if (detail_ == Detail::Quiet) return;
    if (bar_shown_) EraseBar();
    err_ << text << '\n';
    if (bar_shown_) DrawBar();
    err_.flush();
}

void ConsoleOutput::Progress(int pages, int total, LoopTime elapsed)
{
    if (total <= 0 || detail_ == Detail::Quiet) return;
    if (!terminal_) {
        // A log file gets a line now and then, not a bar.
        if (pages >= last_line_pages_ + kPagesPerLine || (pages == total && pages != last_line_pages_)) {
            last_line_pages_ = pages;
            err_ << pages << "/" << total << " pages\n";
            err_.flush();
        }
        return;
    }
    const int filled = pages * kBarWidth / total;
    std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                       std::to_string(pages) + "/" + std::to_string(total) + " pages";
    if (pages > 0 && pages < total) {
        const long long left_us = elapsed.count() * (total - pages) / pages;
        text += ", " + MinutesSeconds((left_us + 999999) / 1000000) + " left";
    }
    bar_ = text;
    bar_shown_ = true;
    DrawBar();
    err_.flush();
}

void ConsoleOutput::EndProgress()
{
    if (!bar_shown_) return;
    err_ << '\n';
    err_.flush();
    bar_shown_ = false;
    drawn_ = 0;
}

void ConsoleOutput::DrawBar()
{
    err_.Codes("\r");
    err_ << bar_;
    if (line_codes_)
        err_.Codes("\033[K");
    else if (drawn_ > bar_.size())
        err_ << std::string(drawn_ - bar_.size(), ' ');  // what a longer bar left
    drawn_ = std::max(drawn_, bar_.size());
}

void ConsoleOutput::EraseBar()
{
    if (line_codes_) {
        err_.Codes("\r\033[K");
        return;
    }
    err_.Codes("\r");
    err_ << std::string(drawn_, ' ');
    err_.Codes("\r");
    drawn_ = 0;
}

ConsoleWindow::ConsoleWindow(ConsoleOutput& output, RunLoop& loop, std::function<std::string()> documents_folder)
    : output_(output), loop_(loop), documents_folder_(std::move(documents_folder))
{
}

void ConsoleWindow::SetStatusText(const std::string& text)
{
    if (output_.detail() == ConsoleOutput::Detail::Verbose && text != status) output_.Line("[" + text + "]");
    status = text;
}

void ConsoleWindow::ShowProgressFrom(LoopTime start)
{
    progress_shown_ = true;
    progress_start_ = start;
}

void ConsoleWindow::SetProgressPosition(int position)
{
    // Only the streaming's pages: the backup before it moves the bar by lines.
    progress_position = position;
    if (progress_shown_ && position > 0) output_.Progress(position, progress_max, loop_.Now() - progress_start_);
}

void ConsoleWindow::ShowMessage(const std::string& text)
{
    // No one to press OK: the text is reported and the answer is OK.
    output_.Line(text);
}

bool ConsoleWindow::Ask(const std::string& question)
{
    // The command line asks its own questions before it starts; one from the program is a No.
    output_.Line(question);
    return false;
}
