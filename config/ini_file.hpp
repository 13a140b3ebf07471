// The reader of "./ini.txt": keys looked up in a plain key/value file.
//
// Both programs and the compute library read the same "./ini.txt" with this
// very reader, so every side agrees on every rule. Which keys there are,
// their defaults and rules: config/key_table.hpp.
//
// Format, line by line: the first word is the key, the rest of the line
// (white space after the key included) is the value text. No comments, no
// separators, no sections; a line whose first word nobody asks for is
// harmless. The first occurrence of a key wins. A key that is the very last
// thing in the file, with not even a line feed after it, forms no entry. A
// UTF-8 byte-order mark at the start of the file is skipped.
//
// Values: the first word of the value text is the value; text after a
// blank is ignored ("CPU_MHz 3400 fast" gives 3400). A number must be that
// whole word, by the rule of config/number.hpp: an integer in decimal digits
// with at most one sign, a double in decimal or exponent notation, always
// with a decimal point whatever the locale; "1e9" for an integer, "16.9",
// "1,5", "0x10", "nan" and "inf" are not numbers here.
#pragma once

#include <map>
#include <string>
#include <vector>

// One reading of the file.
struct Ini_file {
    // False when the file exists but cannot be read (a folder, no
    // permission, a read error); `problem` then says why. A missing file
    // reads as an empty, readable one.
    bool readable = true;
    std::string problem;
    std::map<std::string, std::string> entries;  // key -> value text, first occurrence
    std::vector<std::string> words;              // first word of every line, in file order
};

Ini_file ini_load(const char* fname);

// How a value text converts to a value of type int, long long, double or
// std::string. On success `value` holds it; otherwise `why` says what is
// wrong with the text ("is not a whole number", "is out of range", "is not
// a finite number", ...; config/number.hpp) and `value` is untouched. A string takes the first word
// (an empty text gives an empty word).
bool ini_convert(const std::string& text, int& value, std::string& why);
bool ini_convert(const std::string& text, long long& value, std::string& why);
bool ini_convert(const std::string& text, double& value, std::string& why);
bool ini_convert(const std::string& text, std::string& value, std::string& why);

enum class Ini_found { absent, value, malformed };

// Looks `key` up in a reading of the file: absent gives `def`; a value that
// converts gives it; a malformed one leaves `dest` at `def` and `why` says
// what is wrong.
template <class T>
Ini_found ini_get(const Ini_file& file, const char* key, T& dest, const T& def, std::string& why) {
    dest = def;
    const auto found = file.entries.find(key);
    if (found == file.entries.end()) return Ini_found::absent;
    T parsed{};
    if (!ini_convert(found->second, parsed, why)) return Ini_found::malformed;
    dest = parsed;
    return Ini_found::value;
}

// Looks `key` up in the file `fname`, afresh at every call. Present: `dest`
// holds the converted value, or T's zero when the text does not convert
// (left for the caller's validation), and the result is true. Absent, or no
// file or an unreadable one: `dest` holds `def` and the result is false.
// Never writes the file, never prints, never throws because of what the
// file holds.
template <class T>
bool ini_read(const char* fname, T& dest, const char* key, const T& def) {
    std::string why;
    const Ini_found found = ini_get(ini_load(fname), key, dest, def, why);
    if (found == Ini_found::malformed) dest = T{};
    return found != Ini_found::absent;
}

// The raw value text of `key`, exactly as it stands in the file (leading
// blanks included), for error messages. False when the key is absent.
bool ini_text(const char* fname, const char* key, std::string& text);

// A value text as an error message quotes it: blanks around it kept, control
// bytes and bytes outside printable ASCII as \xNN, quotes and backslashes
// escaped, cut after 60 characters with "..." so that one line stays
// readable whatever the file holds. Without the surrounding quotes.
std::string ini_quoted(const std::string& text);

// The keys that `word` (the first word of a line that no reader asked for)
// may have been meant as: those within one edit (keys of up to four
// characters) or two edits (longer keys), case differences counting as
// edits. Words that do not start with a letter (such as "#", "#nx0" or
// "//") are taken as comments and give none.
std::vector<std::string> ini_near_keys(const std::string& word,
                                       const std::vector<std::string>& keys);
