/*
 * Draws a list of shapes on an FLTK overlay window and turns pointer positions back into the
 * shapes' coordinates. Drawing and pointer handling share two globals: draw_window names the
 * surface in use, and set_scale() fills scale_ from that window's size, so draw_window must be set
 * first. Canvas_ is the surface with its cross, popup and clicks; Canvas puts it above a strip
 * that shows the readout text. The popup leads to the manager window or to a TIFF capture of the
 * surface.
 */
#include "zel/canvas.hpp"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "zel/file_dialog.hpp"
#include "zel/grabbing.hpp"
#include "zel/manager.hpp"

namespace zel {

// Pixel x is scale_[0] * x + scale_[1] and pixel y is scale_[2] * y + scale_[3]. The values hold
// only for the last set_scale() call.
double scale_[4] = {0, 0, 0, 0};
Fl_Window* draw_window = nullptr;

// Both ranges must be non-zero, as they are divisors. Stretched to fit, a 500x400 window with x
// 0..10 and y 0..4 gives 50, 0, -100, 400: y = 0 lands on pixel 400 at the bottom and y = 4 on
// pixel 0.
void set_scale(const Scale* s) {
    const double w = draw_window->w();
    const double h = draw_window->h();
    const double dx = s->x_max - s->x_min;
    const double dy = s->y_max - s->y_min;
    if (!s->isotropic) {
        scale_[0] = w / dx;
        scale_[1] = (-w * s->x_min) / dx;
        scale_[2] = -h / dy;
        scale_[3] = (s->y_min * h) / dy + h;
        return;
    }
    // The strip height enters only the choice of the binding axis; a NaN
    // comparison falls to the height.
    if ((h - strip_height) / w > std::fabs(dy / dx)) {
        // Width binds. For the same window and ranges, 370 / 500 = 0.74 exceeds 0.4, so x gets 50
        // and y gets -50: equal size, y upwards.
        scale_[0] = w / dx;
        scale_[2] = -std::fabs(dy * scale_[0]) / dy;
    } else {
        // Height binds. With y 0..16 the ratio 1.6 exceeds 0.74, so y gets -25 and x gets 25.
        scale_[2] = -h / dy;
        scale_[0] = std::fabs(dx * scale_[2]) / dx;
    }
    // The middle of each range goes to the middle of the window, leaving equal margins on the axis
    // that does not bind.
    scale_[1] = 0.5 * w - (0.5 * scale_[0]) * (s->x_min + s->x_max);
    scale_[3] = 0.5 * h - (0.5 * scale_[2]) * (s->y_min + s->y_max);
}

Shape::~Shape() = default;

User_draw::User_draw(void (*f)()) : func(f), func_arg(nullptr), arg(nullptr) {}

User_draw::~User_draw() = default;

void User_draw::draw() const {
    if (func) func();
    if (func_arg) func_arg(arg);
}

namespace {

// The filter pairs of the print dialog, NUL-separated; the literal's own
// terminator ends the list.
const char tiff_filters[] = "Tiff Files\0*.tif\0All Files\0*.*\0";

// Lets the exposures left by a just-closed dialog reach the windows and be
// served, so the capture shows the window rather than the dialog.
void settle_after_dialog() {
    // The order matters: flush() sends pending drawing, XSync() waits until the server has handled
    // it and keeps the resulting events queued, and check() then serves them.
    Fl::flush();
    if (fl_display) XSync(fl_display, False);
    Fl::check();
}

void print_tiff(void* data, const char* default_name, int compression) {
    const char* chosen = file_dialog("Save to file", tiff_filters, default_name);
    if (!chosen) return;
    // Copied before the event loop runs again, as nothing here keeps the returned text alive.
    const std::string path = chosen;

    // A canvas is captured through its surface, without the readout strip.
    Fl_Window* target = static_cast<Fl_Window*>(data);
    if (auto* canvas = dynamic_cast<Canvas*>(target)) target = &canvas->surface;

    settle_after_dialog();
    std::string reason;
    if (!grab_to_file(target, path.c_str(), compression, reason)) {
        fl_message_title("Picture not saved");
        fl_alert("The picture was not saved to\n%s\n%s", path.c_str(), reason.c_str());
    }
}

void printtiff_callback(Fl_Widget*, void* data) {
    print_tiff(data, "1.tif", compression_none);
}

void printtiff_deflate_callback(Fl_Widget*, void* data) {
    print_tiff(data, "1d.tif", compression_deflate);
}

}  // namespace

void manager_callback(Fl_Widget*, void*) {
    // Until a manager window exists the entry does nothing.
    if (manager) manager->show();
}

Canvas_::Canvas_(int x, int y, int w, int h)
    : Fl_Overlay_Window(x, y, w, h),
      Widget(),
      popup(0, 0, w, h),
      readout(nullptr),
      on_click(nullptr),
      pointer_scale(nullptr),
      x_caption{},
      y_caption{},
      readout_text{} {
    color(FL_BLACK);
    // Converted to Fl_Window* before it becomes void*, because print_tiff() casts it back to
    // exactly that type.
    void* self = static_cast<Fl_Window*>(this);
    popup.add("Print &tiff ...", FL_ALT + 't', printtiff_callback, self, 0);
    popup.add("Print tiff &deflate ...", FL_ALT + 'd', printtiff_deflate_callback, self, 0);
    popup.add("&Manager", FL_ALT + 'w', manager_callback, nullptr, 0);
    popup.type(Fl_Menu_Button::POPUP3);
    default_cursor(FL_CURSOR_CROSS, FL_BLACK, FL_WHITE);
    // The popup covers the whole surface and grows with it, so the right button works everywhere.
    resizable(popup);
    end();
}

Canvas_::~Canvas_() = default;

void Canvas_::add_shape(Shape* s) {
    // Only the pointer is kept: the shape must outlive its use here. Shapes are painted in the
    // order added, later ones on top.
    shapes.push_back(s);
}

void Canvas_::add_shape(Shape& s) {
    shapes.push_back(&s);
}

void Canvas_::draw() {
    // The base paints the background, so it has to come before the shapes.
    Fl_Overlay_Window::draw();
    draw_window = this;
    fl_push_clip(0, 0, w(), h());
    for (const Shape* s : shapes) s->draw();
    fl_pop_clip();
}

// The cross lies in the overlay, so following the pointer does not repaint the shapes.
void Canvas_::draw_overlay() {
    const int px = Fl::event_x();
    int py = Fl::event_y();
    if (window() && window()->window()) py -= strip_height;
    fl_color(FL_RED);
    fl_line(px, 0, px, h());
    fl_line(0, py, w(), py);
}

void Canvas_::update() {
    if (!update_asked_) return;
    // Cleared before redraw(), so a request that arrives meanwhile is kept for the next update.
    update_asked_ = false;
    redraw();
}

void Canvas_::compose_readout(double x, double y) {
    std::ostringstream xs, ys;
    xs << x;
    ys << y;
    // Numbers first, so a caption that is too long is what gets cut.
    const std::string xv = xs.str(), yv = ys.str();
    const std::size_t room = sizeof readout_text - 1;
    const std::size_t fixed = xv.size() + 2 + yv.size();
    // The sizes are unsigned; without the test, long numbers would wrap the difference to a huge
    // value.
    const std::size_t caption_room = fixed < room ? room - fixed : 0;
    std::string xc = x_caption, yc = y_caption;
    if (xc.size() + yc.size() > caption_room) {
        // With room for 20, captions of 15 and 12 are cut to 10 each, while 15 and 8 become 12 and
        // 8: a caption within its half is kept whole and the longer one gives way.
        if (xc.size() > caption_room / 2 && yc.size() > caption_room - caption_room / 2) {
            xc.resize(caption_room / 2);
            yc.resize(caption_room - caption_room / 2);
        } else if (xc.size() > yc.size()) {
            xc.resize(caption_room - yc.size());
        } else {
            yc.resize(caption_room - xc.size());
        }
    }
    std::snprintf(readout_text, sizeof readout_text, "%s%s,\t%s%s", xc.c_str(), xv.c_str(),
                  yc.c_str(), yv.c_str());
}

int Canvas_::handle(int event) {
    switch (event) {
        case FL_ENTER:
            // FLTK 1.3 keeps one cursor per top-level window; show the cross
            // while the pointer is over the surface.
            cursor(FL_CURSOR_CROSS, FL_BLACK, FL_WHITE);
            return Fl_Overlay_Window::handle(event);
        case FL_LEAVE:
            cursor(FL_CURSOR_DEFAULT);
            return Fl_Overlay_Window::handle(event);
        case FL_PUSH:
            if (pointer_scale && on_click) {
                // Another canvas may have set the shared scale since, so it is worked out anew
                // before the pixel is converted.
                draw_window = this;
                set_scale(pointer_scale);
                // The inverse of the mapping: with scale 50 and offset 0, pixel 125 gives 2.5.
                on_click((Fl::event_x() - scale_[1]) / scale_[0],
                         (Fl::event_y() - scale_[3]) / scale_[2]);
            }
            return Fl_Overlay_Window::handle(event);
        case FL_MOVE:
            if (!pointer_scale) return 1;
            redraw_overlay();
            if (!readout) return 1;
            draw_window = this;
            set_scale(pointer_scale);
            compose_readout((Fl::event_x() - scale_[1]) / scale_[0],
                            (Fl::event_y() - scale_[3]) / scale_[2]);
            // label() keeps the pointer and makes no copy, so the text lives in a member and not
            // in a local.
            readout->label(readout_text);
            return 1;
        default:
            return Fl_Overlay_Window::handle(event);
    }
}

Canvas::Canvas(int x, int y, int w, int h, const char* label)
    : Window(),
      Fl_Window(x, y, w, h, label),
      surface(0, 0, w, h - strip_height),
      strip(0, h - strip_height, w, strip_height) {
    init();
}

Canvas::Canvas(int w, int h, const char* label)
    : Window(),
      Fl_Window(w, h, label),
      surface(0, 0, w, h - strip_height),
      strip(0, h - strip_height, w, strip_height) {
    init();
    if (visible_v) Fl_Window::show();
}

Canvas::Canvas(const char* label) : Canvas(500, 500, label) {}

Canvas::~Canvas() = default;

// Closes the FLTK group and the framework group that the base constructors opened, once the
// members have joined; widgets built later stay out.
void Canvas::init() {
    strip.box(FL_DOWN_BOX);
    strip.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    strip.end();
    surface.readout = &strip;
    Fl_Window::end();
    zel_end();
    // Resizing goes to the surface, and the strip keeps its height.
    Fl_Window::resizable(surface);
}

void Canvas::add_shape(Shape* s) {
    surface.add_shape(s);
}

void Canvas::add_shape(Shape& s) {
    surface.add_shape(s);
}

void Canvas::show() {
    // Must be qualified: a plain show() would call this method again.
    Fl_Window::show();
}

void Canvas::hide() {
    Fl_Window::hide();
}

const char* Canvas::label() const {
    // Null for an untitled canvas. FLTK stores the constructor's pointer, so the string must
    // outlive the window.
    return Fl_Window::label();
}

}  // namespace zel
