#include "cli/number_arguments.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/decimal_number.h"

namespace {

std::from_chars_result Read(const char* first, const char* last, long& value) { return std::from_chars(first, last, value); }
std::from_chars_result Read(const char* first, const char* last, double& value) { return DecimalFromChars(first, last, value); }

// from_chars reads a minus sign itself; a plus sign or a blank it refuses.
template <typename Number>
std::optional<Number> Digits(const std::string& text)
{
    if (text.empty() || text[0] == '-') return std::nullopt;
    Number value{};
    const auto [end, error] = Read(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<long> WholeNumber(const std::string& text, long least, long most)
{
    const std::optional<long> n = Digits<long>(text);
    if (!n || *n < least || *n > most) return std::nullopt;
    return n;
}

std::optional<double> Seconds(const std::string& text, double most)
{
    const std::optional<double> s = Digits<double>(text);
    // Written so that nan, which compares false with everything, fails it.
    if (!s || !std::isfinite(*s) || !(*s > 0 && *s <= most)) return std::nullopt;
    return s;
}
