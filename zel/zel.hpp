// The framework's own object tree, kept beside FLTK's widget tree, and the
// three broadcasts that walk it: ask_update() (mark everything stale; the
// one broadcast the worker thread may call), update() (refresh what is
// marked, GUI thread only) and set_value() (read the typed field texts back
// into their variables, GUI thread only, while no worker runs).
//
// Membership is fixed at construction by Group::current_, independently of
// FLTK's begin()/end(): a new object joins the current framework group, or
// group_list() when there is none. Objects are never unregistered, so they
// must outlive every broadcast (the program allocates them once and keeps
// them to the end).
#pragma once

#include <atomic>
#include <list>

namespace zel {

class Group;

// Root of every framework class.
class Widget {
  public:
    // Joins Group::current_ (parent_ = that group, appended to its
    // children_), or group_list() when no group is current; then flags
    // itself, so that the first update() refreshes it.
    Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    virtual void update();      // clears update_asked_
    virtual void ask_update();  // sets update_asked_
    virtual void set_value();   // nothing
    virtual ~Widget();          // nothing: stays registered

    Group* parent_;  // current group at construction; null when top-level
    // Set by ask_update() on the worker thread, tested and cleared by
    // update() on the GUI thread.
    std::atomic<bool> update_asked_;
};

// A framework container. Its members are the objects constructed while it
// is current, plus those appended with add(); it owns none of them.
class Group : public Widget {
  public:
    // Joins the previously current group (as Widget()), then becomes the
    // current group itself, with no children yet.
    Group();

    void update() override;      // clears own flag, then update() on each child
    void ask_update() override;  // sets own flag, then ask_update() on each child
    void set_value() override;   // set_value() on each child; own flag untouched
    ~Group() override;           // frees its list nodes, not its members

    // Appends w to children_ and changes nothing else (not w's parent_, not
    // the group w already belongs to, not group_list()). Appending an object
    // twice makes broadcasts reach it twice, which leaves no visible trace.
    void add(Widget* w);
    void zel_begin();  // Group::current_ = this
    void zel_end();    // Group::current_ = parent_ (null for a top-level group)

    std::list<Widget*> children_;  // members in joining order
    static Group* current_;        // group that new objects join; null at start
};

// Base of the framework's windows. Each concrete window derives from Window
// first and from Fl_Window second, and overrides show(), hide() and label()
// to forward them to its FLTK side. A Window built while no framework group
// is current is top-level and also enters window_list().
class Window : public Group {
  public:
    Window();
    ~Window() override;

    virtual void show();                // nothing here
    virtual void hide();                // nothing here
    virtual const char* label() const;  // null here; the window title in concrete windows
};

// The three broadcasts: the member operation of the same name on every
// element of group_list(), front to back (depth first, in joining order at
// every level). With no framework object they do nothing.
void update();
void ask_update();
void set_value();

// Every top-level framework object, in construction order (created on first
// use, destroyed at exit, freeing only its own nodes).
std::list<Widget*>& group_list();
// Every top-level framework window, in construction order.
std::list<Window*>& window_list();

// While true, top-level framework windows show themselves at the end of
// their constructors. GUI thread only.
extern bool visible_v;

}  // namespace zel
