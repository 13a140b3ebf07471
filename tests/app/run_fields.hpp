// Host_fields (tests/core/host_fields.hpp) with the desktop program's run
// begun on them, as start-up begins it before the first pass: for the tests
// that run the worker.
#pragma once

#include <initializer_list>

#include "app/worker.hpp"
#include "tests/core/host_fields.hpp"

namespace test_support {

class Run_fields : public Host_fields {
  public:
    Run_fields(const char* ini, int slabs, std::initializer_list<const char*> folders = {})
        : Host_fields(ini, slabs, folders) {
        begin_desktop_run();
    }
};

}  // namespace test_support
