#pragma once

#include <memory>

#include "hid/hid_backend.h"

// The HID backend of the real program: the system's HID devices through SetupAPI and hid.dll.
std::unique_ptr<HidBackend> MakePlatformBackend();
