// Whole replacement of a file or none: what a commit puts in place, what
// every other way out leaves (the name as it was, no temporary file), and
// what may not stand at the name (a symbolic link above all).
#include "fileio/durable_replace.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fileio::Durable_replace;
using test_support::Scratch_dir;

std::string file_bytes(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything under the folder: each entry's kind and its contents or where
// it points, so that a comparison sees any change, a new name or a lost one.
std::map<std::string, std::string> snapshot_of(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink())
            seen[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            seen[name] = "folder";
        else if (e.is_regular_file())
            seen[name] = "file: " + file_bytes(e.path());
        else
            seen[name] = "other";
    }
    return seen;
}

fs::perms permissions(const fs::path& name) {
    return fs::symlink_status(name).permissions();
}

TEST(DurableReplace, CommitPutsTheWholeFileInPlace) {
    Scratch_dir dir;
    dir.write("old", "old contents");
    fs::permissions("old", fs::perms(0640));
    {
        Durable_replace file("old");
        ASSERT_TRUE(file.ready()) << file.reason();
        EXPECT_EQ(file.temp_path(), "old.part");
        ASSERT_TRUE(file.write("new ", 4));
        ASSERT_TRUE(file.write("contents", 8));
        EXPECT_EQ(file_bytes("old"), "old contents");  // nothing shows before the commit
        EXPECT_EQ(file_bytes("old.part"), "new contents");
        ASSERT_TRUE(file.commit()) << file.reason();
        EXPECT_TRUE(file.replaced());
        EXPECT_FALSE(file.commit());  // once only
    }
    EXPECT_EQ(file_bytes("old"), "new contents");
    EXPECT_EQ(permissions("old"), fs::perms(0640));

    // A new name, written by the temporary file's name (as libtiff and
    // MPI-IO do) and synced by the caller: it appears whole at the commit,
    // with a new file's permissions.
    const mode_t mask = umask(0);
    umask(mask);
    {
        Durable_replace file("fresh");
        ASSERT_TRUE(file.ready()) << file.reason();
        std::ofstream(file.temp_path()) << "written by name";
        EXPECT_FALSE(fs::exists("fresh"));
        ASSERT_TRUE(file.commit(Durable_replace::Data::synced_by_caller)) << file.reason();
    }
    EXPECT_EQ(file_bytes("fresh"), "written by name");
    EXPECT_EQ(permissions("fresh"), fs::perms(0666 & ~mask));
    EXPECT_EQ(snapshot_of(dir.path()).size(), 2u);  // "old" and "fresh", no temporary file
}

// Giving up, by abandon() or by the object's end, in the middle of writing
// an existing or a new name.
TEST(DurableReplace, WhatIsNotCommittedLeavesTheNameAsItWas) {
    Scratch_dir dir;
    dir.write("old", "old contents");
    const auto before = snapshot_of(dir.path());
    for (const char* name : {"old", "fresh"}) {
        SCOPED_TRACE(name);
        {
            Durable_replace file(name);
            ASSERT_TRUE(file.ready()) << file.reason();
            ASSERT_TRUE(file.write("half a file", 11));
        }
        EXPECT_EQ(snapshot_of(dir.path()), before);
        Durable_replace file(name);
        ASSERT_TRUE(file.write("half a file", 11));
        file.abandon();
        EXPECT_FALSE(file.write("more", 4));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(snapshot_of(dir.path()), before);
    }
}

// A write that fails part-way (here: the file-size limit) gives up at once:
// the reason names the temporary file and the system's error, and the name
// keeps its old contents.
TEST(DurableReplace, AFailedWriteLeavesTheNameAsItWas) {
    Scratch_dir dir;
    dir.write("old", "old contents");
    const auto before = snapshot_of(dir.path());
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<char> data(8192, 'x');
    Durable_replace file("old");
    const bool ready = file.ready();
    const bool written = file.write(data.data(), data.size());
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(ready) << file.reason();
    EXPECT_FALSE(written);
    EXPECT_EQ(file.reason(), "cannot write old.part: File too large");
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(snapshot_of(dir.path()), before);
}

