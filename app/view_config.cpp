#include "app/view_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

#include "app/render.hpp"
#include "core/config.hpp"
#include "core/globals.hpp"

const Offered_view* main_view = &offered_views[0];
int phase_window;

namespace {

// The value text as a message shows it: on one line, quotes and
// backslashes escaped, other bytes outside printable ASCII as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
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

// "key = value (from the text "...")", or "(the default)".
std::string described(const char* key, const std::string& value) {
    std::string text;
    const std::string origin =
        ini_text(fnameini, key, text) ? "from the text \"" + printable(text) + "\"" : "the default";
    return std::string(key) + " = " + value + " (" + origin + ")";
}

[[noreturn]] void reject(const std::string& what, const std::string& rule) {
    std::fprintf(stderr, "kovrat-flow: %s: %s: %s\n", fnameini, what.c_str(), rule.c_str());
    std::exit(2);
}

// The value text starts with a whole number, or the key is absent.
bool converts_or_absent(const char* key) {
    std::string text;
    if (!ini_text(fnameini, key, text)) return true;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int value;
    return static_cast<bool>(in >> value);
}

}  // namespace

void configure_views() {
    std::string word;
    ini_read(fnameini, word, "view", std::string(offered_views[0].word));
    main_view = find_offered_view(word);
    if (!main_view) {
        std::string choices;
        for (const Offered_view& v : offered_views) {
            if (!choices.empty()) choices += ", ";
            choices += v.word;
        }
        std::string quoted = "\"";
        quoted += printable(word);
        quoted += '"';
        reject(described("view", quoted), "view must be one of " + choices);
    }

    ini_read(fnameini, phase_window, "phase_window", 0);
    if (!(phase_window == 0 || phase_window == 1) || !converts_or_absent("phase_window"))
        reject(described("phase_window", std::to_string(phase_window)),
               "phase_window must be 0 (off) or 1 (the Phase window shown)");
}
