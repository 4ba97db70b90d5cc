#pragma once

// POSIX only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

// Runs `work` in a child process that an alarm ends after `bound_seconds`, and gives back the
// text it returned; nothing when it did not end by itself. A call that would wait for ever (a
// named pipe opened as a file) so fails its test instead of hanging the suite. The bound is
// no deadline that is measured: it only ends what would otherwise never end.
inline std::optional<std::string> InBoundedChild(const std::function<std::string()>& work, unsigned bound_seconds = 60)
{
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(bound_seconds);
        const std::string text = work();
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char piece[4096];
    while (child > 0) {
        const ssize_t n = ::read(fds[0], piece, sizeof piece);
        if (n > 0) text.append(piece, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}
