#include "lattice_config.hpp"

#include <omp.h>

#include <cstdio>
#include <string>

#include "core/config.hpp"

namespace lbm {
namespace {

// The value text as the file holds it, blanks around it dropped and control
// characters shown as \xNN, for one readable line.
std::string value_text(const char* fname, const char* key) {
    std::string text;
    if (!ini_text(fname, key, text)) return "(the default)";
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::string shown = "\"";
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += char(c);
        }
    }
    return shown + "\"";
}

class Reader {
  public:
    Reader(const char* fname, std::ostream& err) : fname_(fname), err_(err) {}

    // Reads key into dest (def when absent); false, with the error line, when
    // holds(dest) fails.
    template <class T, class Rule>
    bool read(const char* key, T& dest, const T& def, Rule holds, const char* rule) {
        ini_read(fname_, dest, key, def);
        if (holds(dest)) return true;
        err_ << "libkovrat_lbm: " << fname_ << ": " << key << " " << value_text(fname_, key) << ": "
             << key << " " << rule << "\n";
        return false;
    }

  private:
    const char* fname_;
    std::ostream& err_;
};

}  // namespace

bool read_lattice_config(const char* fname, Lattice_config& cfg, std::ostream& err) {
    Reader in(fname, err);
    const auto positive = [](int v) { return v >= 1; };
    if (!in.read("nx0", cfg.nx0, 256, positive, "must be at least 1")) return false;
    if (!in.read("ny0", cfg.ny0, 256, positive, "must be at least 1")) return false;
    if (!in.read("nz0", cfg.nz0, 256, positive, "must be at least 1")) return false;
    if (!in.read("nt", cfg.nt, 50, positive, "must be at least 1")) return false;
    if (!in.read(
            "devices", cfg.devices, 1, [](int v) { return v == 1 || v == 2; }, "must be 1 or 2"))
        return false;
    if (!in.read(
            "threads", cfg.threads, omp_get_num_procs(), [](int v) { return v >= 1 && v <= 1024; },
            "must be from 1 to 1024"))
        return false;

    std::string word;
    if (!in.read(
            "backend", word, std::string("auto"),
            [](const std::string& v) { return v == "cpu" || v == "opencl" || v == "auto"; },
            "must be cpu, opencl or auto"))
        return false;
    cfg.backend = word == "cpu"      ? Backend_kind::cpu
                  : word == "opencl" ? Backend_kind::opencl
                                     : Backend_kind::automatic;

    if (!in.read(
            "precision", word, std::string("double"),
            [](const std::string& v) { return v == "double" || v == "float"; },
            "must be double or float"))
        return false;
    cfg.precision = word == "float" ? Precision::float32 : Precision::float64;

    // The program forms its element counts in 32-bit arithmetic.
    const long long slab = 1LL * cfg.nx() * cfg.ny() * cfg.nz();
    const long long interior = 1LL * cfg.nx0 * cfg.ny0 * cfg.nz0 * cfg.devices;
    if (slab >= (1LL << 31) || interior >= (1LL << 31)) {
        err << "libkovrat_lbm: " << fname << ": nx0 " << cfg.nx0 << ", ny0 " << cfg.ny0 << ", nz0 "
            << cfg.nz0 << ", devices " << cfg.devices
            << ": (nx0 + 2)*(ny0 + 2)*(nz0 + 2) and nx0*ny0*nz0*devices must be below 2^31\n";
        return false;
    }
    return true;
}

}  // namespace lbm
