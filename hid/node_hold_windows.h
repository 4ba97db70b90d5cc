#pragma once

#include <string>

// The name of the mutex that holds the meter at `path`, in the namespace every session sees:
// one per interface, whatever the case the system spells its path in.
std::wstring HoldMutexName(const std::string& path);
