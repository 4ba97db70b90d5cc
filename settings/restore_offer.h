#pragma once

#include <functional>
#include <string>

#include "core/context.h"

// A backup file dropped on a window: read strictly, compared with the meter, and written back
// (the same restore as the command line's, with its refusals, its backup first, only the
// bytes that differ, and the read-back) once the user said yes to a question that names the
// file and how many bytes of the memory would change, the calibration among them. Every
// outcome is a line in the log. `ask` puts a yes-or-no question to the user.
void OfferRestore(Context& ctx, const std::string& file, const std::function<bool(const std::string&)>& ask);
