#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/window_port.h"

// The programs ended at start-up, by file name, in the order they are ended.
const std::vector<std::string>& ProgramsEndedAtStartup();

// The caption the window shows from its creation until a meter is attached.
std::string StartupCaption();

// The window's start-up steps, the same for every platform: each program of
// ProgramsEndedAtStartup() is handed to `end_program` (which starts a hidden command and does
// not wait for it), then the caption is set. The platform then raises the first device-change
// notice on the first pass of its event loop.
void FormCreate(WindowPort& window, const std::function<void(const std::string& file)>& end_program);
