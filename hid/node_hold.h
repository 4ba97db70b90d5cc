#pragma once

#include <string>

#include "hid/native_device.h"

// Holds the device node at `path` against the other programs; one file per platform. On
// Linux an exclusive flock on the node itself: every program that can talk to the meter can
// open it, and the kernel names the holder in /proc/locks. On Windows a named mutex derived
// from the interface path. Either ends with the process, however it ends.
NodeHolding HoldNode(const std::string& path);
