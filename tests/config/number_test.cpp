// The one number rule of the keys and the panel's fields: every text read
// both as a whole number and as a number, with the reason of a refusal.
#include "config/number.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

constexpr const char* whole = "is not a whole number";
constexpr const char* number = "is not a number";
constexpr const char* finite = "is not a finite number";
constexpr const char* range = "is out of range";

TEST(Number, OneRuleForWholeNumbersAndNumbers) {
    const struct {
        const char* text;
        const char* as_int;  // the reason, empty: read as int_value
        int int_value;
        const char* as_double;  // the reason, empty: read as double_value
        double double_value;
    } cases[] = {
        {"12", "", 12, "", 12},
        {" \t12\r\n", "", 12, "", 12},  // white space around the number
        {"+7", "", 7, "", 7},
        {"-3", "", -3, "", -3},
        {"007", "", 7, "", 7},
        {"2147483647", "", INT_MAX, "", 2147483647.0},
        {"-2147483648", "", INT_MIN, "", -2147483648.0},
        {"2147483648", range, 0, "", 2147483648.0},
        {"16.9", whole, 0, "", 16.9},
        {"1e9", whole, 0, "", 1e9},
        {"-1.25E+1", whole, 0, "", -12.5},
        {".5", whole, 0, "", 0.5},
        {"5.", whole, 0, "", 5.0},
        {"+.5", whole, 0, "", 0.5},
        // One sign at most, next to the digits.
        {"+-1", whole, 0, number, 0},
        {"-+1", whole, 0, number, 0},
        {"++1", whole, 0, number, 0},
        {"- 1", whole, 0, number, 0},
        {"+", whole, 0, number, 0},
        // Hexadecimal, a decimal comma, trailing text, nothing at all.
        {"0x10", whole, 0, number, 0},
        {"1,5", whole, 0, number, 0},
        {"12 steps", whole, 0, number, 0},
        {"0.7abc", whole, 0, number, 0},
        {"1e", whole, 0, number, 0},
        {"", whole, 0, number, 0},
        {" \t ", whole, 0, number, 0},
        // Not finite, in any spelling from_chars takes.
        {"nan", whole, 0, finite, 0},
        {"-nan", whole, 0, finite, 0},
        {"nan(1)", whole, 0, finite, 0},
        {"inf", whole, 0, finite, 0},
        {"-INF", whole, 0, finite, 0},
        {"Infinity", whole, 0, finite, 0},
        {"infx", whole, 0, number, 0},
        // Beyond the doubles at either end.
        {"1e400", whole, 0, range, 0},
        {"-1e400", whole, 0, range, 0},
        {"1e-400", whole, 0, range, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int i = 42;
        double d = 42;
        std::string why_int, why_double;
        EXPECT_EQ(parse_number(c.text, i, why_int), !*c.as_int);
        EXPECT_EQ(why_int, c.as_int);
        EXPECT_EQ(i, *c.as_int ? 42 : c.int_value) << "untouched when refused";
        EXPECT_EQ(parse_number(c.text, d, why_double), !*c.as_double);
        EXPECT_EQ(why_double, c.as_double);
        EXPECT_EQ(d, *c.as_double ? 42 : c.double_value) << "untouched when refused";
    }
}

TEST(Number, SixtyFourBitWholeNumbers) {
    long long v = 0;
    std::string why;
    EXPECT_TRUE(parse_number("9223372036854775807", v, why));
    EXPECT_EQ(v, LLONG_MAX);
    EXPECT_TRUE(parse_number("-9223372036854775808", v, why));
    EXPECT_EQ(v, LLONG_MIN);
    EXPECT_FALSE(parse_number("9223372036854775808", v, why));
    EXPECT_EQ(why, range);
    EXPECT_FALSE(parse_number("18446744073709551616", v, why));
    EXPECT_EQ(why, range);
    EXPECT_EQ(v, LLONG_MIN);
}

// The smallest subnormal reads; a text is taken whole, not up to a NUL.
TEST(Number, EdgesOfTheText) {
    double d = 0;
    std::string why;
    EXPECT_TRUE(parse_number("4.9406564584124654e-324", d, why));
    EXPECT_GT(d, 0.0);
    int i = 0;
    EXPECT_FALSE(parse_number(std::string_view("12\0"
                                               "3",
                                               4),
                              i, why));
    EXPECT_EQ(why, whole);
}

}  // namespace
