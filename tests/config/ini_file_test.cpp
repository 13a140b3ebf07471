// The configuration file format: what forms an entry and what a lookup
// stores.
#include "config/ini_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"

namespace {

struct Int_case {
    const char* file;  // nullptr: no file at all
    const char* key;
    bool found;
    int value;
};

TEST(IniRead, IntFormatRules) {
    const Int_case cases[] = {
        {nullptr, "nx0", false, 256},
        {"nt 20\nnt 30\n", "nt", true, 20},              // first occurrence wins
        {"CPU_MHz 3400 fast\n", "CPU_MHz", true, 3400},  // trailing text ignored
        {"nx0=128\n", "nx0", false, 256},                // one key "nx0=128"
        {"NX0 128\n", "nx0", false, 256},                // case matters
        {"nx0 = 128\n", "nx0", true, 0},                 // found, does not convert
        {"nx0\nny0 5\n", "nx0", true, 0},                // key alone on its line
        {"\n\n   ny0 64\n", "ny0", true, 64},            // blank and indented lines
        {"ny0 64\nnx0", "nx0", false, 256},              // lone last key, no line feed
        {"ny0 64\nnx0 ", "nx0", true, 0},                // ... a blank after it is a value
        {"nx0 128", "nx0", true, 128},                   // last line without line feed
        {"#nx0 128\n", "nx0", false, 256},               // a touching prefix disables it
        {"# nx0 128\n", "nx0", false, 256},              // the value of key "#"
        {"[run]\nnx0 7\n", "nx0", true, 7},              // bracketed word: just a key
        {"nx0\t\t12\r\n", "nx0", true, 12},              // tabs, CRLF
        {"nx0 -12\n", "nx0", true, -12},
        {"nx0 +12\n", "nx0", true, 12},
        {"\xEF\xBB\xBFnx0 16\n", "nx0", true, 16},  // byte-order mark skipped
        {"nx0 12.9\n", "nx0", true, 0},             // not a whole number: zero
        {"nx0 1e9\n", "nx0", true, 0},
        {"nx0 0x10\n", "nx0", true, 0},
        {"nx0 16abc\n", "nx0", true, 0},
        {"nx0 99999999999\n", "nx0", true, 0},  // out of range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        test_support::Scratch_dir dir;
        if (c.file) dir.write_ini(c.file);
        int value = -1;
        EXPECT_EQ(ini_read("./ini.txt", value, c.key, 256), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST(IniRead, DoubleAndStringValues) {
    const struct {
        const char* text;
        double value;
    } doubles[] = {{"tau 0.5e0\n", 0.5},     {"tau .5\n", 0.5},   {"tau -1.25E+1 x\n", -12.5},
                   {"tau 3\n", 3.0},         {"tau  0.1\n", 0.1}, {"tau abc\n", 0.0},
                   {"tau -1.25E+1x\n", 0.0}, {"tau 1,5\n", 0.0},  {"tau nan\n", 0.0},
                   {"tau 1e400\n", 0.0}};
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.text);
        test_support::Scratch_dir dir;
        dir.write_ini(c.text);
        double value = -1;
        EXPECT_TRUE(ini_read("./ini.txt", value, "tau", 1.0));
        EXPECT_EQ(value, c.value);
    }

    test_support::Scratch_dir dir;
    dir.write_ini("volume_prefix \t out/run one\nframe_prefix\n");
    std::string word;
    EXPECT_TRUE(ini_read("./ini.txt", word, "volume_prefix", std::string("ro")));
    EXPECT_EQ(word, "out/run");  // the first word of the value text
    EXPECT_TRUE(ini_read("./ini.txt", word, "frame_prefix", std::string("frame")));
    EXPECT_EQ(word, "");
    EXPECT_FALSE(ini_read("./ini.txt", word, "other", std::string("x")));
    EXPECT_EQ(word, "x");
}

// A global locale with a decimal comma must not change how numbers read.
TEST(IniRead, ClassicNotationWhateverTheGlobalLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    test_support::Scratch_dir dir;
    dir.write_ini("tau 1.5\nnx0 1234\nrofon 1,5\n");
    double tau = 0, rofon = 0;
    int nx0 = 0;
    ini_read("./ini.txt", tau, "tau", 1.0);
    ini_read("./ini.txt", nx0, "nx0", 256);
    ini_read("./ini.txt", rofon, "rofon", 1.0);
    std::locale::global(previous);
    EXPECT_EQ(tau, 1.5);
    EXPECT_EQ(nx0, 1234);
    EXPECT_EQ(rofon, 0.0);  // refused, as in any locale
}

TEST(IniRead, RereadsTheFileAtEveryCall) {
    test_support::Scratch_dir dir;
    int value = 0;
    dir.write_ini("nt 20\n");
    ini_read("./ini.txt", value, "nt", 50);
    EXPECT_EQ(value, 20);
    dir.write_ini("nt 30\n");
    ini_read("./ini.txt", value, "nt", 50);
    EXPECT_EQ(value, 30);
}

TEST(IniText, RawValueText) {
    test_support::Scratch_dir dir;
    dir.write_ini("nx0 = 128\nnt\n");
    std::string text = "unchanged";
    EXPECT_TRUE(ini_text("./ini.txt", "nx0", text));
    EXPECT_EQ(text, " = 128");
    EXPECT_TRUE(ini_text("./ini.txt", "nt", text));
    EXPECT_EQ(text, "");
    text = "unchanged";
    EXPECT_FALSE(ini_text("./ini.txt", "tau", text));
    EXPECT_EQ(text, "unchanged");
}

// Why a value text does not convert, by type.
TEST(IniConvert, ReasonsNameTheFault) {
    const struct {
        const char* text;
        bool integer;  // read as int, else as double
        const char* why;
    } cases[] = {
        {" 1e9", true, "is not a whole number"},        {" 16.9", true, "is not a whole number"},
        {" 0x10", true, "is not a whole number"},       {" ", true, "is not a whole number"},
        {" 3000000000", true, "is out of range"},       {" 1e400", false, "is out of range"},
        {" nan", false, "is not a finite number"},      {" -inf", false, "is not a finite number"},
        {" Infinity", false, "is not a finite number"}, {" 1,5", false, "is not a number"},
        {" 0.7abc", false, "is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        int i = 7;
        double d = 7;
        EXPECT_FALSE(c.integer ? ini_convert(c.text, i, why) : ini_convert(c.text, d, why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(i, 7);
        EXPECT_EQ(d, 7);
    }
}

TEST(IniLoad, UnreadableFileSaysWhyAndAMissingOneIsEmpty) {
    test_support::Scratch_dir dir;
    Ini_file missing = ini_load("./ini.txt");
    EXPECT_TRUE(missing.readable);
    EXPECT_TRUE(missing.entries.empty());
    ASSERT_EQ(mkdir("ini.txt", 0755), 0);
    const Ini_file folder = ini_load("./ini.txt");
    EXPECT_FALSE(folder.readable);
    EXPECT_EQ(folder.problem, "it is a folder, not a file");
    ASSERT_EQ(rmdir("ini.txt"), 0);
    if (geteuid() != 0) {  // root reads whatever the permissions say
        dir.write_ini("nx0 16\n");
        ASSERT_EQ(chmod("ini.txt", 0), 0);
        const Ini_file locked = ini_load("./ini.txt");
        EXPECT_FALSE(locked.readable);
        EXPECT_EQ(locked.problem, "Permission denied");
    }
}

TEST(IniQuoted, LongAndControlTextStaysOneShortLine) {
    EXPECT_EQ(ini_quoted(" a\"b\\c\r\x01"), " a\\\"b\\\\c\\x0d\\x01");
    const std::string huge(10 << 20, 'x');
    EXPECT_EQ(ini_quoted(huge), std::string(60, 'x') + "...");
    EXPECT_EQ(ini_quoted(std::string(60, 'y')), std::string(60, 'y'));
}

TEST(IniNearKeys, OneOrTwoEditsAwayAndNeverForComments) {
    const std::vector<std::string> keys = {"nx0", "ny0", "nt", "volume_every", "frame_every"};
    const struct {
        const char* word;
        std::vector<std::string> near;
    } cases[] = {
        {"volume_evry", {"volume_every"}},
        {"volme_evry", {"volume_every"}},
        {"Nx0", {"nx0"}},
        {"nx1", {"nx0"}},
        {"n0", {"nx0", "ny0", "nt"}},
        {"nt", {}},  // a key itself
        {"ab", {}},  // two edits from nt, too many for a short key
        {"#", {}},
        {"#nx0", {}},
        {"//", {}},
        {"vol", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ini_near_keys(c.word, keys), c.near);
    }
}

}  // namespace
