// configure(): the keys, their defaults, the derived values and the
// validation that ends the program with status 2.
#include "core/globals.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.hpp"

namespace {

TEST(Configure, DefaultsWithoutAFile) {
    test_support::Scratch_dir dir;
    testing::internal::CaptureStderr();
    configure();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // silently
    EXPECT_EQ(nx0, 256);
    EXPECT_EQ(ny0, 256);
    EXPECT_EQ(nz0, 256);
    EXPECT_EQ(nx, 258);
    EXPECT_EQ(ny, 258);
    EXPECT_EQ(nz, 258);
    EXPECT_EQ(nt, 50);
    EXPECT_EQ(CPU_MHz, 2930);
    EXPECT_EQ(tau, 1.0);
    EXPECT_EQ(tauinv, 1.0);
    EXPECT_EQ(rofon, 1.0);
    EXPECT_EQ(nxtabl, 256.0);
    EXPECT_EQ(nztabl, 256.0);
    EXPECT_EQ(nttabl, 50.0);
    EXPECT_EQ(smx, 259.0);
    EXPECT_EQ(smz, 259.0);
    EXPECT_EQ(volume_every, 0);
    EXPECT_EQ(volume_prefix, "ro");
    EXPECT_EQ(frame_every, 0);
    EXPECT_EQ(frame_prefix, "frame");
    EXPECT_EQ(Tem, 0.8);
    EXPECT_EQ(roZh, 1.9327);
    EXPECT_STREQ(fnameini, "./ini.txt");
}

TEST(Configure, DerivedValuesFollowTheFile) {
    test_support::Scratch_dir dir;
    dir.write_ini("nx0 64\n");
    configure();
    EXPECT_EQ(nx, 66);
    EXPECT_EQ(nxtabl, 64.0);
    EXPECT_EQ(smx, 67.0);
    EXPECT_EQ(ny, 258);

    // A second call reads the file afresh and derives everything again.
    std::filesystem::create_directory("out");
    dir.write_ini(
        "nx0 10\nny0 20\nnz0 30\nnt 7\nCPU_MHz 3400\ntau 0.8\nrofon 0.3\n"
        "volume_every 100\nvolume_prefix out/vol\nframe_every 5\nframe_prefix pic\n");
    configure();
    EXPECT_EQ(nx, 12);
    EXPECT_EQ(ny, 22);
    EXPECT_EQ(nz, 32);
    EXPECT_EQ(nt, 7);
    EXPECT_EQ(CPU_MHz, 3400);
    EXPECT_EQ(tau, 0.8);
    EXPECT_EQ(tauinv, 1.0 / 0.8);
    EXPECT_EQ(rofon, 0.3);
    EXPECT_EQ(nytabl, 20.0);
    EXPECT_EQ(nztabl, 30.0);
    EXPECT_EQ(nttabl, 7.0);
    EXPECT_EQ(smy, 23.0);
    EXPECT_EQ(smz, 33.0);
    EXPECT_EQ(volume_every, 100);
    EXPECT_EQ(volume_prefix, "out/vol");
    EXPECT_EQ(frame_every, 5);
    EXPECT_EQ(frame_prefix, "pic");
}

// The largest sizes that pass: both element counts just below 2^31.
TEST(Configure, SizesJustBelowTheLimits) {
    test_support::Scratch_dir dir;
    dir.write_ini("nx0 2048\nny0 2048\nnz0 255\n");  // 2048·2048·255·2 < 2^31
    configure();
    EXPECT_EQ(nz, 257);
    dir.write_ini("nx0 1\nny0 1\nnz0 238609292\n");  // 3·3·238609294 < 2^31
    configure();
    EXPECT_EQ(nz, 238609294);
}

// Regex matching exactly `line` and a line feed.
std::string whole_line(const std::string& line) {
    std::string pattern = "^";
    for (const char c : line) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "\n$";
}

TEST(Configure, RejectsBadValuesWithStatus2) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"nx0 0\n", "nx0 = 0 (from the text \" 0\"): nx0 must be at least 1"},
        {"nx0 = 128\n", "nx0 = 0 (from the text \" = 128\"): nx0 must be at least 1"},
        {"ny0 -3\n", "ny0 = -3 (from the text \" -3\"): ny0 must be at least 1"},
        {"nz0\n", "nz0 = 0 (from the text \"\"): nz0 must be at least 1"},
        {"nx0 99999999999\nny0 1\nnz0 1\n",
         "nx0 = 2147483647 (from the text \" 99999999999\"), ny0 = 1 (from the text \" 1\"), "
         "nz0 = 1 (from the text \" 1\"): (nx0 + 2)*(ny0 + 2)*(nz0 + 2) must be below 2^31"},
        {"nx0 1\nny0 1\nnz0 238609293\n",
         "nx0 = 1 (from the text \" 1\"), ny0 = 1 (from the text \" 1\"), nz0 = 238609293 (from "
         "the text \" 238609293\"): (nx0 + 2)*(ny0 + 2)*(nz0 + 2) must be below 2^31"},
        {"nx0 2048\nny0 2048\n",
         "nx0 = 2048 (from the text \" 2048\"), ny0 = 2048 (from the text \" 2048\"), nz0 = 256 "
         "(the default): nx0*ny0*nz0*2 (two slabs) must be below 2^31"},
        {"nt 0\r\n", "nt = 0 (from the text \" 0\\x0d\"): nt must be at least 1"},
        {"CPU_MHz 0\n", "CPU_MHz = 0 (from the text \" 0\"): CPU_MHz must be at least 1"},
        {"tau 0.5\n",
         "tau = 0.5 (from the text \" 0.5\"): tau must be above 0.5 (the relaxation is unstable "
         "at or below it)"},
        {"tau 0\n",
         "tau = 0 (from the text \" 0\"): tau must be above 0.5 (the relaxation is unstable at or "
         "below it)"},
        {"rofon 3\n",
         "rofon = 3 (from the text \" 3\"): rofon must lie strictly between 0 and 3 (the equation "
         "of state is singular at 3)"},
        {"rofon 0\n",
         "rofon = 0 (from the text \" 0\"): rofon must lie strictly between 0 and 3 (the equation "
         "of state is singular at 3)"},
        {"volume_every -1\n",
         "volume_every = -1 (from the text \" -1\"): volume_every must be a whole number, 0 "
         "(off) or more"},
        {"volume_every = 100\n",
         "volume_every = 0 (from the text \" = 100\"): volume_every must be a whole number, 0 "
         "(off) or more"},
        {"frame_every -5\n",
         "frame_every = -5 (from the text \" -5\"): frame_every must be a whole number, 0 (off) "
         "or more"},
        {"frame_every\n",
         "frame_every = 0 (from the text \"\"): frame_every must be a whole number, 0 (off) or "
         "more"},
        {"volume_prefix \n",
         "volume_prefix = \"\" (from the text \" \"): volume_prefix must not be empty"},
        {"frame_prefix\n",
         "frame_prefix = \"\" (from the text \"\"): frame_prefix must not be empty"},
    };
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test_support::Scratch_dir dir;
        dir.write_ini(c.file);
        EXPECT_EXIT(configure(), testing::ExitedWithCode(2),
                    whole_line(std::string("kovrat-flow: ./ini.txt: ") + c.message));
    }
}

}  // namespace
