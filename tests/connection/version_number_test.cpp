/*
 * Runs a table of texts through ParseVersionNumber and compares each result with the expected
 * 32-bit number, or with no value where the text must be refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "connection/version_number.h"

namespace {

struct Case {
    // A std::string, since a row may hold a byte 0 in the middle.
    std::string text;
    std::optional<std::int32_t> number;
};

TEST(ParseVersionNumber, FollowsTheTextToIntegerRules)
{
    using namespace std::string_literals;
    // The literals are split after \0 because "\05" would be one octal escape. Hexadecimal may
    // fill all 32 bits, so $FFFFFFFF gives -1, while decimal 2147483648, one past the signed
    // maximum, gives none.
    const Case cases[] = {
        {"135", 135},
        {"116", 116},
        {" 35", 35},            // leading blanks
        {"  5", 5},
        {"+12", 12},
        {"-12", -12},
        {"$1F", 31},            // hexadecimal forms
        {"x1f", 31},
        {"X10", 16},
        {"0x1", 1},
        {"0X1", 1},
        {"-$1", -1},
        {"1\0"s "5", 1},        // a byte 0 ends the text
        {"\0"s "35", std::nullopt},
        {"13x", std::nullopt},  // a stray character
        {"1 5", std::nullopt},
        {"13 ", std::nullopt},  // trailing blank
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"$G1", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},  // beyond 32 bits
        {"$FFFFFFFF", -1},
        {"$100000000", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseVersionNumber(c.text), c.number) << "text \"" << c.text << "\"";
    }
}

}  // namespace
