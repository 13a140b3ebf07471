// A temporary working folder of the test's own, so that every test that
// writes "./ini.txt" or snapshot files can run in parallel with the others.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

class Scratch_dir {
public:
    // Creates a fresh folder under $TMPDIR (or /tmp) and makes it the
    // current working directory until destruction.
    Scratch_dir() : previous_(std::filesystem::current_path()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kovrat-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~Scratch_dir() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        if (!std::getenv("KOVRAT_KEEP_SCRATCH")) std::filesystem::remove_all(path_, ignored);
    }
    Scratch_dir(const Scratch_dir&) = delete;
    Scratch_dir& operator=(const Scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `text` verbatim (no line feed added) to a file in the folder.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + name);
    }
    void write_ini(const std::string& text) const { write("ini.txt", text); }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace test_support
