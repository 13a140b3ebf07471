#include "core/globals.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "core/config.hpp"
#include "core/snapshots.hpp"

const char* fnameini = "./ini.txt";

int nx0, ny0, nz0;
int nx, ny, nz;
int nt;
int CPU_MHz;
double tau;
double tauinv;
double rofon;

int volume_every;
std::string volume_prefix = "ro";
int frame_every;
std::string frame_prefix = "frame";

double Tem = 0.8;
double roZh = 1.9327;

int devcount;
double t;
int it;
std::uint64_t l1, l2;
double tics1;
double tics_st;

double nxtabl, nytabl, nztabl, nttabl;
double smx, smy, smz;

double* ro;
double* ro2;
double* ux;
double* uy;
double* uz;
double* Temp;
float* tmp;

namespace {

// The value text shown in a message, kept on one line: control bytes and
// bytes outside printable ASCII appear as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string shown(int value) {
    return std::to_string(value);
}
std::string shown(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
std::string shown(const std::string& value) {
    std::string quoted = "\"";
    quoted += printable(value);
    quoted += '"';
    return quoted;
}

// `key = value (from the text "...")`, or `(the default)` when the file
// does not hold the key.
template <class T>
std::string described(const char* key, const T& value) {
    std::string text;
    std::string origin =
        ini_text(fnameini, key, text) ? "from the text \"" + printable(text) + "\"" : "the default";
    return std::string(key) + " = " + shown(value) + " (" + origin + ")";
}

[[noreturn]] void reject(const std::string& what, const std::string& rule) {
    std::fprintf(stderr, "kovrat-flow: %s: %s: %s\n", fnameini, what.c_str(), rule.c_str());
    std::exit(2);
}

// True when the key is absent or its value text starts with a number (what
// the reader converts); the optional step counts are checked this way, since
// text that does not convert reads as 0, which for them is a valid "off".
bool converts_or_absent(const char* key) {
    std::string text;
    if (!ini_text(fnameini, key, text)) return true;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int value;
    return static_cast<bool>(in >> value);
}

template <class T>
void require(bool holds, const char* key, const T& value, const char* rule) {
    if (!holds) reject(described(key, value), std::string(key) + " " + rule);
}

}  // namespace

void configure() {
    const int nx0_default = 256, ny0_default = 256, nz0_default = 256;
    const int nt_default = 50, CPU_MHz_default = 2930;
    const double tau_default = 1.0, rofon_default = 1.0;
    const int every_default = 0;
    const std::string volume_prefix_default = "ro", frame_prefix_default = "frame";

    // Sizes first, checked before anything is derived from them: the element
    // counts are formed in 32-bit arithmetic elsewhere, and two slabs are
    // possible.
    ini_read(fnameini, nx0, "nx0", nx0_default);
    require(nx0 >= 1, "nx0", nx0, "must be at least 1");
    ini_read(fnameini, ny0, "ny0", ny0_default);
    require(ny0 >= 1, "ny0", ny0, "must be at least 1");
    ini_read(fnameini, nz0, "nz0", nz0_default);
    require(nz0 >= 1, "nz0", nz0, "must be at least 1");
    // Every factor lies in [1, 2^31 + 1], so a product of two fits in 64
    // bits; the third factor is applied only to a product already below 2^31.
    const auto below_2_31 = [](std::int64_t a, std::int64_t b, std::int64_t c) {
        const std::int64_t limit = std::int64_t{1} << 31;
        const std::int64_t ab = a * b;
        return ab < limit && ab * c < limit;
    };
    const auto sizes = [] {
        return described("nx0", nx0) + ", " + described("ny0", ny0) + ", " + described("nz0", nz0);
    };
    if (!below_2_31(std::int64_t{nx0} + 2, std::int64_t{ny0} + 2, std::int64_t{nz0} + 2))
        reject(sizes(), "(nx0 + 2)*(ny0 + 2)*(nz0 + 2) must be below 2^31");
    if (!below_2_31(nx0, ny0, std::int64_t{nz0} * 2))
        reject(sizes(), "nx0*ny0*nz0*2 (two slabs) must be below 2^31");
    nx = nx0 + 2;
    ny = ny0 + 2;
    nz = nz0 + 2;

    ini_read(fnameini, nt, "nt", nt_default);
    require(nt >= 1, "nt", nt, "must be at least 1");
    ini_read(fnameini, CPU_MHz, "CPU_MHz", CPU_MHz_default);
    require(CPU_MHz >= 1, "CPU_MHz", CPU_MHz, "must be at least 1");
    ini_read(fnameini, tau, "tau", tau_default);
    require(tau > 0.5, "tau", tau, "must be above 0.5 (the relaxation is unstable at or below it)");
    tauinv = 1.0 / tau;
    ini_read(fnameini, rofon, "rofon", rofon_default);
    require(rofon > 0.0 && rofon < 3.0, "rofon", rofon,
            "must lie strictly between 0 and 3 (the equation of state is singular at 3)");

    ini_read(fnameini, volume_every, "volume_every", every_default);
    require(volume_every >= 0 && converts_or_absent("volume_every"), "volume_every", volume_every,
            "must be a whole number, 0 (off) or more");
    ini_read(fnameini, volume_prefix, "volume_prefix", volume_prefix_default);
    require(!volume_prefix.empty(), "volume_prefix", volume_prefix, "must not be empty");
    ini_read(fnameini, frame_every, "frame_every", every_default);
    require(frame_every >= 0 && converts_or_absent("frame_every"), "frame_every", frame_every,
            "must be a whole number, 0 (off) or more");
    ini_read(fnameini, frame_prefix, "frame_prefix", frame_prefix_default);
    require(!frame_prefix.empty(), "frame_prefix", frame_prefix, "must not be empty");

    nxtabl = nx0;
    nytabl = ny0;
    nztabl = nz0;
    nttabl = nt;

    smx = nx + 1.0;
    smy = ny + 1.0;
    smz = nz + 1.0;

    check_output_prefixes();
}

void check_output_prefixes() {
    const struct {
        const char* key;
        const std::string& prefix;
        int every;
    } outputs[] = {{"volume_prefix", volume_prefix, volume_every},
                   {"frame_prefix", frame_prefix, frame_every}};
    for (const auto& o : outputs) {
        std::string reason;
        if (o.every <= 0 || output_prefix_usable(o.prefix, reason)) continue;
        reject(described(o.key, o.prefix), std::string("the folder ") +
                                               shown(output_folder(o.prefix)) + " of " + o.key +
                                               " must exist and be writable: " + reason);
    }
}
