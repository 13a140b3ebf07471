/*
 * Turns text into an int, a long long or a double, or gives the reason why it cannot. Each
 * overload cuts the text down to the bare number, lets std::from_chars read it, and accepts the
 * result only when the reading used up the whole text. The caller's value is assigned in the
 * success branch alone, so a refusal leaves it as it was.
 */
#include "config/number.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

bool white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without the white space around it and without a leading "+"
// (from_chars takes only "-"). False when a second sign follows the "+".
bool bare(std::string_view text, std::string_view& number) {
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would itself take the "-" left over from "+-1" and give -1, so a second sign
        // has to be refused here.
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return false;
    }
    number = text;
    return true;
}

template <class Int>
bool parse_integer(std::string_view text, Int& value, std::string& why) {
    std::string_view number;
    Int parsed{};
    if (bare(text, number)) {
        const char* end = number.data() + number.size();
        const auto [ptr, ec] = std::from_chars(number.data(), end, parsed);
        // An out-of-range number still leaves ptr behind its last digit: for an int, "99999999999"
        // is out of range, while "99999999999x" stops at the "x" and is no whole number.
        if (ptr == end && ec == std::errc::result_out_of_range) {
            why = "is out of range";
            return false;
        }
        if (!number.empty() && ptr == end && ec == std::errc()) {
            value = parsed;
            return true;
        }
    }
    why = "is not a whole number";
    return false;
}

}  // namespace

bool parse_number(std::string_view text, int& value, std::string& why) {
    return parse_integer(text, value, why);
}

bool parse_number(std::string_view text, long long& value, std::string& why) {
    return parse_integer(text, value, why);
}

bool parse_number(std::string_view text, double& value, std::string& why) {
    std::string_view number;
    double parsed = 0;
    if (bare(text, number)) {
        const char* end = number.data() + number.size();
        const auto [ptr, ec] =
            std::from_chars(number.data(), end, parsed, std::chars_format::general);
        if (ptr == end && ec == std::errc::result_out_of_range) {
            why = "is out of range";
            return false;
        }
        if (!number.empty() && ptr == end && ec == std::errc()) {
            if (!std::isfinite(parsed)) {
                // from_chars reads "nan", "inf" and "infinity" as such.
                why = "is not a finite number";
                return false;
            }
            value = parsed;
            return true;
        }
    }
    why = "is not a number";
    return false;
}
