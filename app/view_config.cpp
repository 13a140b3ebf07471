#include "app/view_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/render.hpp"
#include "core/config.hpp"
#include "core/globals.hpp"

const Offered_view* main_view = &offered_views[0];
int phase_window;

namespace {

// `(from the text "...")`, or `(the default)` when the file lacks the key.
std::string origin(const Ini_file& file, const char* key) {
    const auto found = file.entries.find(key);
    if (found == file.entries.end()) return "(the default)";
    return "(from the text \"" + ini_quoted(found->second) + "\")";
}

[[noreturn]] void reject(const std::string& what, const std::string& rule) {
    std::fprintf(stderr, "%s: %s: %s: %s\n", program_name, fnameini, what.c_str(), rule.c_str());
    std::exit(2);
}

// The key's value, `def` when absent; a text that does not convert ends
// the program with its reason.
template <class T>
T take(const Ini_file& file, const char* key, const T& def) {
    T value;
    std::string why;
    if (ini_get(file, key, value, def, why) == Ini_found::malformed)
        reject(std::string(key) + " " + origin(file, key), std::string(key) + " " + why);
    return value;
}

}  // namespace

void configure_views() {
    // configure() has already refused a file that cannot be read.
    const Ini_file file = ini_load(fnameini);

    const std::string word = take(file, "view", std::string(offered_views[0].word));
    main_view = find_offered_view(word);
    if (!main_view) {
        std::string choices;
        for (const Offered_view& v : offered_views) {
            if (!choices.empty()) choices += ", ";
            choices += v.word;
        }
        std::string quoted = "\"";
        quoted += ini_quoted(word);
        quoted += '"';
        reject("view = " + quoted + " " + origin(file, "view"), "view must be one of " + choices);
    }

    phase_window = take(file, "phase_window", 0);
    if (phase_window != 0 && phase_window != 1)
        reject(
            "phase_window = " + std::to_string(phase_window) + " " + origin(file, "phase_window"),
            "phase_window must be 0 (off) or 1 (the Phase window shown)");
}
