#include "hid/node_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

class FlockHold final : public NativeHold {
public:
    explicit FlockHold(int fd) : fd_(fd) {}
    ~FlockHold() override { close(fd_); }  // the lock goes with its last descriptor
    FlockHold(const FlockHold&) = delete;
    FlockHold& operator=(const FlockHold&) = delete;

private:
    int fd_;
};

std::string CommandOf(const std::string& pid)
{
    std::ifstream file("/proc/" + pid + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The program whose flock is on the node open at `fd`, from the kernel's list of locks:
// "1: FLOCK  ADVISORY  WRITE 1234 00:05:678 0 EOF" (the pid, then major:minor:inode).
std::string HolderOf(int fd)
{
    struct stat node {};
    if (fstat(fd, &node) != 0) return {};
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not the holder
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        if (!(fields >> id >> kind >> mode >> access >> pid >> file)) continue;
        if (kind != "FLOCK" || file != key || pid.empty() || pid[0] == '-') continue;
        const std::string name = CommandOf(pid);
        return (name.empty() ? "" : name + " ") + "(pid " + pid + ")";
    }
    return {};
}

}  // namespace

NodeHolding HoldNode(const std::string& path)
{
    // Read-only and non-blocking: the descriptor only carries the lock and never reads.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {std::make_unique<FlockHold>(fd), false, {}};
    NodeHolding holding;
    holding.busy = errno == EWOULDBLOCK;
    if (holding.busy) holding.holder = HolderOf(fd);
    close(fd);
    return holding;
}
