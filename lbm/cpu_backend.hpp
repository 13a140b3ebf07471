// The CPU solver: the two-phase D3Q19 model of docs/model.md on OpenMP
// threads, populations stored once (AA pattern, streaming in place).
#pragma once

#include <array>
#include <memory>

#include "lbm/backend.hpp"

namespace lbm {

// The CPU backend with a look inside, for the model's tests. Coordinates are
// those of the whole periodic lattice: 0 <= x < nx0, 0 <= y < ny0,
// 0 <= z < devices*nz0 (host node (x + 1, y + 1, z + 1) of the first slab).
class Cpu_backend : public Backend {
  public:
    // Sum of the populations of the node, as the next step will see them.
    virtual double density(int x, int y, int z) const = 0;
    // Sum of f_i c_i of the node (the bare momentum, without the force's half).
    virtual std::array<double, 3> momentum(int x, int y, int z) const = 0;
};

std::unique_ptr<Cpu_backend> make_cpu_lattice(const Lattice_config& cfg);

}  // namespace lbm
