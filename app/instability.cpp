#include "app/instability.hpp"

#include <cstdio>
#include <string>

#include "app/globals.hpp"
#include "core/gpu_library.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"
#include "zel/zel_window.hpp"

int unstable_step = -1;

bool lattice_unstable() {
    return zel::load_shared(unstable_step) >= 0;
}

bool lattice_became_unstable() {
    if (lattice_unstable()) return true;
    if (!UNSTABLE(nullptr)) return false;
    const int step = zel::load_shared(it);
    std::fprintf(stderr,
                 "kovrat-flow: the lattice became unstable in the pass that ended at step %d (a "
                 "density is not finite or at or beyond 3); the run is stopped and cannot be "
                 "started again\n",
                 step);
    zel::store_shared(unstable_step, step);
    return true;
}

namespace {

// Sits in the framework's tree: the update() broadcast brings the title up
// to date, the set_value() broadcast of every start refuses it.
class Instability_mark : public zel::Widget {
  public:
    explicit Instability_mark(zel::Zel_window& window)
        : window_(window), title_(window.label() ? window.label() : "") {}

    void update() override {
        zel::Widget::update();
        if (marked_ || !lattice_unstable()) return;
        const std::string title =
            title_ + " (unstable at step " + std::to_string(zel::load_shared(unstable_step)) + ")";
        window_.Fl_Window::copy_label(title.c_str());
        marked_ = true;
    }

    void set_value() override {
        if (lattice_unstable()) zel::refuse_start();
    }

  private:
    zel::Zel_window& window_;
    std::string title_;    // as the window had it before
    bool marked_ = false;  // the title says so
};

}  // namespace

// Held to the end of the process, as every framework object is.
zel::Widget* instability_mark;

void show_instability(zel::Zel_window& window) {
    instability_mark = new Instability_mark(window);
}
