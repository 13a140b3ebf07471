// Drawing in world coordinates: the world-to-pixel mapping, the shapes a
// canvas draws, the double-buffered drawing surface with its context menu
// and pointer readout, and the drawing window that holds a surface above a
// readout strip.
//
// Everything here runs on the GUI thread only.
#pragma once

#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Overlay_Window.H>
#include <FL/Fl_Window.H>

#include <cstddef>
#include <list>

#include "zel/zel.hpp"

namespace zel {

// The world box of a picture. World y grows upwards, pixel y downwards.
struct Scale {
    bool isotropic;  // one factor for both axes, box centred and undistorted
    double x_min;    // world x at the left edge
    double x_max;    // world x at the right edge
    double y_min;    // world y at the bottom edge
    double y_max;    // world y at the top edge
};

// The current mapping: world (x, y) lies at pixel
// (x*scale_[0] + scale_[1], y*scale_[2] + scale_[3]) of draw_window.
// Written only by set_scale().
extern double scale_[4];

// The window whose size set_scale() fills. A surface sets it to itself
// before it draws its shapes and before it converts a pointer position, so
// a shape's draw() may read it to learn the surface it draws on (cast to
// Canvas_* to see its colour() and shapes).
extern Fl_Window* draw_window;

// Height in pixels kept free below an isotropic picture when deciding
// whether the width or the height binds (the readout strip's height).
inline constexpr int strip_height = 30;

// Computes scale_ for `s` and the current size of draw_window, which must be
// set. Ranges of zero width give infinite factors; nothing checks for that.
void set_scale(const Scale* s);

// Something a surface draws.
class Shape {
  public:
    virtual void draw() const = 0;
    virtual ~Shape();
};

// A shape that calls application drawing functions.
class User_draw : public Shape {
  public:
    explicit User_draw(void (*f)());
    void draw() const override;  // func(), then func_arg(arg), each if set
    ~User_draw() override;

    void (*func)();
    void (*func_arg)(void*);
    void* arg;
};

// The drawing surface: a double-buffered window with an overlay plane for the
// crosshair. The update broadcast reaches it as a framework leaf.
class Canvas_ : public Fl_Overlay_Window, public Widget {
  public:
    Canvas_(int x, int y, int w, int h);
    ~Canvas_() override;

    void add_shape(Shape* s);
    void add_shape(Shape& s);

    void draw() override;            // background, then every shape in list order
    int handle(int event) override;  // pointer readout, click callback, context menu
    void draw_overlay() override;    // the crosshair
    void update() override;          // redraws when an update was asked

    // Composes x_caption, x, ",\t", y_caption, y into readout_text (six
    // significant digits each); over-long captions are cut to fit.
    void compose_readout(double x, double y);

    Fl_Menu_Button popup;  // the context menu, covering the whole surface

    // Public switches, set by the application; null means off.
    Fl_Widget* readout;                    // its label shows the pointer's world position
    void (*on_click)(double x, double y);  // called with the world position of every press
    const Scale* pointer_scale;            // mapping for pointer positions; null: no crosshair,
                                           // readout or click callback

    std::list<Shape*> shapes;  // drawn front to back of the list; not owned

    char x_caption[256];     // put before the x value in the readout
    char y_caption[256];     // put before the y value
    char readout_text[256];  // the composed readout; the readout's label points here
};

// A drawing window: a surface above a 30-pixel readout strip.
class Canvas : public Window, public Fl_Window {
  public:
    Canvas(int x, int y, int w, int h, const char* label);  // never shows itself
    Canvas(int w, int h, const char* label);                // shows itself if visible_v
    explicit Canvas(const char* label);                     // 500 x 500; shows itself if visible_v
    ~Canvas() override;

    void init();

    void add_shape(Shape* s);
    void add_shape(Shape& s);

    void show() override;
    void hide() override;
    const char* label() const override;

    Canvas_ surface;
    Fl_Group strip;
};

// Menu callback: shows the manager window.
void manager_callback(Fl_Widget*, void*);

}  // namespace zel
