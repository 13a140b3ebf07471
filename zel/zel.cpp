/*
 * Builds the object tree through constructors and walks it for the broadcasts. Each group stays
 * current until zel_end(), so that call must come before its siblings are built. The lists have no
 * lock: finish building before another thread broadcasts.
 */
#include "zel/zel.hpp"

namespace zel {

Group* Group::current_ = nullptr;
bool visible_v = true;

// A local static exists from the first call, so objects constructed during static initialization
// can register too.
std::list<Widget*>& group_list() {
    static std::list<Widget*> list;
    return list;
}

std::list<Window*>& window_list() {
    static std::list<Window*> list;
    return list;
}

Widget::Widget() : parent_(Group::current_), update_asked_(false) {
    if (parent_)
        parent_->children_.push_back(this);
    else
        group_list().push_back(this);
    update_asked_ = true;
}

void Widget::update() {
    update_asked_ = false;
}
void Widget::ask_update() {
    update_asked_ = true;
}
void Widget::set_value() {}
Widget::~Widget() = default;

Group::Group() {
    current_ = this;
}

void Group::update() {
    // Cleared before the walk, so a request arriving during it stays marked for the next update().
    update_asked_ = false;
    for (Widget* w : children_) w->update();
}

void Group::ask_update() {
    update_asked_ = true;
    for (Widget* w : children_) w->ask_update();
}

void Group::set_value() {
    for (Widget* w : children_) w->set_value();
}

Group::~Group() = default;

void Group::add(Widget* w) {
    children_.push_back(w);
}
void Group::zel_begin() {
    current_ = this;
}
void Group::zel_end() {
    current_ = parent_;
}

Window::Window() {
    // Tests parent_ because current_ is already this window, set by Group().
    if (!parent_) window_list().push_back(this);
}

Window::~Window() = default;
void Window::show() {}
void Window::hide() {}
const char* Window::label() const {
    return nullptr;
}

void update() {
    for (Widget* w : group_list()) w->update();
}

void ask_update() {
    for (Widget* w : group_list()) w->ask_update();
}

void set_value() {
    for (Widget* w : group_list()) w->set_value();
}

}  // namespace zel
