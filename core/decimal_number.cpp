#include "core/decimal_number.h"

#include <locale>
#include <sstream>
#include <string>
#include <system_error>

std::from_chars_result DecimalFromChars(const char* first, const char* last, double& value)
{
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
    // A stream in the classic locale reads the same form; what it would skip or take besides
    // (blanks, a plus sign) is refused first, as from_chars refuses it.
    if (first == last || *first == '+' || *first == ' ' || (*first >= '\t' && *first <= '\r'))
        return {first, std::errc::invalid_argument};
    std::istringstream stream(std::string(first, last));
    stream.imbue(std::locale::classic());
    double read = 0;
    if (!(stream >> read)) return {first, std::errc::invalid_argument};
    const std::streamoff used = stream.eof() ? static_cast<std::streamoff>(last - first) : std::streamoff(stream.tellg());
    value = read;
    return {first + used, std::errc{}};
#else
    return std::from_chars(first, last, value);
#endif
}
