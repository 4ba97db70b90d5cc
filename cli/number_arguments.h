#pragma once

#include <optional>
#include <string>

// Numbers given on the command line, read strictly: digits alone (a decimal fraction and an
// exponent for seconds), no sign, blank or anything after them; a value out of range, or nan
// or inf, is no value.

// A whole number from `least` to `most`.
std::optional<long> WholeNumber(const std::string& text, long least, long most);

// A number of seconds above 0 and at most `most`.
std::optional<double> Seconds(const std::string& text, double most);
