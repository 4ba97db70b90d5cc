#pragma once

#include <string>

// The core speaks UTF-8, the Win32 API UTF-16: every conversion goes through here (built for
// Windows only).
// Invalid UTF-8 becomes U+FFFD rather than an empty text.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
