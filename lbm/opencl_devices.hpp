// The OpenCL platform as the OpenCL backend sees it: the devices a request
// may use, what a device reports about itself, and a failed OpenCL call
// turned into the reason the backend cannot run.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lbm {

// Why the OpenCL backend cannot run: reported, then the CPU solver runs.
struct Opencl_unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No OpenCL device of the kind asked for: with backend auto and no GPU
// this is the ordinary way to the CPU solver, not a failure.
struct No_device : Opencl_unavailable {
    using Opencl_unavailable::Opencl_unavailable;
};

// The name of an OpenCL error code (CL_OUT_OF_RESOURCES, ...), or
// "error <code>".
std::string error_name(cl_int code);

// Throws Opencl_unavailable("<what> failed: <error name>") unless `code` is
// CL_SUCCESS.
void check(cl_int code, const char* what);

// A string of clGetDeviceInfo, empty when the device does not tell.
std::string device_string(cl_device_id d, cl_device_info what);

// A value of clGetDeviceInfo; throws Opencl_unavailable when the device
// does not give it.
template <class T>
T device_value(cl_device_id d, cl_device_info what) {
    T value{};
    check(clGetDeviceInfo(d, what, sizeof value, &value, nullptr), "clGetDeviceInfo");
    return value;
}

// The OpenCL devices the request may use, in platform order: the available
// ones of every platform, GPU-type ones only with gpu_only. Throws No_device
// when there is no platform.
std::vector<cl_device_id> find_devices(bool gpu_only);

}  // namespace lbm
