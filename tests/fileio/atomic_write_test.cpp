// Where a write through a name lands, and a replacement that is committed
// or given up.
#include "fileio/atomic_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int entries(const fs::path& folder) {
    return int(std::distance(fs::directory_iterator(folder), {}));
}

TEST(AtomicWrite, ResolvesTheTargetOfAWrite) {
    test_support::Scratch_dir dir;
    fs::create_directories("a/b");
    dir.write("file", "x");
    fs::create_symlink("file", "to_file");
    fs::create_symlink("to_file", "to_to_file");
    fs::create_symlink("nowhere", "dangling");
    fs::create_symlink("../c", "a/b/up");  // relative to a/b
    fs::create_symlink(dir.path() / "file", "absolute");
    fs::create_symlink("loop2", "loop1");
    fs::create_symlink("loop1", "loop2");
    const struct {
        const char* path;
        const char* target;  // null: refused
    } cases[] = {
        {"file", "file"},       {"missing", "missing"},  {"to_file", "file"},
        {"to_to_file", "file"}, {"dangling", "nowhere"}, {"a/b/up", "a/b/../c"},
        {"a/b", "a/b"},         {"loop1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string target, reason;
        const bool resolved = fileio::resolve_write_target(c.path, target, reason);
        EXPECT_EQ(resolved, c.target != nullptr) << reason;
        if (c.target) {
            EXPECT_EQ(target, c.target);
        } else {
            EXPECT_NE(reason.find("too many levels of symbolic links"), std::string::npos);
        }
    }
    std::string target, reason;
    ASSERT_TRUE(fileio::resolve_write_target("absolute", target, reason));
    EXPECT_EQ(target, (dir.path() / "file").string());
}

TEST(AtomicWrite, CommitReplacesTheTargetAndAbandonKeepsIt) {
    test_support::Scratch_dir dir;
    dir.write("old", "old contents");
    fs::create_symlink("old", "link");
    {
        fileio::Atomic_write file("link");
        ASSERT_TRUE(file.ready()) << file.reason();
        EXPECT_EQ(file.target(), "old");
        EXPECT_EQ(fs::path(file.temp_path()).parent_path(), fs::path());  // beside "old"
        std::ofstream(file.temp_path()) << "new contents";
        EXPECT_EQ(file_bytes("old"), "old contents");  // nothing shows before the commit
        ASSERT_TRUE(file.commit()) << file.reason();
    }
    EXPECT_EQ(file_bytes("old"), "new contents");
    EXPECT_TRUE(fs::is_symlink("link"));
    {
        fileio::Atomic_write file("link");
        std::ofstream(file.temp_path()) << "given up";
    }  // not committed
    {
        // A new name: nothing appears under it before the commit, nor after
        // giving up.
        fileio::Atomic_write file("fresh");
        ASSERT_TRUE(file.ready()) << file.reason();
        std::ofstream(file.temp_path()) << "half a file";
        EXPECT_FALSE(fs::exists("fresh"));
    }
    EXPECT_FALSE(fs::exists("fresh"));
    EXPECT_EQ(file_bytes("old"), "new contents");
    EXPECT_EQ(entries(dir.path()), 2);  // "old" and "link": no temporary file, no "fresh"
}

TEST(AtomicWrite, NotReadyWhenTheTargetCannotBeWritten) {
    test_support::Scratch_dir dir;
    fs::create_directory("folder");
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"missing/x", "cannot open for writing: No such file or directory"},
        {"folder", "cannot open for writing: Is a directory"},
    };
    for (const auto& c : cases) {
        fileio::Atomic_write file(c.path);
        EXPECT_FALSE(file.ready()) << c.path;
        EXPECT_EQ(file.reason(), c.reason);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(entries(dir.path()), 1);
}

}  // namespace
