// The manager window's "View" list and priority choice, the table's row
// cursor and the main window's layout (built hidden: no display needed).
#include <FL/Fl_Group.H>
#include <FL/Fl_Round_Button.H>
#include <gtest/gtest.h>

#include <string>

#include "zel/manager.hpp"
#include "zel/start.hpp"
#include "zel/table.hpp"
#include "zel/zel_window.hpp"

namespace {

// Framework windows stay registered for good, so the tests keep theirs in
// static storage, as the program keeps its main window: they outlive every
// later test of the same process and are destroyed at exit before the
// registries.
struct Hidden : ::testing::Test {
    // Runs before each test body, so the flag is down before any window is built: the sized Canvas
    // constructor shows itself at once while visible_v is set.
    void SetUp() override { zel::visible_v = false; }
};

TEST_F(Hidden, ViewListsEveryTopLevelWindowOnce) {
    static zel::Zel_window main_window(508, 712, "Kovrat-flow-D3Q19");
    static zel::Table untitled(0, 0, 250, 300, nullptr);
    // The count includes windows kept by earlier tests of the same process, so entries are
    // addressed from the end: n - 2 is main_window, n - 1 is untitled.
    const int n = int(zel::window_list().size());  // these two are the last
    zel::Manager m(300, 200, "ZEL manager");
    static zel::Table later("Later");  // built after the manager: not listed

    ASSERT_EQ(m.view_button.size(), n + 1);  // n entries and the terminator
    const Fl_Menu_Item* items = m.view_button.menu();
    // An entry is the window's position in the list, a space, its title and a newline; with n = 2
    // this is "0 Kovrat-flow-D3Q19\n".
    const std::string main_entry = std::to_string(n - 2) + " Kovrat-flow-D3Q19\n";
    EXPECT_EQ(items[n - 2].label(), main_entry);
    // User data is a bare void*, and a window with several bases has an address for each, so the
    // comparison must use the zel::Window one.
    EXPECT_EQ(items[n - 2].user_data(), static_cast<zel::Window*>(&main_window));
    EXPECT_EQ(items[n - 2].callback(), &zel::sh_callback);
    EXPECT_EQ(items[n - 2].shortcut(), 0);
    // Without a title only the number and the space remain, with no newline after them.
    EXPECT_EQ(items[n - 1].label(), std::to_string(n - 1) + " ");
    EXPECT_EQ(items[n - 1].user_data(), static_cast<zel::Window*>(&untitled));
    // The main window's canvas and table are its members, not top-level.
    EXPECT_EQ(main_window.canvas.zel::Widget::parent_, &main_window);
    // FLTK's widget class has a parent_ of its own, so the qualifier is needed to name the
    // framework's.
    EXPECT_EQ(main_window.table.zel::Widget::parent_, &main_window);
}

TEST_F(Hidden, PriorityButtonsPublishTheirValue) {
    zel::Manager m(300, 200, "ZEL manager");
    // The button group is found by elimination: as_group() is null for plain widgets, and the menu
    // and the View button are ruled out by address.
    Fl_Group* group = nullptr;
    for (int i = 0; i < m.children(); ++i) {
        if (m.child(i)->as_group() && m.child(i) != &m.menu && m.child(i) != &m.view_button)
            group = m.child(i)->as_group();
    }
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->children(), 3);
    EXPECT_EQ(group->box(), FL_THIN_UP_FRAME);
    auto* hour = static_cast<Fl_Round_Button*>(group->child(0));
    auto* week = static_cast<Fl_Round_Button*>(group->child(2));
    EXPECT_STREQ(week->label(), "week");
    // No button is pressed at first, although priority_value already holds 8, the value "hour"
    // publishes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<Fl_Button*>(group->child(i))->value(), 0);
    EXPECT_EQ(zel::priority_value, 8);

    // do_callback() runs the callback without a click, so this checks the published value and not
    // the button's own state.
    week->do_callback();
    EXPECT_EQ(zel::priority_value, 19);
    EXPECT_TRUE(zel::priority_changed);
    // Lowered by hand so that the next press has to raise it again. That press also returns
    // priority_value to 8, which the check above needs if the test is repeated in one process.
    zel::priority_changed = false;
    hour->do_callback();
    EXPECT_EQ(zel::priority_value, 8);
    EXPECT_TRUE(zel::priority_changed);
}

TEST_F(Hidden, ManagerMenuEntries) {
    zel::Manager m(300, 200, "ZEL manager");
    struct {
        const char* label;
        int shortcut;
    } expected[] = {{"&Start", FL_ALT + 's'}, {"S&top", FL_ALT + 't'}, {"Close", FL_ALT + 'c'}};
    // Three entries and the terminator, which is why the loop ends at 3.
    ASSERT_EQ(m.menu.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(m.menu.menu()[i].label(), expected[i].label);
        EXPECT_EQ(m.menu.menu()[i].shortcut(), expected[i].shortcut);
    }
    EXPECT_EQ(m.menu.menu()[2].callback(), &zel::close_all_callback);
}

