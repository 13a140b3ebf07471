#include "core/checkpoint_rotation.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/checkpoint_format.hpp"
#include "core/checkpoint_io.hpp"

using checkpoint_io::system_error;

namespace {

// The pieces of a checkpoint's file name: the folder to open, the file's
// name in it.
struct Folder_and_file {
    std::string folder, file;
};

Folder_and_file split(const std::string& name) {
    const std::filesystem::path path(name);
    const std::string folder = path.parent_path().string();
    return {folder.empty() ? "." : folder, path.filename().string()};
}

bool is_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void remove_older_checkpoints(const std::string& prefix, int keep, long long newest_step,
                              std::string& report) {
    report.clear();
    if (keep < 1) {
        report = "checkpoint_keep = " + std::to_string(keep) + " keeps nothing: none removed\n";
        return;
    }
    const std::string newest = checkpoint_name(prefix, newest_step);
    struct stat st {};
    if (::lstat(newest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        report = "the newest checkpoint " + newest + " is not there: none removed\n";
        return;
    }
    // The prefix's folder and the start of the names in it; a prefix may end
    // in "/" (base ""), hence the split of a name one letter longer.
    const Folder_and_file where = split(prefix + "x");
    const std::string base = where.file.substr(0, where.file.size() - 1);
    const std::string extension = ".chk";

    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(where.folder.c_str()), &::closedir);
    if (!folder) {
        report = "cannot list the folder " + where.folder + ": " + system_error(errno) + "\n";
        return;
    }
    std::vector<long long> steps;
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string file = entry->d_name;
        if (file.size() <= base.size() + extension.size() ||
            file.compare(0, base.size(), base) != 0 || !file.ends_with(extension))
            continue;
        const std::string digits =
            file.substr(base.size(), file.size() - base.size() - extension.size());
        // At most 18 digits: every such number fits a long long.
        if (!is_digits(digits) || digits.size() > 18) continue;
        const long long step = std::stoll(digits);
        // Only names this program writes: "chk_12.chk" or "chk_0001500.chk"
        // are someone else's.
        if (step > newest_step || checkpoint_name(base, step) != file) continue;
        const std::string path = checkpoint_name(prefix, step);
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        steps.push_back(step);
    }
    std::sort(steps.begin(), steps.end(), std::greater<>());
    for (std::size_t i = std::size_t(keep); i < steps.size(); ++i) {
        const std::string path = checkpoint_name(prefix, steps[i]);
        if (::unlink(path.c_str()) == 0)
            report += "removed " + path + "\n";
        else
            report += "cannot remove " + path + ": " + system_error(errno) + "\n";
    }
}
