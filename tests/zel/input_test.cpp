// The bound input field: what it shows, what it reads back, and when it
// refreshes.
#include "zel/input.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Input, ShowsValueAtConstructionAndOnlyWhenAsked) {
    double v = 256;
    zel::Input<double> field(0, 0, 100, 30, "v", v);
    EXPECT_STREQ(field.value(), "256");

    v = 0.5;
    field.update();  // not flagged: keeps the old text
    EXPECT_STREQ(field.value(), "256");
    field.ask_update();
    field.update();
    EXPECT_STREQ(field.value(), "0.5");
    EXPECT_FALSE(field.update_asked_);
}

TEST(Input, DoubleTextRoundTripKeepsSixSignificantDigits) {
    struct Case {
        double value;
        const char* shown;
        double after;
    } cases[] = {
        {1234567, "1.23457e+06", 1234570},
        {0.123456789, "0.123457", 0.123457},
        {1e-05, "1e-05", 1e-05},
        {256, "256", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        double v = c.value;
        zel::Input<double> field(0, 0, 100, 30, "v", v);
        EXPECT_STREQ(field.value(), c.shown);
        field.set_value();
        EXPECT_DOUBLE_EQ(v, c.after);
        field.set_value();  // reached twice: the same result
        EXPECT_DOUBLE_EQ(v, c.after);
    }
}

TEST(Input, ReadsLeadingNumberOfTypedText) {
    double d = 0;
    zel::Input<double> dfield(0, 0, 100, 30, "d", d);
    for (auto [text, expected] : {std::pair{"256 cells", 256.0}, std::pair{"   42.5", 42.5},
                                  std::pair{"\t-3e2x", -300.0}}) {
        SCOPED_TRACE(text);
        dfield.Fl_Input_::value(text);
        dfield.set_value();
        EXPECT_DOUBLE_EQ(d, expected);
        EXPECT_STREQ(dfield.value(), text);  // the text itself is left alone
    }

    int n = 7;
    zel::Input<int> ifield(0, 0, 100, 30, "n", n);
    EXPECT_STREQ(ifield.value(), "7");
    ifield.set_value();
    EXPECT_EQ(n, 7);
    ifield.Fl_Input_::value("3.7");
    ifield.set_value();
    EXPECT_EQ(n, 3);
    ifield.Fl_Input_::value("  12 steps");
    ifield.set_value();
    EXPECT_EQ(n, 12);
}

}  // namespace
