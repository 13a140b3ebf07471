#include "config/ini_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/number.hpp"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The whole content of the file; false with the reason when it exists but
// cannot be read. A missing file is an empty one.
bool slurp(const char* fname, std::string& content, std::string& problem) {
    const int fd = ::open(fname, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        problem = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        problem = "it is a folder, not a file";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            problem = std::strerror(errno);
            ::close(fd);
            return false;
        }
        content.append(buffer, std::size_t(got));
    }
    ::close(fd);
    return true;
}

// First word of a value text (leading blanks skipped).
std::string first_word(const std::string& text) {
    std::size_t a = 0;
    while (a < text.size() && blank(text[a])) ++a;
    std::size_t b = a;
    while (b < text.size() && !blank(text[b])) ++b;
    return text.substr(a, b - a);
}

// Edits (insertions, deletions, substitutions) between a and b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

Ini_file ini_load(const char* fname) {
    Ini_file file;
    std::string content;
    if (!slurp(fname, content, file.problem)) {
        file.readable = false;
        return file;
    }
    std::size_t at = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A line: blanks, the key, then the value text up to the line feed. A
    // key with nothing after it on the last line forms no entry; blank lines
    // between a key and its value do not count, as with formatted reading
    // of a word followed by the rest of the line.
    while (at < content.size()) {
        while (at < content.size() && (blank(content[at]) || content[at] == '\n')) ++at;
        if (at >= content.size()) break;
        std::size_t key_end = at;
        while (key_end < content.size() && !blank(content[key_end]) && content[key_end] != '\n')
            ++key_end;
        std::string key = content.substr(at, key_end - at);
        if (key_end >= content.size()) break;  // nothing at all after the key
        const std::size_t line_end = content.find('\n', key_end);
        const std::size_t value_end = line_end == std::string::npos ? content.size() : line_end;
        file.words.push_back(key);
        file.entries.emplace(std::move(key), content.substr(key_end, value_end - key_end));
        at = value_end;
    }
    return file;
}

bool ini_convert(const std::string& text, int& value, std::string& why) {
    return parse_number(first_word(text), value, why);
}

bool ini_convert(const std::string& text, long long& value, std::string& why) {
    return parse_number(first_word(text), value, why);
}

bool ini_convert(const std::string& text, double& value, std::string& why) {
    return parse_number(first_word(text), value, why);
}

bool ini_convert(const std::string& text, std::string& value, std::string&) {
    value = first_word(text);
    return true;
}

bool ini_text(const char* fname, const char* key, std::string& text) {
    const Ini_file file = ini_load(fname);
    const auto found = file.entries.find(key);
    if (found == file.entries.end()) return false;
    text = found->second;
    return true;
}

std::string ini_quoted(const std::string& text) {
    constexpr std::size_t shown_characters = 60;
    std::string out;
    std::size_t characters = 0;
    for (const unsigned char c : text) {
        if (characters == shown_characters) {
            out += "...";
            break;
        }
        ++characters;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::vector<std::string> ini_near_keys(const std::string& word,
                                       const std::vector<std::string>& keys) {
    std::vector<std::string> near;
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) return near;
    for (const auto& key : keys) {
        const std::size_t allowed = key.size() <= 4 ? 1 : 2;
        const std::size_t d = edit_distance(word, key);
        if (d > 0 && d <= allowed) near.push_back(key);
    }
    return near;
}
