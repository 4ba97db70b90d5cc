#include "cli/number_arguments.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// from_chars reads a minus sign itself; a plus sign or a blank it refuses.
template <typename Number>
std::optional<Number> Digits(const std::string& text)
{
    if (text.empty() || text[0] == '-') return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
