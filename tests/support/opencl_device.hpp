// Whether this machine has an OpenCL device, and the one way the tests of
// the OpenCL backend skip without one. The question goes to OpenCL itself
// (any platform, any type of device), not to the compute library: where a
// device is present and the library does not run on it, the test fails. It
// is asked in a child process, so that the test's own process has loaded no
// OpenCL driver yet: PoCL reads its device list from the environment at the
// first OpenCL call of a process, which a test may still set.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace test_support {

// True when some platform has a device; `said` gets its name, or why there
// is none.
inline bool opencl_device_present(std::string& said) {
    int out[2];
    if (pipe(out) != 0) {
        said = "cannot ask (no pipe)";
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string text = "no OpenCL platform";
        bool found = false;
        cl_uint platforms = 0;
        if (clGetPlatformIDs(0, nullptr, &platforms) == CL_SUCCESS && platforms > 0) {
            std::vector<cl_platform_id> ids(platforms);
            clGetPlatformIDs(platforms, ids.data(), nullptr);
            text = "no device on any of " + std::to_string(platforms) + " OpenCL platforms";
            for (cl_platform_id p : ids) {
                cl_device_id device;
                cl_uint devices = 0;
                if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, &devices) != CL_SUCCESS ||
                    devices == 0)
                    continue;
                char name[256] = {};
                clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
                text = name;
                found = true;
                break;
            }
        }
        (void)!write(out[1], text.data(), text.size());
        _exit(found ? 0 : 1);
    }
    close(out[1]);
    said.clear();
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    close(out[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        said = "cannot ask (no child process)";
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_support

// In a test's body: skips the test, with the same message in every test,
// when no OpenCL device is present.
#define SKIP_WITHOUT_OPENCL_DEVICE()                                          \
    do {                                                                      \
        std::string opencl_said_;                                             \
        if (!test_support::opencl_device_present(opencl_said_))               \
            GTEST_SKIP() << "no OpenCL device here (" << opencl_said_ << ")"; \
    } while (false)
