#pragma once

#include <charconv>

// std::from_chars for a double, also where the standard library lacks it (libc++ before 17, as
// in the page's build): the C locale's form whatever locale the program runs in, no leading
// blank or plus sign, the end of what was read in `ptr`.
std::from_chars_result DecimalFromChars(const char* first, const char* last, double& value);
