// When the OpenCL backend cannot run, the library says why and the CPU
// solver takes over with the slab count NDEVICES reported: the run goes on
// with the same results. Linked against the test-only twin of the library,
// which can be told through KOVRAT_LBM_FAULT to fail a kernel build, to see
// a device without double precision or with too little memory, or to lose
// the device mid-run. Each test is its own process, so the environment set
// here is in place before the first OpenCL call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/lbm/opencl_support.hpp"

// LeakSanitizer (the sanitizer build): its scan of thread-local storage
// crashes on the dynamic TLS of the kernels PoCL compiles and loads into the
// process. Leaving TLS out of the scan's roots can only add leak reports,
// never hide one.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace {

using namespace opencl_test;
using test_support::Scratch_dir;

const std::string lattice = "nx0 4\nny0 4\nnz0 16\nnt 50\nthreads 2\n";

struct Fallback_case {
    const char* name;
    const char* variable;  // environment variable set for the test
    const char* value;
    std::string keys;    // backend, precision, devices
    const char* reason;  // expected in the report
    bool reported;       // false: a quiet choice of the CPU solver
};

void PrintTo(const Fallback_case& c, std::ostream* os) {
    *os << c.name;
}

class OpenclFallback : public testing::TestWithParam<Fallback_case> {};

