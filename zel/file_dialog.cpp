#include "zel/file_dialog.hpp"

#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace zel {

char File_Name_str[256];

namespace {

// A pattern as FLTK writes it: "*.*" is "*" here, and a list such as
// "*.tif;*.tiff" becomes "{*.tif,*.tiff}".
std::string fltk_pattern(const char* pattern) {
    std::string out;
    bool list = false;
    for (const char* p = pattern; *p; ++p) {
        if (*p == ';') {
            out += ',';
            list = true;
        } else {
            out += *p;
        }
    }
    if (out == "*.*") return "*";
    return list ? "{" + out + "}" : out;
}

// Walks a NUL-separated list of (description, pattern) pairs.
template <class F>
void for_each_filter(const char* filter, F f) {
    if (!filter) return;
    for (const char* p = filter; *p;) {
        const char* description = p;
        const char* pattern = p + std::strlen(p) + 1;
        if (!*pattern) break;
        f(description, fltk_pattern(pattern));
        p = pattern + std::strlen(pattern) + 1;
    }
}

}  // namespace

const char* file_dialog(const char* title, const char* filter, const char* default_name) {
    std::snprintf(File_Name_str, sizeof File_Name_str, "%s", default_name ? default_name : "");

    // The native chooser in save mode: GTK's dialog where GTK is installed and
    // Fl::OPTION_FNFC_USES_GTK is on (FLTK's preferences), FLTK's own otherwise.
    // No overwrite question: a chosen existing file is written anew.
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    if (title) chooser.title(title);
    std::string filters;
    for_each_filter(filter, [&](const char* description, const std::string& pattern) {
        filters += std::string(description) + "\t" + pattern + "\n";
    });
    if (!filters.empty()) {
        chooser.filter(filters.c_str());
        chooser.filter_value(0);
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) chooser.directory(cwd);
    chooser.preset_file(File_Name_str);

    if (chooser.show() != 0) return nullptr;  // 1 cancelled, -1 failed
    const char* chosen = chooser.filename();
    if (!chosen || !*chosen) return nullptr;
    if (std::strlen(chosen) >= sizeof File_Name_str) {
        std::fprintf(stderr, "file_dialog: path too long (over %zu characters): %s\n",
                     sizeof File_Name_str - 1, chosen);
        return nullptr;
    }
    std::strcpy(File_Name_str, chosen);
    return File_Name_str;
}

const char* file_dialog_f(const char* title, const char* filter, const char* default_name) {
    // fl_file_chooser takes its filters as "Description (pattern)" joined by tabs.
    std::string patterns;
    for_each_filter(filter, [&](const char* description, const std::string& pattern) {
        if (!patterns.empty()) patterns += '\t';
        patterns += std::string(description) + " (" + pattern + ")";
    });
    return fl_file_chooser(title, patterns.empty() ? nullptr : patterns.c_str(), default_name, 0);
}

}  // namespace zel
