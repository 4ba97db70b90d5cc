#pragma once

#include <atomic>

// A request to stop what runs, at the next boundary between two commands to the meter, never
// inside one: the command line's Ctrl-C. Set from a signal handler or any thread.
class StopRequest {
public:
    void Request() { requested_.store(true); }
    bool Requested() const { return requested_.load(); }
    void Withdraw() { requested_.store(false); }  // for another run in the same process

private:
    std::atomic<bool> requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
};
