// A one-line text field bound to a program variable of type T (double or
// int). The update() broadcast shows the variable's value when an update was
// asked; the set_value() broadcast (from start()) reads the text back into
// the variable. A click into the field stops the run; Enter in it starts
// the run again, with every field's text taken.
//
// GUI thread only. The worker may write the bound variable while the field
// shows it, so the field reads and writes it through load_shared() and
// store_shared().
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Input.H>

#include <sstream>
#include <string>

#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

namespace zel {

template <class T>
class Input : public Widget, public Fl_Input {
  public:
    // The caller keeps `label` alive. The field shows the value at once.
    Input(int x, int y, int w, int h, const char* label, T& variable)
        : Widget(), Fl_Input(x, y, w, h, label), bound_(&variable) {
        update_asked_ = true;
        update();
    }
    ~Input() override = default;

    // Shows the value as a default-formatted stream writes it: six
    // significant digits for a double, plain decimal for an int.
    void update() override {
        if (!update_asked_) return;
        update_asked_ = false;
        std::ostringstream text;
        text << load_shared(*bound_);
        Fl_Input_::value(text.str().c_str());
    }

    // Reads the text with the standard formatted extraction: leading blanks
    // skipped, trailing text left unread, the outcome not examined (a failed
    // extraction stores 0, as the stream sets it).
    void set_value() override {
        std::istringstream text{std::string(Fl_Input_::value())};
        T value = load_shared(*bound_);
        text >> value;
        store_shared(*bound_, value);
    }

    // A press stops the run; Enter (the main key, not the keypad's) starts
    // it. Both before the field's own handling.
    int handle(int event) override {
        if (event == FL_PUSH) stop();
        if ((event == FL_PUSH || event == FL_KEYBOARD) && Fl::event_key() == FL_Enter) start();
        return Fl_Input::handle(event);
    }

    T* bound_;  // not owned, never null
};

}  // namespace zel
