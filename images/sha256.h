#pragma once

#include <string>
#include <string_view>

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits. Written here because the core takes
// nothing beyond the standard library; it checks an image file against its manifest.
std::string Sha256Hex(std::string_view bytes);