TEST_F(Hidden, NewTableHasRowCursorFiveAndNoChildren) {
    static zel::Table t("Parameters");
    EXPECT_EQ(t.next_y, 5);
    EXPECT_EQ(t.children(), 0);
    EXPECT_TRUE(t.zel::Group::children_.empty());
    EXPECT_EQ(t.w(), 250);
    EXPECT_EQ(t.h(), 300);
    EXPECT_STREQ(t.label(), "Parameters");
    // Holds because a window is appended to the list as it is constructed, and t is the newest.
    EXPECT_EQ(zel::window_list().back(), &t);
    EXPECT_FALSE(t.shown());
    // The constructor closed its own group; otherwise the next window built would become a member
    // of this table.
    EXPECT_EQ(zel::Group::current_, nullptr);
}

TEST_F(Hidden, MainWindowLayout) {
    static zel::Zel_window win(508, 712, "Kovrat-flow-D3Q19");
    auto geometry = [](const Fl_Widget& w) {
        return std::to_string(w.x()) + "," + std::to_string(w.y()) + " " + std::to_string(w.w()) +
               "x" + std::to_string(w.h());
    };
    // The menu takes 30 rows and the rest starts at 31, so the height left is 712 - 31 = 681. The
    // table is 250 wide and starts at 508 - 250 = 258; the canvas is 259 wide, sharing one column
    // with it.
    EXPECT_EQ(geometry(win.menu), "0,0 508x30");
    EXPECT_EQ(geometry(win.canvas), "0,31 259x681");
    EXPECT_EQ(geometry(win.canvas.surface), "0,0 259x651");
    EXPECT_EQ(geometry(win.canvas.strip), "0,651 259x30");
    EXPECT_EQ(geometry(win.table), "258,31 250x681");
    EXPECT_EQ(win.resizable(), static_cast<Fl_Widget*>(&win.canvas));
    EXPECT_STREQ(win.canvas.label(), "Canvas");
    EXPECT_EQ(win.table.label(), nullptr);
    EXPECT_EQ(zel::Group::current_, nullptr);
    // Two entries and the terminator; set_new_mode() below adds entries 2 and 3.
    ASSERT_EQ(win.menu.size(), 3);
    EXPECT_EQ(win.menu.menu()[0].shortcut(), FL_ALT + 's');
    EXPECT_EQ(win.menu.menu()[1].shortcut(), FL_ALT + 't');

    // Continue and Suspend share Alt+P; the first entry takes the shortcut.
    win.set_new_mode();
    // Raised first so that Continue has something to clear; Suspend then raises it again, and the
    // last line lowers it because later tests share the flag.
    zel::suspend_flag = true;
    EXPECT_STREQ(win.menu.menu()[2].label(), "Continue");
    EXPECT_EQ(win.menu.menu()[2].shortcut(), FL_ALT + 'p');
    EXPECT_EQ(win.menu.menu()[3].shortcut(), FL_ALT + 'p');
    win.menu.menu()[2].do_callback(&win.menu);
    EXPECT_FALSE(zel::suspend_flag);
    win.menu.menu()[3].do_callback(&win.menu);
    EXPECT_TRUE(zel::suspend_flag);
    zel::suspend_flag = false;

    // The title-only constructor uses 600x400, and the same sums give 600 - 249 = 351 and 400 - 31
    // = 369.
    static zel::Zel_window small("Small");
    EXPECT_EQ(geometry(small), "0,0 600x400");
    EXPECT_EQ(geometry(small.canvas), "0,31 351x369");
    EXPECT_EQ(small.canvas.label(), nullptr);
    EXPECT_EQ(geometry(small.table), "350,31 250x369");
}

TEST_F(Hidden, CanvasSurfaceMenuAndSizes) {
    // The default canvas is 500x500: the strip takes the bottom 30 rows and leaves 470 to the
    // surface.
    static zel::Canvas c("Alone");
    EXPECT_EQ(c.surface.w(), 500);
    EXPECT_EQ(c.surface.h(), 470);
    EXPECT_EQ(c.strip.y(), 470);
    EXPECT_EQ(c.strip.h(), 30);
    EXPECT_EQ(c.surface.readout, &c.strip);
    EXPECT_EQ(c.surface.color(), FL_BLACK);
    EXPECT_EQ(c.surface.zel::Widget::parent_, &c);
    const Fl_Menu_Item* items = c.surface.popup.menu();
    ASSERT_EQ(c.surface.popup.size(), 4);
    EXPECT_STREQ(items[0].label(), "Print &tiff ...");
    EXPECT_EQ(items[0].shortcut(), FL_ALT + 't');
    // Must be the Fl_Window address, since the print callback casts the void* back to that type.
    EXPECT_EQ(items[0].user_data(), static_cast<Fl_Window*>(&c.surface));
    EXPECT_STREQ(items[1].label(), "Print tiff &deflate ...");
    EXPECT_EQ(items[1].shortcut(), FL_ALT + 'd');
    EXPECT_STREQ(items[2].label(), "&Manager");
    EXPECT_EQ(items[2].shortcut(), FL_ALT + 'w');
    EXPECT_EQ(c.surface.popup.type(), Fl_Menu_Button::POPUP3);
}

}  // namespace
