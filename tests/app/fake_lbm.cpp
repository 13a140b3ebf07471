#include "tests/app/fake_lbm.hpp"

#include "core/globals.hpp"
#include "lbm/kovrat_lbm.h"

namespace fake_lbm {

std::vector<Call> calls;
std::atomic<int> subr_count{0};
int devices = 1;
void (*on_subr)(int) = nullptr;

}  // namespace fake_lbm

extern "C" {

void NDEVICES(int* count) {
    *count = fake_lbm::devices;
}

void INIT(double*, double*, double*, double*, double*, double*, double, double) {}

void SUBR(double* ro, double*, double* temp, double) {
    fake_lbm::calls.push_back({t, it, temp[0]});
    ro[0] += 1.0;  // something for the volume snapshots to show
    const int number = ++fake_lbm::subr_count;
    if (fake_lbm::on_subr) fake_lbm::on_subr(number);
}

// The population state is not modelled: no lattice to read or load.
int UNSTABLE(long long*) {
    return 0;
}
int POPBYTES(void) {
    return 0;
}
int POPGET(int, int, void*) {
    return -1;
}
int POPSET(int, int, const void*) {
    return -1;
}

}  // extern "C"