TEST_P(OpenclFallback, ReportsAndRunsOnTheCpuSolver) {
    const Fallback_case& c = GetParam();
    setenv(c.variable, c.value, 1);
    Scratch_dir dir;
    const int height = c.keys.find("devices 2") != std::string::npos ? 32 : 16;
    const Result run = run_lattice(dir, lattice + c.keys, film(height), 4);
    unsetenv(c.variable);
    const Result cpu = run_lattice(
        dir, lattice + c.keys.substr(c.keys.find('\n') + 1) + "backend cpu\n", film(height), 4);
    const int slabs = height / 16;
    EXPECT_EQ(run.count, slabs);
    EXPECT_FALSE(contains(run.err, "libkovrat_lbm: OpenCL on")) << run.err;
    if (c.reported) {
        EXPECT_TRUE(contains(run.err, "libkovrat_lbm: OpenCL backend unavailable: ")) << run.err;
        EXPECT_TRUE(contains(run.err, c.reason)) << run.err;
        EXPECT_TRUE(contains(run.err, std::string("falling back to the CPU solver (") +
                                          (slabs == 1 ? "1 slab)" : "2 slabs)")))
            << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    // The CPU solver ran the lattice: the same fields as asking for it.
    EXPECT_EQ(relative_difference(run, cpu), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OpenclFallback,
    testing::Values(
        // The ICD loader finds no vendor at all.
        Fallback_case{"NoPlatform", "OCL_ICD_VENDORS", "/nonexistent-icd-dir", "backend opencl\n",
                      "no OpenCL platform found", true},
        // A platform without a device of any kind.
        Fallback_case{"NoDevice", "POCL_DEVICES", "nonexistent", "backend opencl\n",
                      "no OpenCL device found", true},
        // auto with no GPU-type device is the ordinary way to the CPU.
        Fallback_case{"AutoWithoutGpu", "POCL_DEVICES", "pthread", "backend auto\n", "", false},
        Fallback_case{"BuildFailure", "KOVRAT_LBM_FAULT", "build", "backend opencl\ndevices 2\n",
                      "forced build failure", true},
        Fallback_case{"NoDoublePrecision", "KOVRAT_LBM_FAULT", "nofp64",
                      "backend opencl\nprecision double\n",
                      "has no double precision, which precision double needs", true},
        Fallback_case{"TooLittleMemory", "KOVRAT_LBM_FAULT", "memory", "backend opencl\n",
                      "has too little memory", true}),
    [](const testing::TestParamInfo<Fallback_case>& i) { return i.param.name; });

// The build failure's report carries the compiler's own log.
TEST(OpenclFallback, BuildFailureShowsTheCompilerLog) {
    setenv("KOVRAT_LBM_FAULT", "build", 1);
    Scratch_dir dir;
    const Result run = run_lattice(dir, lattice + "backend opencl\n", film(16), 1);
    EXPECT_TRUE(contains(run.err, "the kernels failed to build on ")) << run.err;
    EXPECT_TRUE(contains(run.err, "compiler log:\n")) << run.err;
    // The compiler's own words, with the line of the source that failed.
    EXPECT_TRUE(contains(run.err, ".cl:")) << run.err;
    EXPECT_TRUE(contains(run.err, "forced build failure (test)")) << run.err;
}

// Without double precision, float still runs on the device.
TEST(OpenclFallback, FloatNeedsNoDoublePrecision) {
    setenv("KOVRAT_LBM_FAULT", "nofp64", 1);
    Scratch_dir dir;
    const Result run = run_lattice(dir, lattice + "backend opencl\nprecision float\n", film(16), 1);
    EXPECT_TRUE(contains(run.err, "libkovrat_lbm: OpenCL on ")) << run.err;
    EXPECT_FALSE(contains(run.err, "falling back")) << run.err;
}

// A device lost during a run: reported, and the CPU solver goes on from
// the densities of the previous call.
TEST(OpenclFallback, DeviceFailureMidRunContinuesOnCpu) {
    Scratch_dir dir;
    dir.write_ini(lattice + "backend opencl\n");
    int count = 0;
    testing::internal::CaptureStderr();
    NDEVICES(&count);
    ASSERT_EQ(count, 1);
    const size_t n = 6 * 6 * 18;
    std::vector<double> ro(n), ro2(n), u(n, 0.0), temp(n, 0.8);
    const Profile start = film(16);
    for (int k = 1; k <= 16; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 4; ++i) ro[i + 6 * (j + 6 * k)] = start(i - 1, j - 1, k - 1);
    INIT(ro.data(), ro2.data(), u.data(), u.data(), u.data(), temp.data(), 1.0, 0.8);
    SUBR(ro.data(), ro2.data(), temp.data(), 1.0);
    const int on_the_device = BACKEND();
    const std::vector<double> before = ro;
    setenv("KOVRAT_LBM_FAULT", "run", 1);
    SUBR(ro.data(), ro2.data(), temp.data(), 1.0);
    SUBR(ro.data(), ro2.data(), temp.data(), 1.0);
    const std::string err = testing::internal::GetCapturedStderr();
    // BACKEND names the solver that now runs the lattice.
    EXPECT_EQ(on_the_device, 2);
    EXPECT_EQ(BACKEND(), 1);
    EXPECT_TRUE(contains(err, "libkovrat_lbm: OpenCL failed during SUBR: forced device failure"))
        << err;
    EXPECT_TRUE(contains(err, "continuing on the CPU solver")) << err;
    double mass_before = 0, mass_after = 0;
    for (int k = 1; k <= 16; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 4; ++i) {
                mass_before += before[i + 6 * (j + 6 * k)];
                mass_after += ro[i + 6 * (j + 6 * k)];
            }
    EXPECT_NEAR(mass_after, mass_before, 1e-9 * mass_before);
    EXPECT_NE(ro, before);  // it did advance
}

// A split lattice's slab whose device fails mid-run cannot finish the
// exchanges its neighbours wait for: the process ends with status 1 and
// says why, rather than running on with a broken sequence of messages.
// One slab holding the whole lattice, its own neighbour through a halo
// that copies its sends back.
struct Self_halo {
    const void* send_down = nullptr;
    const void* send_up = nullptr;
    void* recv_down = nullptr;
    void* recv_up = nullptr;
    long long bytes = 0;
    static void begin(void* c, const void* down, const void* up, void* from_below, void* from_above,
                      long long bytes) {
        *static_cast<Self_halo*>(c) = Self_halo{down, up, from_below, from_above, bytes};
    }
    static void end(void* c) {
        const Self_halo& h = *static_cast<Self_halo*>(c);
        std::memcpy(h.recv_down, h.send_up, size_t(h.bytes));
        std::memcpy(h.recv_up, h.send_down, size_t(h.bytes));
    }
};

void run_slab_until_the_device_fails() {
    Scratch_dir dir;
    dir.write_ini(lattice + "backend opencl\n");
    static Self_halo self;
    static const KOVRAT_HALO halo{&self, &Self_halo::begin, &Self_halo::end, nullptr};
    if (SLAB(0, 16, &halo) != 0) std::_Exit(2);
    int count = 0;
    NDEVICES(&count);
    if (count != 1) std::_Exit(3);
    const size_t n = 6 * 6 * 18;
    std::vector<double> ro(n, 1.0), u(n, 0.0), temp(n, 0.8);
    const Profile start = film(16);
    for (int k = 1; k <= 16; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 4; ++i) ro[i + 6 * (j + 6 * k)] = start(i - 1, j - 1, k - 1);
    INIT(ro.data(), nullptr, u.data(), u.data(), u.data(), temp.data(), 1.0, 0.8);
    SUBR(ro.data(), nullptr, temp.data(), 1.0);
    setenv("KOVRAT_LBM_FAULT", "run", 1);
    SUBR(ro.data(), nullptr, temp.data(), 1.0);
    std::_Exit(0);  // not reached when the failure ends the process
}

TEST(OpenclFallback, DeviceFailureOfASlabEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_slab_until_the_device_fails(), testing::ExitedWithCode(1),
                "libkovrat_lbm: OpenCL on .*, double, layers 0 to 15\n"
                "(.|\n)*OpenCL failed during SUBR on the slab of layers 0 to 15: forced device "
                "failure(.|\n)*the halo exchange with the neighbouring slabs cannot go on");
}

}  // namespace
