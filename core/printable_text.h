#pragma once

#include <string>

// A text read from the meter, a file or another process, as it may be shown to a person: the
// control characters (C0, DEL and C1, which the meter's bytes 0x80..0x9F become) and bytes
// that are not UTF-8 as \xNN, so that they can neither steer a terminal nor cut a window's
// line short, and can still be told.
std::string Printable(const std::string& text);
