#include "core/field_layers.hpp"

#include <stdexcept>
#include <string>

namespace field_layers {

void check_field(const Field_view& f) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("Field_view: " + what); };
    if (f.nx0 < 1) fail("nx0 = " + std::to_string(f.nx0) + ", must be at least 1");
    if (f.ny0 < 1) fail("ny0 = " + std::to_string(f.ny0) + ", must be at least 1");
    if (f.nz0 < 1) fail("nz0 = " + std::to_string(f.nz0) + ", must be at least 1");
    if (f.slabs != 1 && f.slabs != 2)
        fail("slabs = " + std::to_string(f.slabs) + ", must be 1 or 2");
    if (!f.ro) fail("ro is null");
    if (f.slabs == 2 && !f.ro2) fail("ro2 is null with two slabs");
}

}  // namespace field_layers
