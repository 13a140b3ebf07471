// A one-line text field bound to a program variable of type T (double or
// int). The update() broadcast shows the variable's value when an update was
// asked; the set_value() broadcast (from start()) reads the text back into
// the variable, unless it is still the text update() wrote. A click into
// the field stops the run; Enter in it starts the run again, with every
// field's text taken.
//
// Only a whole number of the field's type is taken (blanks around it
// allowed), and only one that keeps the field's rule when it has one: any
// other text is refused. A refused field keeps its variable as it was,
// turns refused_colour with a tooltip that says what is wrong and names the
// rule, and refuses the start that read it (zel::refuse_start), so Enter
// does not start a run on it. The mark goes as soon as the field's text is
// taken or replaced by its variable's value.
//
// GUI thread only. The worker may write the bound variable while the field
// shows it, so the field reads and writes it through load_shared() and
// store_shared().
#pragma once

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Input.H>

#include <sstream>
#include <string>

#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

namespace zel {

// Background of a field whose text was refused.
inline const Fl_Color refused_colour = fl_rgb_color(255, 190, 190);

// Reads `text` as a number of the type by the rule of config/number.hpp,
// the one the keys of "./ini.txt" are read by: white space before and after
// it allowed, nothing else; at most one sign; the decimal point is always
// ".", whatever the locale. True with `value` set; otherwise false with
// `why` and `value` untouched: for an int anything but decimal digits "is
// not a whole number" ("3.7", "1e9", "0x10", "abc"); for a double "nan" and
// "inf" are "not a finite number", "1e400" "is out of range", any other
// text "is not a number".
bool read_field_text(const char* text, double& value, std::string& why);
bool read_field_text(const char* text, int& value, std::string& why);

template <class T>
class Input : public Widget, public Fl_Input {
  public:
    // The caller keeps `label` alive. The field shows the value at once.
    Input(int x, int y, int w, int h, const char* label, T& variable)
        : Widget(), Fl_Input(x, y, w, h, label), bound_(&variable), normal_colour_(color()) {
        update_asked_ = true;
        update();
    }
    ~Input() override = default;

    // The rule that a value typed into the field must keep, and the text
    // that names it in the tooltip ("T must be above 0"). Without one any
    // value of the type is taken.
    void rule(bool (*holds)(T), const std::string& text) {
        holds_ = holds;
        rule_text_ = text;
    }

    // Shows the value as a default-formatted stream writes it: six
    // significant digits for a double, plain decimal for an int.
    void update() override {
        if (!update_asked_) return;
        update_asked_ = false;
        std::ostringstream text;
        text << load_shared(*bound_);
        shown_ = text.str();
        Fl_Input_::value(shown_.c_str());
        mark(nullptr);
    }

    // Takes the text when it is a whole number of T that keeps the rule;
    // otherwise refuses it (see the top of this file). The text as update()
    // wrote it is no edit: the variable keeps its value, with every digit
    // that six significant ones do not show (t at 1234567 stays 1234567, a
    // tau of 0.5000001 shown as 0.5 is not refused).
    void set_value() override {
        const std::string text = Fl_Input_::value();
        if (text == shown_) {
            mark(nullptr);
            return;
        }
        T value{};
        std::string why;
        const bool number = read_field_text(text.c_str(), value, why);
        if (!number || (holds_ && !holds_(value))) {
            // Built by appending: GCC 12 warns falsely (-Wrestrict) about
            // a literal + std::string here.
            std::string tooltip(1, '"');
            tooltip += trimmed(text);
            tooltip += number ? "\" is refused: " : "\" " + why + (rule_text_.empty() ? "" : "; ");
            tooltip += rule_text_;
            refuse_start();
            mark(tooltip.c_str());
            return;
        }
        store_shared(*bound_, value);
        mark(nullptr);
    }

    // A press stops the run; Enter (the main key, not the keypad's) starts
    // it. Both before the field's own handling.
    // An Enter whose start this field refused is used up here: passed on,
    // FLTK would offer it around as a shortcut and move the keyboard focus
    // away from the text to be mended.
    int handle(int event) override {
        if (event == FL_PUSH) stop();
        if ((event == FL_PUSH || event == FL_KEYBOARD) && Fl::event_key() == FL_Enter) {
            start();
            if (event == FL_KEYBOARD && refused_) return 1;
        }
        return Fl_Input::handle(event);
    }

    // The field's last text was refused.
    bool refused() const { return refused_; }

    T* bound_;  // not owned, never null

  private:
    static std::string trimmed(const std::string& text) {
        const auto first = text.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string::npos) return "";
        return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
    }

    // tooltip null: the normal look, no tooltip.
    void mark(const char* tooltip) {
        const bool refused = tooltip != nullptr;
        if (refused == refused_ && !refused) return;
        refused_ = refused;
        color(refused ? refused_colour : normal_colour_);
        copy_tooltip(tooltip);
        redraw();
    }

    bool (*holds_)(T) = nullptr;
    std::string rule_text_;
    std::string shown_;  // the text update() last wrote
    Fl_Color normal_colour_;
    bool refused_ = false;
};

}  // namespace zel
