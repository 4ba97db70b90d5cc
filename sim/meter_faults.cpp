/*
 * Keeps faults in two stores, one searched by opcode and one served in arrival order, and removes
 * each fault as a command takes it.
 */
#include "sim/meter_faults.h"

#include <algorithm>

void FaultSchedule::Queue(const CommandFault& fault, int count)
{
    for (int i = 0; i < count; ++i) queued_.push_back(fault);
}

void FaultSchedule::Aim(std::uint8_t opcode, const CommandFault& fault, int count)
{
    for (int i = 0; i < count; ++i) aimed_.push_back({opcode, fault});
}

void FaultSchedule::Clear()
{
    queued_.clear();
    aimed_.clear();
}

CommandFault FaultSchedule::Take(std::uint8_t opcode)
{
    // The search runs from the front, so of two faults aimed at one opcode the one aimed earlier
    // goes first.
    const auto it = std::find_if(aimed_.begin(), aimed_.end(),
                                 [&](const Aimed& a) { return a.opcode == opcode; });
    if (it != aimed_.end()) {
        const CommandFault fault = it->fault;
        aimed_.erase(it);
        return fault;
    }
    if (queued_.empty()) return {};
    const CommandFault fault = queued_.front();
    queued_.pop_front();
    return fault;
}
