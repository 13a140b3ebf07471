// Host fields of a small lattice for the application's tests: configure()
// runs in a scratch folder with the given ini text, and the fields are
// allocated like start-up does, for `slabs` devices. `folders` are created
// in the scratch folder first (configure() checks the snapshot folders).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "app/globals.hpp"
#include "core/initial_state.hpp"
#include "tests/support/scratch_dir.hpp"

namespace test_support {

class Host_fields {
  public:
    Host_fields(const char* ini, int slabs, std::initializer_list<const char*> folders = {}) {
        for (const char* folder : folders)
            std::filesystem::create_directories(dir_.path() / folder);
        dir_.write_ini(ini);
        configure();
        devcount = slabs;
        const std::size_t n = std::size_t(nx) * ny * nz;
        for (auto* f : {&ro_, &ro2_, &ux_, &uy_, &uz_, &temp_}) f->assign(n, -7.0);
        tmp_.assign(std::size_t(nx0) * ny0 * nz0 * slabs, -9.0f);
        ro = ro_.data();
        ro2 = ro2_.data();
        ux = ux_.data();
        uy = uy_.data();
        uz = uz_.data();
        Temp = temp_.data();
        tmp = tmp_.data();
        t = 0;
        it = 0;
        temperature_changed();  // Temp is a new field
    }
    ~Host_fields() { ro = ro2 = ux = uy = uz = Temp = nullptr, tmp = nullptr; }
    Host_fields(const Host_fields&) = delete;
    Host_fields& operator=(const Host_fields&) = delete;

    const Scratch_dir& dir() const { return dir_; }

  private:
    Scratch_dir dir_;
    std::vector<double> ro_, ro2_, ux_, uy_, uz_, temp_;
    std::vector<float> tmp_;
};

}  // namespace test_support
