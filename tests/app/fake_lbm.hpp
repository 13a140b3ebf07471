// A stand-in for the compute library's three entry points, linked into the
// worker's tests in place of libkovrat_lbm.so. SUBR records what the worker
// had set up when it called: t, it and the temperature of the first node.
//
// Threads: SUBR runs on the worker thread. `calls` may be read only once the
// worker has been joined (or when ff runs on the test's own thread);
// `subr_count` may be read at any time.
#pragma once

#include <atomic>
#include <vector>

namespace fake_lbm {

struct Call {
    double t;
    int it;
    double temp0;  // Temp[0] as SUBR saw it
};

extern std::vector<Call> calls;
extern std::atomic<int> subr_count;
extern int devices;  // what NDEVICES reports (1)

// Called inside SUBR after the call is recorded, with the call's number
// (1 for the first); null: nothing.
extern void (*on_subr)(int number);

}  // namespace fake_lbm
