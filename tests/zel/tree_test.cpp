// The framework's object tree: membership at construction, the three
// broadcasts' order, and objects reachable twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/zel/kept.hpp"
#include "zel/zel.hpp"

namespace {

// Every visit of every broadcast, in order, as "u:name" (an update that
// found the flag set), "s:name" (set_value) or "a:name" (ask_update).
std::vector<std::string> visits;

// A leaf that behaves like the framework's fields: acts in update() only
// when flagged, clearing the flag first.
class Leaf : public zel::Widget {
  public:
    explicit Leaf(std::string name) : name_(std::move(name)) {}
    void update() override {
        if (!update_asked_) return;
        update_asked_ = false;
        visits.push_back("u:" + name_);
    }
    void ask_update() override {
        Widget::ask_update();
        visits.push_back("a:" + name_);
    }
    void set_value() override { visits.push_back("s:" + name_); }

  private:
    std::string name_;
};

// A top-level window in the framework's construction pattern: its members
// are built inside it, then it ends its grouping.
class Test_window : public zel::Window {
  public:
    Test_window() {
        a = test_support::kept<Leaf>("a");
        b = test_support::kept<Leaf>("b");
        zel_end();
    }
    Leaf* a;
    Leaf* b;
};

bool contains(const auto& list, const void* p) {
    return std::find(list.begin(), list.end(), p) != list.end();
}

void clear_all_flags() {
    zel::update();
    visits.clear();
}

}  // namespace

// Every framework object is kept to the end of the process (kept.hpp).

TEST(Tree, BroadcastsWithNoObjectDoNothing) {
    ASSERT_TRUE(zel::group_list().empty());
    zel::update();
    zel::ask_update();
    zel::set_value();
    EXPECT_TRUE(zel::group_list().empty());
    EXPECT_TRUE(zel::window_list().empty());
}

TEST(Tree, MembershipIsDecidedAtConstruction) {
    auto* loose = test_support::kept<Leaf>("loose");
    EXPECT_EQ(loose->parent_, nullptr);
    EXPECT_TRUE(loose->update_asked_);

    auto* win = test_support::kept<Test_window>();
    EXPECT_EQ(zel::Group::current_, nullptr);  // zel_end() of a top-level window
    EXPECT_EQ(win->parent_, nullptr);
    EXPECT_EQ(win->children_, (std::list<zel::Widget*>{win->a, win->b}));
    EXPECT_EQ(win->a->parent_, win);
    EXPECT_EQ(zel::group_list(), (std::list<zel::Widget*>{loose, win}));
    EXPECT_EQ(zel::window_list(), (std::list<zel::Window*>{win}));

    // A window built while a group is current is a member, not top-level,
    // and its own members still join it.
    auto* outer = test_support::kept<zel::Group>();
    EXPECT_EQ(zel::Group::current_, outer);
    auto* inner = test_support::kept<Test_window>();
    EXPECT_EQ(inner->parent_, outer);
    EXPECT_EQ(zel::Group::current_, outer);  // inner's zel_end() restored outer
    EXPECT_EQ(inner->a->parent_, inner);
    EXPECT_EQ(outer->children_, (std::list<zel::Widget*>{inner}));
    EXPECT_FALSE(contains(zel::window_list(), inner));
    EXPECT_FALSE(contains(zel::group_list(), inner));
    outer->zel_end();
    EXPECT_EQ(zel::Group::current_, nullptr);

    // zel_begin() makes an existing group current again.
    win->zel_begin();
    auto* late = test_support::kept<Leaf>("late");
    win->zel_end();
    EXPECT_EQ(late->parent_, win);
    EXPECT_EQ(win->children_.back(), late);
}

TEST(Tree, BroadcastsGoDepthFirstInJoiningOrder) {
    auto* first = test_support::kept<Leaf>("1");
    auto* group = test_support::kept<zel::Group>();
    test_support::kept<Leaf>("2");
    auto* sub = test_support::kept<zel::Group>();
    test_support::kept<Leaf>("3");
    sub->zel_end();
    test_support::kept<Leaf>("4");
    group->zel_end();
    test_support::kept<Leaf>("5");
    (void)first;

    const std::vector<std::string> order = {"1", "2", "3", "4", "5"};
    auto expect = [&](const char* kind) {
        std::vector<std::string> want;
        for (const auto& n : order) want.push_back(kind + n);
        EXPECT_EQ(visits, want);
        visits.clear();
    };
    zel::update();  // everything is flagged at construction
    expect("u:");
    zel::update();  // nothing is flagged any more
    EXPECT_TRUE(visits.empty());
    zel::ask_update();
    expect("a:");
    zel::set_value();
    expect("s:");
    zel::update();
    expect("u:");
}

TEST(Tree, UpdateReachesAFlaggedLeafUnderUnflaggedGroups) {
    auto* group = test_support::kept<zel::Group>();
    auto* sub = test_support::kept<zel::Group>();
    auto* leaf = test_support::kept<Leaf>("x");
    sub->zel_end();
    group->zel_end();
    clear_all_flags();
    leaf->update_asked_ = true;
    EXPECT_FALSE(group->update_asked_);
    EXPECT_FALSE(sub->update_asked_);
    zel::update();
    EXPECT_EQ(visits, (std::vector<std::string>{"u:x"}));
    EXPECT_FALSE(leaf->update_asked_);
}

TEST(Tree, ObjectsReachedTwiceActOnceAndAskUpdateFlagsEverything) {
    auto* win = test_support::kept<Test_window>();
    auto* field = test_support::kept<Leaf>("field");  // top-level, as the program's fields
    win->add(field);                                  // and attached to the window as well
    win->add(win->a);                                 // a second time into its own group
    EXPECT_EQ(field->parent_, nullptr);
    EXPECT_TRUE(contains(zel::group_list(), field));
    EXPECT_EQ(win->children_, (std::list<zel::Widget*>{win->a, win->b, field, win->a}));

    zel::update();
    // Each flagged leaf acts once; the second visit finds its flag cleared.
    EXPECT_EQ(visits, (std::vector<std::string>{"u:a", "u:b", "u:field"}));
    visits.clear();

    zel::ask_update();
    EXPECT_TRUE(win->update_asked_);
    EXPECT_TRUE(win->a->update_asked_);
    EXPECT_TRUE(win->b->update_asked_);
    EXPECT_TRUE(field->update_asked_);
    visits.clear();
    zel::update();
    EXPECT_EQ(visits, (std::vector<std::string>{"u:a", "u:b", "u:field"}));
    EXPECT_FALSE(win->update_asked_);
    visits.clear();

    zel::set_value();  // reads twice, stores the same
    EXPECT_EQ(visits, (std::vector<std::string>{"s:a", "s:b", "s:field", "s:a", "s:field"}));
}
