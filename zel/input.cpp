#include "zel/input.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zel {

namespace {

bool blank(char c) {
    return std::strchr(" \t\n\r\f\v", c) != nullptr && c != '\0';
}

// The number's characters within `text`: blanks around it left out, and a
// "+" before a digit or a point (from_chars takes only "-").
void number_span(const char* text, const char*& first, const char*& last) {
    first = text;
    last = text + std::strlen(text);
    while (first < last && blank(*first)) ++first;
    while (last > first && blank(last[-1])) --last;
    if (last - first >= 2 && *first == '+' &&
        (first[1] == '.' || (first[1] >= '0' && first[1] <= '9')))
        ++first;
}

}  // namespace

bool read_field_text(const char* text, double& value, std::string& why) {
    const char *first, *last;
    number_span(text, first, last);
    double parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (error == std::errc::result_out_of_range && end == last) {
        why = "is out of range";
        return false;
    }
    if (error != std::errc() || end != last || first == last || std::isnan(parsed)) {
        why = "is not a number";
        return false;
    }
    if (!std::isfinite(parsed)) {
        why = "is out of range";
        return false;
    }
    value = parsed;
    return true;
}

bool read_field_text(const char* text, int& value, std::string& why) {
    const char *first, *last;
    number_span(text, first, last);
    int parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed);
    if (error == std::errc::result_out_of_range && end == last) {
        why = "is out of range";
        return false;
    }
    if (error != std::errc() || end != last || first == last) {
        // "3.7", "1e9", "0x10": a number, but not a whole one of an int's.
        double any;
        std::string ignored;
        why = read_field_text(text, any, ignored) ? "is not a whole number" : "is not a number";
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace zel
