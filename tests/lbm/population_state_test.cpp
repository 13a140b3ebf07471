// The population state at the entry points: POPGET and POPSET in the
// canonical layout continue a run bit for bit, on both backends and in both
// precisions, and UNSTABLE says since when a lattice has blown up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lbm/lbm_host.hpp"
#include "tests/support/opencl_device.hpp"
#include "tests/support/scratch_dir.hpp"

// LeakSanitizer (the sanitizer build): its scan of thread-local storage
// crashes on the dynamic TLS of the kernels PoCL compiles and loads into the
// process (seen with two PoCL devices). Leaving TLS out of the scan's roots
// can only add leak reports, never hide one.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

using lbm_test::Host;
using lbm_test::ini;
using test_support::Scratch_dir;

namespace {

double wavy(int x, int y, int z) {
    return 1.0 + 0.3 * std::sin(0.9 * x + 0.4 * y) * std::cos(0.7 * z + 0.2 * y);
}

struct Case {
    const char* name;
    const char* keys;  // backend, precision, devices
    int devices;
    const char* pocl = nullptr;  // PoCL's device list, when it matters
};

// Densities of every host node after `calls` passes, as raw bytes.
std::vector<unsigned char> bytes_of(const Host& h) {
    std::vector<unsigned char> b((h.ro.size() + h.ro2.size()) * sizeof(double));
    std::memcpy(b.data(), h.ro.data(), h.ro.size() * sizeof(double));
    std::memcpy(b.data() + h.ro.size() * sizeof(double), h.ro2.data(),
                h.ro2.size() * sizeof(double));
    return b;
}

}  // namespace

class Continuation : public testing::TestWithParam<Case> {};

