// The OpenCL backend: device discovery, the kernels' build, the buffers and
// the step loop with the halo exchange between two devices.
#include "opencl_backend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "opencl_kernels.hpp"

namespace lbm {
namespace {

std::string error_name(cl_int code) {
    switch (code) {
        case CL_DEVICE_NOT_FOUND:
            return "CL_DEVICE_NOT_FOUND";
        case CL_DEVICE_NOT_AVAILABLE:
            return "CL_DEVICE_NOT_AVAILABLE";
        case CL_OUT_OF_RESOURCES:
            return "CL_OUT_OF_RESOURCES";
        case CL_OUT_OF_HOST_MEMORY:
            return "CL_OUT_OF_HOST_MEMORY";
        case CL_MEM_OBJECT_ALLOCATION_FAILURE:
            return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
        case CL_BUILD_PROGRAM_FAILURE:
            return "CL_BUILD_PROGRAM_FAILURE";
        case CL_INVALID_VALUE:
            return "CL_INVALID_VALUE";
        case CL_INVALID_BUFFER_SIZE:
            return "CL_INVALID_BUFFER_SIZE";
        case CL_INVALID_WORK_GROUP_SIZE:
            return "CL_INVALID_WORK_GROUP_SIZE";
        case CL_INVALID_KERNEL_ARGS:
            return "CL_INVALID_KERNEL_ARGS";
        case -1001:
            return "CL_PLATFORM_NOT_FOUND_KHR";
        default:
            return "error " + std::to_string(code);
    }
}

void check(cl_int code, const char* what) {
    if (code != CL_SUCCESS)
        throw Opencl_unavailable(std::string(what) + " failed: " + error_name(code));
}

template <class T>
void set_arg(cl_kernel k, cl_uint index, const T& value) {
    check(clSetKernelArg(k, index, sizeof value, &value), "clSetKernelArg");
}

std::string device_string(cl_device_id d, cl_device_info what) {
    size_t size = 0;
    if (clGetDeviceInfo(d, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
    std::string s(size, '\0');
    clGetDeviceInfo(d, what, size, s.data(), nullptr);
    s.resize(std::strlen(s.c_str()));
    return s;
}

template <class T>
T device_value(cl_device_id d, cl_device_info what) {
    T value{};
    check(clGetDeviceInfo(d, what, sizeof value, &value, nullptr), "clGetDeviceInfo");
    return value;
}

#ifdef KOVRAT_LBM_TEST_FAULTS
// Faults a test can force in the test-only build of the library, through
// KOVRAT_LBM_FAULT: "build" (the kernels fail to compile), "nofp64" (the
// device claims no double precision), "memory" (the device claims 4 KiB),
// "run" (the device fails at the next SUBR).
bool fault(const char* name) {
    const char* v = std::getenv("KOVRAT_LBM_FAULT");
    return v && std::strcmp(v, name) == 0;
}
#else
constexpr bool fault(const char*) {
    return false;
}
#endif

// No OpenCL device of the kind asked for: with backend auto and no GPU
// this is the ordinary way to the CPU solver, not a failure.
struct No_device : Opencl_unavailable {
    using Opencl_unavailable::Opencl_unavailable;
};

// The OpenCL devices the request may use, in platform order.
std::vector<cl_device_id> find_devices(bool gpu_only) {
    cl_uint count = 0;
    const cl_int found = clGetPlatformIDs(0, nullptr, &count);
    if (found == -1001 /* CL_PLATFORM_NOT_FOUND_KHR */ || (found == CL_SUCCESS && count == 0))
        throw No_device("no OpenCL platform found");
    check(found, "clGetPlatformIDs");
    std::vector<cl_platform_id> platforms(count);
    check(clGetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
    const cl_device_type type = gpu_only ? CL_DEVICE_TYPE_GPU : CL_DEVICE_TYPE_ALL;
    std::vector<cl_device_id> devices;
    for (cl_platform_id p : platforms) {
        cl_uint n = 0;
        if (clGetDeviceIDs(p, type, 0, nullptr, &n) != CL_SUCCESS || n == 0) continue;
        std::vector<cl_device_id> ds(n);
        if (clGetDeviceIDs(p, type, n, ds.data(), nullptr) != CL_SUCCESS) continue;
        for (cl_device_id d : ds)
            if (device_value<cl_bool>(d, CL_DEVICE_AVAILABLE)) devices.push_back(d);
    }
    return devices;
}

// Device-side bytes per population (or field) value.
size_t value_bytes(Precision p) {
    return p == Precision::float32 ? sizeof(float) : sizeof(double);
}

constexpr int q = 19;
constexpr double weight[q] = {1.0 / 3,  1.0 / 18, 1.0 / 18, 1.0 / 18, 1.0 / 18, 1.0 / 18, 1.0 / 18,
                              1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36,
                              1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36, 1.0 / 36};
constexpr int cx[q] = {0, 1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0};
constexpr int cy[q] = {0, 0, 0, 1, -1, 0, 0, 1, -1, -1, 1, 0, 0, 0, 0, 1, -1, 1, -1};
constexpr int cz[q] = {0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 1, -1, -1, 1, 1, -1, -1, 1};

}  // namespace

// One device's share: its layers, buffers, program and kernels.
struct Opencl_backend::Device {
    cl_device_id id = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel potential = nullptr, collide = nullptr, density = nullptr;
    cl_kernel pack_populations = nullptr, unpack_populations = nullptr;  // two devices only
    cl_kernel pack_potential = nullptr, unpack_potential = nullptr;
    cl_mem f[19] = {};                             // populations, one buffer per link
    cl_mem phi = nullptr;                          // pseudopotential, every held layer
    cl_mem temp = nullptr;                         // one slab's temperature
    cl_mem rho = nullptr;                          // interior density for the copy back
    cl_mem halo_out = nullptr, halo_in = nullptr;  // two devices: ten planes each way
    int first_slab = 0;                            // slab index of its lowest interior layer
    size_t local = 64, global = 0;                 // work-group and range: all interior nodes
    size_t plane_global = 0;                       // range of the halo kernels: one plane

    ~Device() {
        for (cl_mem m : f)
            if (m) clReleaseMemObject(m);
        for (cl_mem m : {phi, temp, rho, halo_out, halo_in})
            if (m) clReleaseMemObject(m);
        for (cl_kernel k : {potential, collide, density, pack_populations, unpack_populations,
                            pack_potential, unpack_potential})
            if (k) clReleaseKernel(k);
        if (program) clReleaseProgram(program);
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
    }
};

Opencl_backend::Opencl_backend(const Lattice_config& r, bool gpu_only) : cfg_(r) {
    if (r.devices < 1 || r.devices > 2) throw Opencl_unavailable("slab count must be 1 or 2");
    std::vector<cl_device_id> found = find_devices(gpu_only);
    if (found.empty())
        throw No_device(gpu_only ? "no GPU-type OpenCL device found" : "no OpenCL device found");
    const int use = std::min<int>(r.devices, static_cast<int>(found.size()));
    if (r.devices == 2 && use == 1) {
        std::fprintf(stderr, "libkovrat_lbm: one OpenCL device for two slabs: both slabs on %s\n",
                     device_string(found[0], CL_DEVICE_NAME).c_str());
    }
    plane_ = static_cast<size_t>(r.nx0) * r.ny0;
    layers_ = use == 1 ? r.devices * r.nz0 : r.nz0;  // interior layers per device
    ghosts_ = use == 2;
    held_ = layers_ + (ghosts_ ? 2 : 0);
    nodes_ = plane_ * held_;
    if (static_cast<unsigned long long>(nodes_) * q >= (1ull << 32))
        throw Opencl_unavailable("lattice too large for the kernels' 32-bit node index");

    const size_t vb = value_bytes(r.precision);
    const size_t pop_bytes = nodes_ * vb;  // one population's buffer, the largest
    const size_t total = q * pop_bytes + nodes_ * vb + plane_ * r.nz0 * vb + plane_ * layers_ * vb +
                         (ghosts_ ? 20 * plane_ * vb : 0);
    for (int d = 0; d < use; ++d) {
        auto dev = std::make_unique<Device>();
        dev->id = found[d];
        dev->first_slab = d;
        const std::string name = device_string(dev->id, CL_DEVICE_NAME);
        if (r.precision == Precision::float64) {
            const auto fp = device_value<cl_device_fp_config>(dev->id, CL_DEVICE_DOUBLE_FP_CONFIG);
            if (fp == 0 || fault("nofp64"))
                throw Opencl_unavailable(name +
                                         " has no double precision, which precision double needs");
        }
        cl_ulong mem = device_value<cl_ulong>(dev->id, CL_DEVICE_GLOBAL_MEM_SIZE);
        cl_ulong max_alloc = device_value<cl_ulong>(dev->id, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
        if (fault("memory")) mem = max_alloc = 4096;
        if (total > mem || pop_bytes > max_alloc) {
            throw Opencl_unavailable(name + " has too little memory: the lattice needs " +
                                     std::to_string(total >> 20) + " MiB (largest buffer " +
                                     std::to_string(pop_bytes >> 20) + " MiB), the device offers " +
                                     std::to_string(mem >> 20) + " MiB (largest buffer " +
                                     std::to_string(max_alloc >> 20) + " MiB)");
        }
        cl_int err = CL_SUCCESS;
        dev->context = clCreateContext(nullptr, 1, &dev->id, nullptr, nullptr, &err);
        check(err, "clCreateContext");
        dev->queue = clCreateCommandQueue(dev->context, dev->id, 0, &err);
        check(err, "clCreateCommandQueue");
        build(*dev, name);
        for (cl_mem& m : dev->f) {
            m = clCreateBuffer(dev->context, CL_MEM_READ_WRITE, pop_bytes, nullptr, &err);
            check(err, "clCreateBuffer (populations)");
        }
        dev->phi = clCreateBuffer(dev->context, CL_MEM_READ_WRITE, nodes_ * vb, nullptr, &err);
        check(err, "clCreateBuffer (potential)");
        dev->temp =
            clCreateBuffer(dev->context, CL_MEM_READ_ONLY, plane_ * r.nz0 * vb, nullptr, &err);
        check(err, "clCreateBuffer (temperature)");
        dev->rho =
            clCreateBuffer(dev->context, CL_MEM_WRITE_ONLY, plane_ * layers_ * vb, nullptr, &err);
        check(err, "clCreateBuffer (density)");
        if (ghosts_) {
            for (cl_mem* m : {&dev->halo_out, &dev->halo_in}) {
                *m = clCreateBuffer(dev->context, CL_MEM_READ_WRITE, 10 * plane_ * vb, nullptr,
                                    &err);
                check(err, "clCreateBuffer (halo)");
            }
        }
        bind(*dev);
        names_.push_back(name);
        devices_.push_back(std::move(dev));
    }
}

Opencl_backend::~Opencl_backend() = default;

void Opencl_backend::build(Device& dev, const std::string& name) {
    std::string source = opencl_kernels_source;
    if (fault("build")) source += "\n#error forced build failure (test)\n";
    const char* text = source.c_str();
    cl_int err = CL_SUCCESS;
    dev.program = clCreateProgramWithSource(dev.context, 1, &text, nullptr, &err);
    check(err, "clCreateProgramWithSource");
    const bool dbl = cfg_.precision == Precision::float64;
    std::string options =
        "-DNX=" + std::to_string(cfg_.nx0) + " -DNY=" + std::to_string(cfg_.ny0) +
        " -DNZD=" + std::to_string(held_) + " -DZ0=" + (ghosts_ ? "1" : "0") +
        " -DNZL=" + std::to_string(layers_) + " -DNZ0=" + std::to_string(cfg_.nz0) +
        " -DWRAP_Z=" + (ghosts_ ? "0" : "1") + " -DUSE_DOUBLE=" + (dbl ? "1" : "0");
    if (!dbl) options += " -cl-single-precision-constant";
    err = clBuildProgram(dev.program, 1, &dev.id, options.c_str(), nullptr, nullptr);
    if (err != CL_SUCCESS) {
        size_t size = 0;
        clGetProgramBuildInfo(dev.program, dev.id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string log(size, '\0');
        if (size)
            clGetProgramBuildInfo(dev.program, dev.id, CL_PROGRAM_BUILD_LOG, size, log.data(),
                                  nullptr);
        log.resize(std::strlen(log.c_str()));
        throw Opencl_unavailable("the kernels failed to build on " + name + " (" + error_name(err) +
                                 "); compiler log:\n" + log);
    }
    const auto kernel = [&](const char* kname) {
        cl_kernel k = clCreateKernel(dev.program, kname, &err);
        check(err, (std::string("clCreateKernel (") + kname + ")").c_str());
        return k;
    };
    dev.potential = kernel("potential");
    dev.collide = kernel("collide");
    dev.density = kernel("density");
    dev.pack_populations = kernel("pack_populations");
    dev.unpack_populations = kernel("unpack_populations");
    dev.pack_potential = kernel("pack_potential");
    dev.unpack_potential = kernel("unpack_potential");

    // Work-group size: a multiple of the device's preferred multiple, at
    // most 256, and the range padded to whole groups (the kernels ignore
    // the excess work-items).
    size_t most = 0, multiple = 1;
    check(clGetKernelWorkGroupInfo(dev.collide, dev.id, CL_KERNEL_WORK_GROUP_SIZE, sizeof most,
                                   &most, nullptr),
          "clGetKernelWorkGroupInfo");
    clGetKernelWorkGroupInfo(dev.collide, dev.id, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                             sizeof multiple, &multiple, nullptr);
    multiple = std::max<size_t>(multiple, 1);
    size_t local = std::min<size_t>(std::min<size_t>(most, 256), 256);
    local = std::max(multiple, local / multiple * multiple);
    if (local > most) local = most;
    dev.local = local;
    const size_t items = plane_ * layers_;
    dev.global = (items + local - 1) / local * local;
    dev.plane_global = (plane_ + local - 1) / local * local;
}

// The kernels' buffer arguments, fixed for the lattice's life; the step
// parity, tauinv and the halo layers are set where they change.
void Opencl_backend::bind(Device& dev) {
    for (cl_uint i = 0; i < q; ++i)
        for (cl_kernel k : {dev.potential, dev.collide, dev.density, dev.pack_populations,
                            dev.unpack_populations})
            set_arg(k, i, dev.f[i]);
    set_arg(dev.potential, q, dev.temp);
    set_arg(dev.potential, q + 1, dev.phi);
    set_arg(dev.collide, q, dev.phi);
    set_arg(dev.density, q, dev.rho);
    if (ghosts_) {
        set_arg(dev.pack_populations, q, dev.halo_out);
        set_arg(dev.unpack_populations, q, dev.halo_in);
        set_arg(dev.pack_potential, 0, dev.phi);
        set_arg(dev.pack_potential, 1, dev.halo_out);
        set_arg(dev.unpack_potential, 0, dev.phi);
        set_arg(dev.unpack_potential, 1, dev.halo_in);
    }
}

void Opencl_backend::init(const double* ro, const double* ro2, const double* ux, const double* uy,
                          const double* uz, const double* Temp, double /*tauinv*/, double Tem) {
    tem_ = Tem;
    const size_t nx = cfg_.nx(), ny = cfg_.ny();
    const double shift = cfg_.precision == Precision::float32 ? 1.0 : 0.0;
    const int z0 = ghosts_ ? 1 : 0;
    std::vector<std::vector<double>> f(q, std::vector<double>(nodes_, 0.0));
    for (auto& dev : devices_) {
        // Populations at equilibrium from the interior of the host fields,
        // each in its own slot (the state after an odd step). Ghost layers
        // are filled by the exchange before the first step that reads them.
        for (int z = 0; z < layers_; ++z) {
            const int slab = dev->first_slab + z / cfg_.nz0;
            const double* rho_field = slab == 0 ? ro : ro2;
            const size_t k = z % cfg_.nz0 + 1;
            for (int y = 0; y < cfg_.ny0; ++y) {
                for (int x = 0; x < cfg_.nx0; ++x) {
                    const size_t h = (x + 1) + nx * ((y + 1) + ny * k);
                    const size_t n = x + cfg_.nx0 * (y + size_t(cfg_.ny0) * (z + z0));
                    const double r = rho_field[h], u = ux[h], v = uy[h], s = uz[h];
                    const double uu = u * u + v * v + s * s;
                    for (int i = 0; i < q; ++i) {
                        const double cu = cx[i] * u + cy[i] * v + cz[i] * s;
                        const double feq = weight[i] * r * (1 + 3 * cu + 4.5 * cu * cu - 1.5 * uu);
                        f[i][n] = feq - weight[i] * shift;
                    }
                }
            }
        }
        for (int i = 0; i < q; ++i) upload(*dev, dev->f[i], f[i]);
    }
    parity_ = 0;
    // The reference of the potential's deviation (see the kernels): at
    // density 1 and INIT's temperature, a usual one where that is odd.
    const double t0 = Tem > 0 && Tem < 2 ? Tem : 0.8;
    const double phi_ref = std::sqrt(1.0 / 3 - 0.01 * (4 * t0 - 3));
    for (auto& dev : devices_) {
        if (cfg_.precision == Precision::float64) {
            set_arg(dev->potential, q + 3, t0);
            set_arg(dev->potential, q + 4, phi_ref);
            set_arg(dev->collide, q + 3, phi_ref);
        } else {
            set_arg(dev->potential, q + 3, float(t0));
            set_arg(dev->potential, q + 4, float(phi_ref));
            set_arg(dev->collide, q + 3, float(phi_ref));
        }
    }
    upload_temperature(Temp);
}

void Opencl_backend::upload(Device& dev, cl_mem buffer, const std::vector<double>& values) {
    if (cfg_.precision == Precision::float32) {
        staging_.resize(values.size() * sizeof(float));
        float* out = reinterpret_cast<float*>(staging_.data());
        for (size_t n = 0; n < values.size(); ++n) out[n] = static_cast<float>(values[n]);
    } else {
        staging_.resize(values.size() * sizeof(double));
        std::memcpy(staging_.data(), values.data(), staging_.size());
    }
    check(clEnqueueWriteBuffer(dev.queue, buffer, CL_TRUE, 0, staging_.size(), staging_.data(), 0,
                               nullptr, nullptr),
          "clEnqueueWriteBuffer");
}

// The interior of one slab's temperature field, which every device reads
// at the local index of each of its slabs.
void Opencl_backend::upload_temperature(const double* Temp) {
    const size_t nx = cfg_.nx(), ny = cfg_.ny();
    std::vector<double> t(plane_ * cfg_.nz0);
    for (int k = 0; k < cfg_.nz0; ++k)
        for (int y = 0; y < cfg_.ny0; ++y)
            for (int x = 0; x < cfg_.nx0; ++x)
                t[x + cfg_.nx0 * (y + size_t(cfg_.ny0) * k)] =
                    Temp[(x + 1) + nx * ((y + 1) + ny * (k + 1))];
    for (auto& dev : devices_) upload(*dev, dev->temp, t);
}

// Two devices: the halo goes through the host. Each device packs what the
// other needs into its outgoing halo buffer; both reads are queued and
// waited for together; then each device's queue gets the other's planes
// and unpacks them, ahead of the next kernel on the same in-order queue.
// The host area of one kind of exchange is reused only after the other
// kind has waited for all queues, so no pending write still reads it.
//
// Populations: before an odd step, the down- and upward slots of the
// other's top and bottom layers go into this device's ghost layers below
// and above (pack from layers top, 1 into 0, top + 1); after it, the slots
// this device's nodes wrote into its ghost layers go to the other's top
// and bottom layers (pack from 0, top + 1 into top, 1).
void Opencl_backend::exchange_populations(bool before_odd) {
    if (!ghosts_) return;
    const cl_uint top = layers_, ghost_top = layers_ + 1;
    const cl_uint from[2] = {before_odd ? top : 0, before_odd ? 1 : ghost_top};
    const cl_uint to[2] = {before_odd ? 0 : top, before_odd ? ghost_top : 1};
    for (auto& dev : devices_) {
        set_arg(dev->pack_populations, q + 1, from[0]);
        set_arg(dev->pack_populations, q + 2, from[1]);
        set_arg(dev->unpack_populations, q + 1, to[0]);
        set_arg(dev->unpack_populations, q + 2, to[1]);
    }
    exchange(&Device::pack_populations, &Device::unpack_populations, 10, 1);
}

// Potential: each device's boundary layers into the other's ghost layers.
void Opencl_backend::exchange_potential() {
    if (!ghosts_) return;
    exchange(&Device::pack_potential, &Device::unpack_potential, 2, 0);
}

void Opencl_backend::exchange(cl_kernel Device::*pack, cl_kernel Device::*unpack, size_t planes,
                              int area_index) {
    const size_t bytes = planes * plane_ * value_bytes(cfg_.precision);
    std::vector<unsigned char>& area = halo_[area_index];
    area.resize(2 * bytes);
    for (size_t d = 0; d < 2; ++d) {
        Device& dev = *devices_[d];
        run_plane(dev, dev.*pack);
        check(clEnqueueReadBuffer(dev.queue, dev.halo_out, CL_FALSE, 0, bytes,
                                  area.data() + d * bytes, 0, nullptr, nullptr),
              "clEnqueueReadBuffer (halo)");
    }
    for (auto& dev : devices_) check(clFinish(dev->queue), "clFinish");
    for (size_t d = 0; d < 2; ++d) {
        Device& dev = *devices_[d];
        check(clEnqueueWriteBuffer(dev.queue, dev.halo_in, CL_FALSE, 0, bytes,
                                   area.data() + (1 - d) * bytes, 0, nullptr, nullptr),
              "clEnqueueWriteBuffer (halo)");
        run_plane(dev, dev.*unpack);
    }
}

void Opencl_backend::run(Device& dev, cl_kernel kernel) {
    check(clEnqueueNDRangeKernel(dev.queue, kernel, 1, nullptr, &dev.global, &dev.local, 0, nullptr,
                                 nullptr),
          "clEnqueueNDRangeKernel");
}

void Opencl_backend::run_plane(Device& dev, cl_kernel kernel) {
    check(clEnqueueNDRangeKernel(dev.queue, kernel, 1, nullptr, &dev.plane_global, &dev.local, 0,
                                 nullptr, nullptr),
          "clEnqueueNDRangeKernel");
}

void Opencl_backend::advance(int steps) {
    if (fault("run")) throw Opencl_unavailable("forced device failure (test)");
    for (int s = 0; s < steps; ++s) {
        const cl_int odd = parity_;
        if (odd) exchange_populations(true);
        for (auto& dev : devices_) {
            set_arg(dev->potential, q + 2, odd);
            set_arg(dev->collide, q + 2, odd);
            run(*dev, dev->potential);
        }
        exchange_potential();
        for (auto& dev : devices_) run(*dev, dev->collide);
        if (odd) exchange_populations(false);
        parity_ = 1 - parity_;
    }
}

void Opencl_backend::step(double* ro, double* ro2, const double* Temp, double tauinv) {
    if (!fallback_) {
        try {
            for (auto& dev : devices_) {
                if (cfg_.precision == Precision::float64)
                    set_arg(dev->collide, q + 1, tauinv);
                else
                    set_arg(dev->collide, q + 1, static_cast<float>(tauinv));
            }
            upload_temperature(Temp);
            advance(cfg_.nt);
            read_density(ro, ro2);
            return;
        } catch (const std::exception& e) {  // a device error, or host memory for the copies
            // The lattice on the device is lost; the CPU solver carries on
            // from the densities of the last call, at rest.
            std::fprintf(stderr,
                         "libkovrat_lbm: OpenCL failed during SUBR: %s\n"
                         "libkovrat_lbm: continuing on the CPU solver from the densities of the "
                         "previous call, velocities at rest\n",
                         e.what());
            std::vector<double> zero(cfg_.slab_elements(), 0.0);
            fallback_ = make_cpu_backend(cfg_);
            fallback_->init(ro, ro2, zero.data(), zero.data(), zero.data(), Temp, tauinv, tem_);
        }
    }
    fallback_->step(ro, ro2, Temp, tauinv);
}

void Opencl_backend::read_density(double* ro, double* ro2) {
    const size_t vb = value_bytes(cfg_.precision);
    const size_t count = plane_ * layers_;
    std::vector<double> rho(count * devices_.size());
    // After an even step a node's populations sit at its neighbours, in
    // the ghost layers too: the exchange an odd step starts with puts
    // them there (and is harmless to repeat at that step).
    const cl_int odd = parity_;
    if (odd) exchange_populations(true);
    for (size_t d = 0; d < devices_.size(); ++d) {
        Device& dev = *devices_[d];
        set_arg(dev.density, q + 1, odd);
        run(dev, dev.density);
        staging_.resize(count * vb);
        check(clEnqueueReadBuffer(dev.queue, dev.rho, CL_TRUE, 0, staging_.size(), staging_.data(),
                                  0, nullptr, nullptr),
              "clEnqueueReadBuffer (density)");
        double* out = rho.data() + d * count;
        if (vb == sizeof(float)) {
            const float* in = reinterpret_cast<const float*>(staging_.data());
            // Float keeps rho - 1 (the populations less w_i): add 1 here.
            for (size_t n = 0; n < count; ++n) out[n] = 1.0 + in[n];
        } else {
            std::memcpy(out, staging_.data(), staging_.size());
        }
    }
    // Every host node, border included, from the periodic lattice of
    // devices * nz0 layers.
    const int height = cfg_.devices * cfg_.nz0;
    const size_t nx = cfg_.nx(), ny = cfg_.ny();
    const auto wrap = [](int v, int n) { return (v + n) % n; };
    for (int slab = 0; slab < cfg_.devices; ++slab) {
        double* field = slab == 0 ? ro : ro2;
        for (int k = 0; k < cfg_.nz(); ++k) {
            const size_t gz = wrap(slab * cfg_.nz0 + k - 1, height);
            for (int j = 0; j < cfg_.ny(); ++j) {
                const size_t gy = wrap(j - 1, cfg_.ny0);
                for (int i = 0; i < cfg_.nx(); ++i) {
                    const size_t gx = wrap(i - 1, cfg_.nx0);
                    field[i + nx * (j + ny * k)] = rho[gx + cfg_.nx0 * (gy + cfg_.ny0 * gz)];
                }
            }
        }
    }
}

// Brings the lattice to parity 0 (every population in its own slot), as
// the CPU solver does, by moving values only: after an even step f_i of a
// node sits in slot opp(i) of the node at -c_i, ghost layers included once
// the exchange an odd step starts with has filled them.
void Opencl_backend::canonical_parity() {
    if (parity_ == 0) return;
    exchange_populations(true);
    const size_t vb = value_bytes(cfg_.precision);
    const auto opp = [](int i) { return i == 0 ? 0 : (i % 2 == 1 ? i + 1 : i - 1); };
    const int nx0 = cfg_.nx0, ny0 = cfg_.ny0, z0 = ghosts_ ? 1 : 0;
    for (auto& dev : devices_) {
        std::vector<std::vector<unsigned char>> src(q, std::vector<unsigned char>(nodes_ * vb));
        for (int i = 0; i < q; ++i)
            check(clEnqueueReadBuffer(dev->queue, dev->f[i], CL_TRUE, 0, nodes_ * vb, src[i].data(),
                                      0, nullptr, nullptr),
                  "clEnqueueReadBuffer (populations)");
        std::vector<unsigned char> dst(nodes_ * vb);
        for (int i = 0; i < q; ++i) {
            const unsigned char* from = src[opp(i)].data();
            for (int z = 0; z < layers_; ++z) {
                // Layer of the node at -c_i: a ghost layer with two devices,
                // the wrapped layer when this device holds the whole height.
                const int zs = ghosts_ ? z + z0 - cz[i] : (z - cz[i] + layers_) % layers_;
                for (int y = 0; y < ny0; ++y) {
                    const int ys = (y - cy[i] + ny0) % ny0;
                    for (int x = 0; x < nx0; ++x) {
                        const int xs = (x - cx[i] + nx0) % nx0;
                        const size_t n = x + size_t(nx0) * (y + size_t(ny0) * (z + z0));
                        const size_t m = xs + size_t(nx0) * (ys + size_t(ny0) * zs);
                        std::memcpy(dst.data() + n * vb, from + m * vb, vb);
                    }
                }
            }
            check(clEnqueueWriteBuffer(dev->queue, dev->f[i], CL_TRUE, 0, nodes_ * vb, dst.data(),
                                       0, nullptr, nullptr),
                  "clEnqueueWriteBuffer (populations)");
        }
    }
    parity_ = 0;
}

// copy(device, first local layer (ghosts counted), first layer of the range
// it holds relative to z0, layer count) for every device holding layers of
// z0 <= z < z0 + layers.
template <class Copy>
void Opencl_backend::each_device_range(int z0, int layers, Copy copy) {
    for (size_t d = 0; d < devices_.size(); ++d) {
        const int first = int(d) * layers_;  // global layer of the device's first interior layer
        const int a = std::max(z0, first), b = std::min(z0 + layers, first + layers_);
        if (a < b) copy(*devices_[d], a - first + (ghosts_ ? 1 : 0), a - z0, b - a);
    }
}

void Opencl_backend::read_populations(int z0, int layers, void* out) {
    if (fallback_) return fallback_->read_populations(z0, layers, out);
    canonical_parity();
    const size_t vb = value_bytes(cfg_.precision);
    unsigned char* o = static_cast<unsigned char*>(out);
    each_device_range(z0, layers, [&](Device& dev, int local, int offset, int count) {
        std::vector<unsigned char> buffer(plane_ * count * vb);
        for (int i = 0; i < q; ++i) {
            check(clEnqueueReadBuffer(dev.queue, dev.f[i], CL_TRUE, plane_ * local * vb,
                                      buffer.size(), buffer.data(), 0, nullptr, nullptr),
                  "clEnqueueReadBuffer (populations)");
            unsigned char* base = o + plane_ * offset * q * vb;
            for (size_t n = 0; n < plane_ * count; ++n)
                std::memcpy(base + (n * q + i) * vb, buffer.data() + n * vb, vb);
        }
    });
}

void Opencl_backend::load_populations(int z0, int layers, const void* in) {
    if (fallback_) return fallback_->load_populations(z0, layers, in);
    canonical_parity();
    const size_t vb = value_bytes(cfg_.precision);
    const unsigned char* v = static_cast<const unsigned char*>(in);
    each_device_range(z0, layers, [&](Device& dev, int local, int offset, int count) {
        std::vector<unsigned char> buffer(plane_ * count * vb);
        for (int i = 0; i < q; ++i) {
            const unsigned char* base = v + plane_ * offset * q * vb;
            for (size_t n = 0; n < plane_ * count; ++n)
                std::memcpy(buffer.data() + n * vb, base + (n * q + i) * vb, vb);
            check(clEnqueueWriteBuffer(dev.queue, dev.f[i], CL_TRUE, plane_ * local * vb,
                                       buffer.size(), buffer.data(), 0, nullptr, nullptr),
                  "clEnqueueWriteBuffer (populations)");
        }
    });
}

std::string Opencl_backend::description() const {
    std::string s = "OpenCL on ";
    for (size_t d = 0; d < names_.size(); ++d) s += (d ? " and " : "") + names_[d];
    return s + (cfg_.precision == Precision::float32 ? ", float" : ", double");
}

// Per step, potential: 19 populations and the temperature read, the
// potential written; collide: 19 populations and the potential read (the
// neighbours' from cache), 19 written. Per SUBR call, spread over its nt
// steps: the temperature uploaded and the density kernel (19 read, 1
// written, copied back). Halo planes of two devices are left out: a
// fraction 2/nz0 of the lattice at most.
double Opencl_backend::bytes_per_update() const {
    return (60.0 + (1.0 + 21.0) / cfg_.nt) * value_bytes(cfg_.precision);
}

std::unique_ptr<Backend> start_backend(const Lattice_config& cfg, const double* ro,
                                       const double* ro2, const double* ux, const double* uy,
                                       const double* uz, const double* Temp, double tauinv,
                                       double Tem) {
    // A slab of a split lattice runs on the CPU solver only: the OpenCL
    // kernels wrap z themselves. Said when OpenCL was asked for by name.
    if (cfg.slab() && cfg.backend == Backend_kind::opencl)
        std::fprintf(stderr,
                     "libkovrat_lbm: OpenCL does not run a slab of a lattice split over "
                     "processes; the CPU solver runs layers %d to %d\n",
                     cfg.slab_z0, cfg.slab_z0 + cfg.slab_layers - 1);
    if (cfg.backend != Backend_kind::cpu && !cfg.slab()) {
        const bool gpu_only = cfg.backend == Backend_kind::automatic;
        std::string reason;
        bool absent = false;
        try {
            auto gpu = std::make_unique<Opencl_backend>(cfg, gpu_only);
            gpu->init(ro, ro2, ux, uy, uz, Temp, tauinv, Tem);
            std::fprintf(stderr, "libkovrat_lbm: %s\n", gpu->description().c_str());
            return gpu;
        } catch (const No_device& e) {
            reason = e.what();
            absent = true;
        } catch (const Opencl_unavailable& e) {
            reason = e.what();
        } catch (const std::bad_alloc&) {
            reason = "out of host memory while setting up the devices";
        }
        // Without a GPU, automatic means the CPU solver: nothing to report.
        if (!(gpu_only && absent)) {
            std::fprintf(stderr,
                         "libkovrat_lbm: OpenCL backend unavailable: %s\n"
                         "libkovrat_lbm: falling back to the CPU solver (%d slab%s)\n",
                         reason.c_str(), cfg.devices, cfg.devices == 1 ? "" : "s");
        }
    }
    auto cpu = make_cpu_backend(cfg);
    cpu->init(ro, ro2, ux, uy, uz, Temp, tauinv, Tem);
    return cpu;
}

}  // namespace lbm
