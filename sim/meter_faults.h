#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// What goes wrong with one command, i.e. one SET_REPORT and the fetches that follow it
// until the next one.
struct CommandFault {
    bool fail_send = false;   // the SET_REPORT stalls: nothing reaches the meter
    // The command reaches the meter and runs, but the host hears of a failed SET_REPORT (a lost
    // handshake), so it may send the command again.
    bool lost_send_ack = false;
    int failed_fetches = 0;   // this many fetches in a row fail first
    int busy_answers = 0;     // then this many fetches answer "still working"
    // The finished reply carries this byte (1..17) changed, 0 for none: a corrupted echo.
    std::size_t corrupt_byte = 0;
    // After the first finished reply, this many fetches fail: a read-back that does not arrive.
    int failed_later_fetches = 0;
    // The command arrives with this byte (1..17) changed, and the meter acts on what arrived
    // (its replies show it): damage on the way in.
    std::size_t damaged_byte = 0;
};

// Faults waiting for the commands to come. Each command received takes the first fault
// aimed at its opcode, if there is one, otherwise the next fault of the plain queue.
class FaultSchedule {
public:
    // The next `count` commands, whatever their opcode.
    void Queue(const CommandFault& fault, int count = 1);
    // The next `count` commands with this opcode.
    void Aim(std::uint8_t opcode, const CommandFault& fault, int count = 1);
    void Clear();
    bool Empty() const { return queued_.empty() && aimed_.empty(); }

    // The fault for a command with this opcode, removed from the schedule; none: no fault.
    CommandFault Take(std::uint8_t opcode);

private:
    struct Aimed {
        std::uint8_t opcode;
        CommandFault fault;
    };
    std::deque<CommandFault> queued_;
    std::vector<Aimed> aimed_;
};
