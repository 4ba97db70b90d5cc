#pragma once

// The JSON writer is shared with the shell's history: it lives in core/.
#include "core/json.h"