struct Refusal_case {
    const char* label;
    const char* name;
    const char* reason;
};

void PrintTo(const Refusal_case& c, std::ostream* out) {
    *out << c.label;
}

class Refusal : public testing::TestWithParam<Refusal_case> {};

// What may not be replaced: nothing is written, nothing in the folder
// changes (a link's target above all), and the reason says why.
TEST_P(Refusal, NothingIsWrittenAndTheReasonSaysWhy) {
    const Refusal_case& c = GetParam();
    Scratch_dir dir;
    dir.write("target", "the link's target");
    fs::create_symlink("target", "link");
    fs::create_symlink("nowhere", "dangling");
    fs::create_directory("folder");
    dir.write("folder/inside", "kept");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    const auto before = snapshot_of(dir.path());

    Durable_replace file(c.name);
    EXPECT_FALSE(file.ready());
    EXPECT_EQ(file.reason(), c.reason);
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.reason(), c.reason);
    EXPECT_EQ(snapshot_of(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    AtTheName, Refusal,
    testing::Values(
        Refusal_case{"link", "link",
                     "link is a symbolic link, which is not replaced (the file it points to is "
                     "left as it is)"},
        Refusal_case{"dangling_link", "dangling",
                     "dangling is a symbolic link, which is not replaced (the file it points to "
                     "is left as it is)"},
        Refusal_case{"folder", "folder", "folder is a folder, which is not replaced"},
        Refusal_case{"fifo", "fifo", "fifo is not a regular file, which is not replaced"},
        Refusal_case{"no_file_name", "folder/", "the name folder/ does not end in a file name"},
        Refusal_case{"missing_folder", "missing/x",
                     "cannot open the folder missing: No such file or directory"},
        Refusal_case{"folder_is_a_file", "target/x",
                     "cannot open the folder target: Not a directory"}),
    [](const testing::TestParamInfo<Refusal_case>& i) { return std::string(i.param.label); });

// A link or folder that takes the name while the data is written is
// refused at the commit, the temporary file removed.
TEST(DurableReplace, WhatTakesTheNameBeforeTheCommitIsRefused) {
    Scratch_dir dir;
    dir.write("target", "the link's target");
    const struct {
        bool link;
        const char* reason;
    } cases[] = {{true,
                  "name is a symbolic link, which is not replaced (the file it points to is left "
                  "as it is)"},
                 {false, "name is a folder, which is not replaced"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        dir.write("name", "old contents");
        Durable_replace file("name");
        ASSERT_TRUE(file.write("new contents", 12)) << file.reason();
        fs::remove("name");
        if (c.link)
            fs::create_symlink("target", "name");
        else
            fs::create_directory("name");
        auto expected = snapshot_of(dir.path());
        expected.erase("name.part");
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.reason(), c.reason);
        EXPECT_FALSE(file.replaced());
        EXPECT_EQ(snapshot_of(dir.path()), expected);
        fs::remove("name");
    }
}

// A temporary file left by a killed run is this writer's own: it is
// removed, a link there without touching what it points to.
TEST(DurableReplace, AStaleTemporaryFileIsReplaced) {
    Scratch_dir dir;
    dir.write("target", "the link's target");
    dir.write("a.part", "left by a killed run");
    fs::create_symlink("target", "b.part");
    for (const char* name : {"a", "b"}) {
        Durable_replace file(name);
        ASSERT_TRUE(file.write("whole", 5)) << file.reason();
        ASSERT_TRUE(file.commit()) << file.reason();
    }
    EXPECT_EQ(
        snapshot_of(dir.path()),
        (std::map<std::string, std::string>{
            {"a", "file: whole"}, {"b", "file: whole"}, {"target", "file: the link's target"}}));
}

}  // namespace
