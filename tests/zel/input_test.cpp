// The bound input field: what it shows, what it takes back and what it
// refuses, and when it refreshes.
#include "zel/input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/zel/kept.hpp"
#include "zel/start.hpp"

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

// Six significant digits are shown; the text as shown is no edit, so the
// variable keeps every digit (and a value just above a rule's bound is not
// refused for being shown at it). The same text typed in is taken as typed.
TEST(Input, UneditedTextKeepsTheVariableWhole) {
    struct Case {
        double value;
        const char* shown;
        double typed;  // the shown text read as typed text
    } cases[] = {
        {1234567, "1.23457e+06", 1234570},
        {0.123456789, "0.123457", 0.123457},
        {0.5000001, "0.5", 0.5},
        {1e-05, "1e-05", 1e-05},
        {256, "256", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        double v = c.value;
        zel::Input<double> field(0, 0, 100, 30, "v", v);
        field.rule([](double x) { return x > 0.5; }, "v must be above 0.5");
        EXPECT_STREQ(field.value(), c.shown);
        field.set_value();
        EXPECT_EQ(v, c.value);
        EXPECT_FALSE(field.refused());
        field.set_value();  // reached twice: the same result
        EXPECT_EQ(v, c.value);

        std::string why;
        double typed = 0;
        ASSERT_TRUE(zel::read_field_text(c.shown, typed, why));
        EXPECT_DOUBLE_EQ(typed, c.typed);
    }
}

TEST(Input, ReadsOnlyAWholeNumberOfItsType) {
    const struct {
        const char* text;
        const char* why;  // empty: read
        double value;
    } doubles[] = {
        {"0.7", "", 0.7},
        {" 0.7 ", "", 0.7},
        {"\t-3e2\n", "", -300},
        {"+0.5", "", 0.5},
        {"1e-05", "", 1e-05},
        {"0,7", "is not a number", 0},
        {"abc", "is not a number", 0},
        {"256 cells", "is not a number", 0},
        {"0x10", "is not a number", 0},
        {"", "is not a number", 0},
        {"   ", "is not a number", 0},
        {"+-1", "is not a number", 0},
        {"nan", "is not a finite number", 0},
        {"1e400", "is out of range", 0},
        {"-1e400", "is out of range", 0},
        {"inf", "is not a finite number", 0},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.text);
        double value = 42;
        std::string why;
        EXPECT_EQ(zel::read_field_text(c.text, value, why), !*c.why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(value, *c.why ? 42 : c.value);
    }
    const struct {
        const char* text;
        const char* why;
        int value;
    } ints[] = {
        {"12", "", 12},
        {"  12 ", "", 12},
        {"-3", "", -3},
        {"+7", "", 7},
        {"3.7", "is not a whole number", 0},
        {"1e9", "is not a whole number", 0},
        {"12 steps", "is not a whole number", 0},
        {"99999999999", "is out of range", 0},
        {"x", "is not a whole number", 0},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.text);
        int value = 42;
        std::string why;
        EXPECT_EQ(zel::read_field_text(c.text, value, why), !*c.why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(value, *c.why ? 42 : c.value);
    }
}

void runs_until_stopped() {
    while (!zel::ask_stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool above_0(double v) {
    return v > 0;
}

// Text typed into a temperature field, then a start as Enter gives it: a
// refused text keeps the variable, marks the field and leaves the run
// stopped; the next good text is taken, clears the mark and starts the run.
TEST(Input, RefusedTextKeepsTheValueMarksTheFieldAndRefusesTheStart) {
    static double temperature = 0.8;
    auto* field = test_support::kept<zel::Input<double>>(0, 0, 100, 30, "T = ", temperature);
    field->rule(above_0, "T must be above 0");
    const Fl_Color normal = field->color();
    zel::set_work(runs_until_stopped);
    const struct {
        const char* text;
        double value;         // the variable afterwards
        const char* tooltip;  // null: taken, no mark
    } cases[] = {
        {"0,7", 0.8, "\"0,7\" is not a number; T must be above 0"},
        {"0.7", 0.7, nullptr},
        {"abc", 0.7, "\"abc\" is not a number; T must be above 0"},
        {"-1", 0.7, "\"-1\" is refused: T must be above 0"},
        {"0", 0.7, "\"0\" is refused: T must be above 0"},
        {"1e400", 0.7, "\"1e400\" is out of range; T must be above 0"},
        {" 0.9 ", 0.9, nullptr},
        {" 0,7 ", 0.9, "\"0,7\" is not a number; T must be above 0"},
        {"", 0.9, "\"\" is not a number; T must be above 0"},
        {"1e-3", 0.001, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        field->Fl_Input_::value(c.text);
        zel::start();
        const bool taken = c.tooltip == nullptr;
        EXPECT_EQ(zel::calc, taken) << "the run starts only on a taken text";
        EXPECT_EQ(temperature, c.value);
        EXPECT_EQ(field->refused(), !taken);
        EXPECT_EQ(field->color(), taken ? normal : zel::refused_colour);
        if (taken) {
            EXPECT_EQ(field->tooltip(), nullptr);
        } else {
            EXPECT_STREQ(field->tooltip(), c.tooltip);
        }
        EXPECT_STREQ(field->value(), c.text) << "the text itself is left alone";
        zel::stop();
        EXPECT_FALSE(zel::calc);
    }

    // A refresh from the variable puts a good text back and clears the mark.
    field->Fl_Input_::value("abc");
    zel::start();
    ASSERT_TRUE(field->refused());
    field->ask_update();
    field->update();
    EXPECT_STREQ(field->value(), "0.001");
    EXPECT_FALSE(field->refused());
    EXPECT_EQ(field->color(), normal);
}

}  // namespace
