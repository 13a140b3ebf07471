// The program's view keys: every word of the key `view` selects its view,
// the default is the live composite, and a bad value of either key ends the
// process with status 2 and a line naming the key, the text and the rule.
#include "app/view_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/globals.hpp"
#include "app/render.hpp"
#include "tests/support/scratch_dir.hpp"

TEST(ViewKeys, EveryWordSelectsItsViewAndTheDefaultIsTheLiveComposite) {
    const struct {
        const char* ini;
        void (*view)();
        int phase;
    } cases[] = {
        {"", fdrawRxz3all, 0},
        {"view liquid\n", fdrawRxz3all, 0},
        {"view liquid_xz\nphase_window 1\n", fdrawRxz3, 1},
        {"view liquid_xy\n", fdrawRxy3, 0},
        {"view slice_xz  more words\n", fdrawRxz, 0},
        {"view slice_xy\nphase_window 0\n", fdrawRxy, 0},
        {"view slice_xy_half\n", fdrawRxy0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        test_support::Scratch_dir dir;
        dir.write_ini(c.ini);
        configure_views();
        EXPECT_EQ(main_view->draw, c.view);
        EXPECT_EQ(phase_window, c.phase);
    }
}

TEST(ViewKeys, BadValuesStopWithStatusTwoNamingTheChoices) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* ini;
        const char* message;
    } cases[] = {
        {"view slices\n",
         "view = \"slices\" \\(from the text \" slices\"\\): view must be one of liquid, "
         "liquid_xz, liquid_xy, slice_xz, slice_xy, slice_xy_half"},
        {"view\n\n", "view = \"\" \\(from the text \"\"\\): view must be one of"},
        {"view Liquid\n", "view = \"Liquid\""},
        {"phase_window 2\n", "phase_window = 2 \\(from the text \" 2\"\\): phase_window must be 0"},
        {"phase_window yes\n", "phase_window \\(from the text \" yes\"\\): phase_window is not"},
        {"phase_window 1.5\n", "phase_window \\(from the text \" 1.5\"\\): phase_window is not"},
        {"phase_window -1\n", "phase_window = -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        test_support::Scratch_dir dir;
        dir.write_ini(c.ini);
        EXPECT_EXIT(configure_views(), testing::ExitedWithCode(2),
                    std::string("^kovrat-flow: \\./ini\\.txt: ") + c.message);
    }
}
