#include "core/library_keys.hpp"

#include <cstdint>

namespace {

// Reads one key; false with the fault when its text does not convert or
// its value breaks `holds`.
template <class T, class Rule>
bool take(const Ini_file& file, const char* key, T& dest, const T& def, Rule holds,
          const char* rule, Key_fault& fault) {
    std::string why;
    const Ini_found found = ini_get(file, key, dest, def, why);
    if (found != Ini_found::malformed && holds(dest)) return true;
    fault.key = key;
    fault.present = found != Ini_found::absent;
    fault.text = fault.present ? file.entries.at(key) : std::string();
    fault.rule = rule;
    return false;
}

}  // namespace

bool lattice_sizes_fit(long long nx0, long long ny0, long long nz0, long long devices) {
    // Every factor is at least 1 and at most 2^31 + 1, so a product of two
    // fits in 64 bits; a third factor is applied only below 2^31.
    const std::int64_t limit = std::int64_t{1} << 31;
    const auto below = [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        const std::int64_t ab = a * b;
        if (ab >= limit) return false;
        const std::int64_t abc = ab * c;
        return abc < limit && abc * d < limit;
    };
    return below(nx0 + 2, ny0 + 2, nz0 + 2, 1) && below(nx0, ny0, nz0, devices);
}

bool read_library_keys(const Ini_file& file, int default_threads, Library_keys& k,
                       Key_fault& fault) {
    const auto positive = [](int v) { return v >= 1; };
    if (!take(file, "nx0", k.nx0, 256, positive, "must be at least 1", fault)) return false;
    if (!take(file, "ny0", k.ny0, 256, positive, "must be at least 1", fault)) return false;
    if (!take(file, "nz0", k.nz0, 256, positive, "must be at least 1", fault)) return false;
    if (!take(file, "nt", k.nt, 50, positive, "must be at least 1", fault)) return false;
    if (!take(
            file, "devices", k.devices, 1, [](int v) { return v == 1 || v == 2; }, "must be 1 or 2",
            fault))
        return false;
    if (!take(
            file, "threads", k.threads, default_threads, [](int v) { return v >= 1 && v <= 1024; },
            "must be from 1 to 1024", fault))
        return false;
    if (!take(
            file, "backend", k.backend, std::string("auto"),
            [](const std::string& v) { return v == "cpu" || v == "opencl" || v == "auto"; },
            "must be cpu, opencl or auto", fault))
        return false;
    if (!take(
            file, "precision", k.precision, std::string("double"),
            [](const std::string& v) { return v == "double" || v == "float"; },
            "must be double or float", fault))
        return false;
    if (!lattice_sizes_fit(k.nx0, k.ny0, k.nz0, k.devices)) {
        fault = Key_fault{"sizes", "", false, lattice_sizes_rule};
        return false;
    }
    return true;
}
