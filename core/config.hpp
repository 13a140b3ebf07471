// The configuration file reader: one key looked up in a plain key/value file.
//
// Header-only and self-contained on purpose: the compute library reads the
// same "./ini.txt" with this very reader, so both sides agree on every rule.
//
// Format, line by line: the first word is the key, the rest of the line
// (white space after the key included) is the value text. No comments, no
// separators, no sections; a line whose first word nobody asks for is
// harmless. The first occurrence of a key wins. A key that is the very last
// thing in the file, with not even a line feed after it, forms no entry.
#pragma once

#include <fstream>
#include <locale>
#include <map>
#include <sstream>
#include <string>

namespace config_detail {

// Every entry of the file, first occurrence kept. A missing or unreadable
// file gives an empty map.
inline std::map<std::string, std::string> read_entries(const char* fname) {
    std::map<std::string, std::string> entries;
    std::ifstream in(fname);
    if (!in) return entries;
    in.imbue(std::locale::classic());
    std::string key;
    std::string value;
    while (in >> key) {
        if (!std::getline(in, value)) break;  // nothing at all after the key
        entries.emplace(key, value);          // never replaces an earlier entry
    }
    return entries;
}

}  // namespace config_detail

// Looks `key` up in the file `fname`, afresh at every call. Present: `dest`
// holds the value text converted by classic-locale formatted extraction
// (the longest prefix that forms a T; the rest of the text is ignored; text
// that does not convert gives T's zero, and is left for the caller's
// validation to catch), and the result is true. Absent, or no file: `dest`
// holds `def` and the result is false. For std::string the value is the
// first word of the value text. Never writes the file, never prints, never
// throws because of what the file holds.
template <class T>
bool ini_read(const char* fname, T& dest, const char* key, const T& def) {
    const auto entries = config_detail::read_entries(fname);
    const auto found = entries.find(key);
    if (found == entries.end()) {
        dest = def;
        return false;
    }
    std::istringstream text(found->second);
    text.imbue(std::locale::classic());
    T parsed{};
    text >> parsed;
    dest = parsed;
    return true;
}

// The raw value text of `key`, exactly as it stands in the file (leading
// blanks included), for error messages. False when the key is absent.
inline bool ini_text(const char* fname, const char* key, std::string& text) {
    const auto entries = config_detail::read_entries(fname);
    const auto found = entries.find(key);
    if (found == entries.end()) return false;
    text = found->second;
    return true;
}