// A run of 1 + 2 passes of an odd step count against 1 pass, the state read
// out, a fresh lattice of other densities loaded with it, and 2 more passes:
// the densities match byte for byte, and a state read out right after
// loading is the state loaded.
TEST_P(Continuation, LoadedStateContinuesBitForBit) {
    const Case c = GetParam();
    // PoCL reads its device list once per process, at the first OpenCL call.
    // Two threads per device: the lattices are small, the tests run side by side.
    if (c.pocl) setenv("POCL_DEVICES", c.pocl, 1);
    setenv("POCL_MAX_PTHREAD_COUNT", "2", 0);
    if (std::string(c.keys).find("opencl") != std::string::npos) SKIP_WITHOUT_OPENCL_DEVICE();
    Scratch_dir dir;
    const int nx0 = 6, ny0 = 5, nz0 = 4, nt = 3, height = nz0 * c.devices;
    dir.write_ini(ini(nx0, ny0, nz0, nt, c.keys));

    Host a(nx0, ny0, nz0, c.devices);
    a.fill(wavy);
    testing::internal::CaptureStderr();
    ASSERT_EQ(a.start(), c.devices);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.pocl) {
        EXPECT_NE(err.find("OpenCL on pthread"), std::string::npos) << err;
        const bool two = std::string(c.pocl).find(' ') != std::string::npos;
        EXPECT_EQ(err.find(" and ") != std::string::npos, two) << err;
    }
    a.subr();  // 3 steps: the state is read out at the odd parity of the streaming
    const int bytes = POPBYTES();
    ASSERT_EQ(bytes, std::string(c.keys).find("float") != std::string::npos ? 4 : 8);
    std::vector<unsigned char> state(std::size_t(nx0) * ny0 * height * 19 * bytes);
    ASSERT_EQ(POPGET(0, height, state.data()), 0);
    a.subr();
    a.subr();
    const auto expected = bytes_of(a);

    // Loaded into a lattice of other densities right after INIT (even
    // parity) and after a pass of its own (odd parity), in two pieces.
    for (const int passes_before : {0, 1}) {
        SCOPED_TRACE(passes_before);
        Host b(nx0, ny0, nz0, c.devices);
        b.fill([](int, int, int) { return 0.7; });
        ASSERT_EQ(b.start(), c.devices);
        for (int p = 0; p < passes_before; ++p) b.subr();
        const std::size_t layer = std::size_t(nx0) * ny0 * 19 * bytes;
        ASSERT_EQ(POPSET(0, 1, state.data()), 0);
        ASSERT_EQ(POPSET(1, height - 1, state.data() + layer), 0);
        std::vector<unsigned char> again(state.size());
        ASSERT_EQ(POPGET(0, height, again.data()), 0);
        EXPECT_TRUE(again == state) << "the state read back differs from the state loaded";
        b.subr();
        b.subr();
        EXPECT_TRUE(bytes_of(b) == expected)
            << "the continued run differs from the uninterrupted one";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Backends, Continuation,
    testing::Values(
        Case{"CpuDouble", "backend cpu\n", 1},
        Case{"CpuFloatTwoSlabs", "backend cpu\nprecision float\ndevices 2\n", 2},
        Case{"OpenclDouble", "backend opencl\n", 1, "pthread"},
        Case{"OpenclDoubleTwoSlabsOneDevice", "backend opencl\ndevices 2\n", 2, "pthread"},
        Case{"OpenclDoubleTwoDevices", "backend opencl\ndevices 2\n", 2, "pthread pthread"},
        Case{"OpenclFloatTwoDevices", "backend opencl\nprecision float\ndevices 2\n", 2,
             "pthread pthread"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The state does not depend on the backend: one read out on OpenCL continues
// on the CPU solver to round-off.
TEST(PopulationState, OpenclStateContinuesOnTheCpu) {
    SKIP_WITHOUT_OPENCL_DEVICE();
    Scratch_dir dir;
    const int n0 = 6, nt = 3;
    dir.write_ini(ini(n0, n0, n0, nt, "backend opencl\n"));
    setenv("POCL_MAX_PTHREAD_COUNT", "2", 0);
    Host a(n0, n0, n0);
    a.fill(wavy);
    ASSERT_EQ(a.start(), 1);
    ASSERT_EQ(BACKEND(), 2) << "the lattice does not run on OpenCL";
    a.subr();
    std::vector<double> state(std::size_t(n0) * n0 * n0 * 19);
    ASSERT_EQ(POPGET(0, n0, state.data()), 0);
    a.subr();

    dir.write_ini(ini(n0, n0, n0, nt, "backend cpu\n"));
    Host b(n0, n0, n0);
    b.fill([](int, int, int) { return 0.7; });
    ASSERT_EQ(b.start(), 1);
    ASSERT_EQ(POPSET(0, n0, state.data()), 0);
    b.subr();
    for (std::size_t e = 0; e < a.ro.size(); ++e) ASSERT_NEAR(b.ro[e], a.ro[e], 1e-12) << e;
}

TEST(PopulationState, RefusedWithoutALatticeOrOutsideIt) {
    Scratch_dir dir;
    dir.write_ini(ini(4, 4, 4, 1, "backend cpu\ndevices 2\n"));
    double sink[4 * 4 * 19];
    int count = 0;
    NDEVICES(&count);  // forgets any lattice
    EXPECT_EQ(POPBYTES(), 0);
    EXPECT_EQ(POPGET(0, 1, sink), -1);
    EXPECT_EQ(UNSTABLE(nullptr), 0);
    Host h(4, 4, 4, 2);
    h.fill([](int, int, int) { return 1.0; });
    ASSERT_EQ(h.start(), 2);
    for (const auto& [z0, layers] : {std::pair{-1, 1}, {0, 9}, {8, 1}, {7, 2}, {0, -1}})
        EXPECT_EQ(POPGET(z0, layers, sink), -1) << z0 << " " << layers;
    EXPECT_EQ(POPSET(8, 1, sink), -1);
    EXPECT_EQ(POPGET(7, 1, sink), 0);
}

// Far below the stable range the lattice blows up: UNSTABLE names the steps
// of the first pass that returned a bad density, keeps them, and a new INIT
// clears it.
TEST(PopulationState, UnstableSinceTheFirstBadPass) {
    Scratch_dir dir;
    const int nt = 100;
    dir.write_ini(ini(12, 12, 12, nt, "backend cpu\n"));
    Host h(12, 12, 12);
    h.fill(lbm_test::noisy(1.0, 3));
    h.set_temperature([](int, int, int) { return 0.1; });
    testing::internal::CaptureStderr();
    ASSERT_EQ(h.start(1.0, 0.1), 1);
    long long since = -1;
    int first_bad = 0;
    for (int c = 1; c <= 30 && (!first_bad || c < first_bad + 3); ++c) {
        EXPECT_EQ(UNSTABLE(&since), first_bad ? 1 : 0) << "after pass " << c - 1;
        h.subr();
        bool bad = false;
        for (double r : h.ro) bad = bad || !std::isfinite(r) || r >= 3;
        if (bad && !first_bad) first_bad = c;
    }
    testing::internal::GetCapturedStderr();
    ASSERT_GT(first_bad, 0) << "the run did not become unstable";
    EXPECT_EQ(UNSTABLE(&since), 1);
    EXPECT_EQ(since, (long long)first_bad * nt);
    h.fill([](int, int, int) { return 1.0; });
    h.set_temperature([](int, int, int) { return 0.8; });
    ASSERT_EQ(h.start(), 1);
    EXPECT_EQ(UNSTABLE(&since), 0);
}
