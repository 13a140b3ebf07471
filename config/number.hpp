// The one rule by which this program reads a number from text: every key of
// "./ini.txt" (config/ini_file.hpp, config/key_table.hpp) and every field of
// the desktop program's panel (zel/input.hpp).
//
// The text is the number alone: white space (" \t\n\r\f\v") before and after
// it is allowed, anything else is refused. A caller that takes a number out
// of a longer text cuts it out first (the ini reader takes the first word of
// a key's value text, so "CPU_MHz 3400 fast" gives 3400 there).
//
// A whole number (int, long long): at most one sign ("+" or "-"), then
// decimal digits, nothing else. "16.9", "1e9", "0x10", "abc", "+-1" and an
// empty text are refused with "is not a whole number"; digits beyond the
// type's range with "is out of range".
//
// A number (double): at most one sign, decimal digits with an optional
// decimal point (always ".", whatever the locale) and an optional exponent
// ("0.7", ".5", "5.", "-3e2", "1E+5"). "nan", "inf" and "infinity" (any
// case, any sign) are refused with "is not a finite number"; a magnitude
// beyond the doubles ("1e400", also "1e-400", below the smallest one) with
// "is out of range"; any other text ("0x10", "1,5", "0.7abc", "+-1", an
// empty one) with "is not a number".
//
// On success `value` holds the number; otherwise `why` holds the reason and
// `value` is untouched. Never throws, never depends on the global locale.
#pragma once

#include <string>
#include <string_view>

bool parse_number(std::string_view text, int& value, std::string& why);
bool parse_number(std::string_view text, long long& value, std::string& why);
bool parse_number(std::string_view text, double& value, std::string& why);
