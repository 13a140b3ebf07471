#include "core/globals.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/config.hpp"
#include "core/snapshots.hpp"

const char* fnameini = "./ini.txt";
const char* program_name = "kovrat-flow";

int nx0, ny0, nz0;
int nx, ny, nz;
int nt;
int CPU_MHz;
double tau;
double tauinv;
double tau_run;
double rofon;

// The strings are constant-initialised, so configure() may run from another
// unit's static initialisation whatever the order of the units.
int volume_every;
constinit std::string volume_prefix = "ro";
int frame_every;
constinit std::string frame_prefix = "frame";

int checkpoint_every;
constinit std::string checkpoint_prefix = "checkpoint";
int checkpoint_keep = 2;
constinit std::string restart;
int log_every;
int log_every_default = 0;
constinit std::string log_file = "run.csv";
int steps;

double temp_amplitude;
double droplet_radius;
double droplet_density;
double droplet_x, droplet_y, droplet_z;
double film_half_thickness;
double film_density;
double film_z;
bool seeded;
std::uint64_t seed;

// Constant-initialised too: configure() fills it from the main unit's
// static initialisation.
constinit Library_keys library_keys;
int lattice_split = 1;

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

// The reading of the file that configure() works on.
const Ini_file* file_ = nullptr;

std::string shown(int value) {
    return std::to_string(value);
}
std::string shown(long long value) {
    return std::to_string(value);
}
std::string shown(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
std::string shown(const std::string& value) {
    std::string quoted = "\"";
    quoted.append(ini_quoted(value));
    quoted.push_back('"');
    return quoted;
}

// Where a key's value came from: `(from the text "...")`, or `(the default)`
// when the file does not hold the key.
std::string origin(const char* key) {
    const auto found = file_->entries.find(key);
    if (found == file_->entries.end()) return "(the default)";
    return "(from the text \"" + ini_quoted(found->second) + "\")";
}

// `key = value (from the text "...")`.
template <class T>
std::string described(const char* key, const T& value) {
    return std::string(key) + " = " + shown(value) + " " + origin(key);
}

[[noreturn]] void reject(const std::string& what, const std::string& rule) {
    std::fprintf(stderr, "%s: %s: %s: %s\n", program_name, fnameini, what.c_str(), rule.c_str());
    std::exit(2);
}

// The key's value, its default when absent; a text that does not convert,
// or a value for which holds() is false, ends the program with its reason.
template <class T, class Rule>
T take(const char* key, const T& def, Rule holds, const std::string& rule) {
    T value;
    std::string why;
    if (ini_get(*file_, key, value, def, why) == Ini_found::malformed)
        reject(std::string(key) + " " + origin(key), std::string(key) + " " + why);
    if (!holds(value)) reject(described(key, value), std::string(key) + " " + rule);
    return value;
}

const auto at_least = [](auto low) { return [low](auto v) { return v >= low; }; };
const auto above = [](double low) { return [low](double v) { return v > low; }; };
const auto any_value = [](const auto&) { return true; };
const auto not_empty = [](const std::string& v) { return !v.empty(); };
const auto density_range = [](double v) { return v > 0.0 && v < 3.0; };
constexpr const char* density_rule =
    "must lie strictly between 0 and 3 (the equation of state is singular at 3)";

// Warns about every line whose first word is no key but close to one.
void warn_about_near_keys() {
    const auto& keys = known_keys();
    for (const auto& word : file_->words) {
        if (std::find(keys.begin(), keys.end(), word) != keys.end()) continue;
        const auto near = ini_near_keys(word, keys);
        if (near.empty()) continue;
        std::string guesses;
        for (std::size_t n = 0; n < near.size(); ++n) {
            if (n > 0) guesses.append(n + 1 == near.size() ? " or " : ", ");
            guesses.append(near[n]);
        }
        std::fprintf(stderr, "%s: %s: unknown key %s; did you mean %s?\n", program_name, fnameini,
                     ini_quoted(word).c_str(), guesses.c_str());
    }
}

}  // namespace

const std::vector<std::string>& known_keys() {
    static const std::vector<std::string> keys = {
        // the programs
        "nx0", "ny0", "nz0", "nt", "CPU_MHz", "tau", "rofon", "volume_every", "volume_prefix",
        "frame_every", "frame_prefix", "checkpoint_every", "checkpoint_prefix", "checkpoint_keep",
        "restart", "log_every", "log_file", "steps", "Tem", "temp_amplitude", "droplet_radius",
        "droplet_density", "droplet_x", "droplet_y", "droplet_z", "film_half_thickness",
        "film_density", "film_z", "seed",
        // the desktop program's views
        "view", "phase_window",
        // the compute library
        "devices", "threads", "backend", "precision"};
    return keys;
}

void configure() {
    const Ini_file file = ini_load(fnameini);
    if (!file.readable) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, fnameini,
                     file.problem.c_str());
        std::exit(2);
    }
    file_ = &file;
    warn_about_near_keys();

    // Sizes first, checked before anything is derived from them: the element
    // counts are formed in 32-bit arithmetic elsewhere.
    nx0 = take("nx0", 256, at_least(1), "must be at least 1");
    ny0 = take("ny0", 256, at_least(1), "must be at least 1");
    nz0 = take("nz0", 256, at_least(1), "must be at least 1");
    const int devices = take(
        "devices", 1, [](int v) { return v == 1 || v == 2; }, "must be 1 or 2");
    // Split over processes, the thickest process's slab must fit instead.
    const long long layers = (long long)nz0 * devices;
    long long thickest = 0;
    if (lattice_split > 1) {
        if (lattice_split > layers)
            reject(described("nz0", nz0) + ", " + described("devices", devices),
                   "a lattice of " + std::to_string(layers) + " layers splits over at most " +
                       std::to_string(layers) + " processes, not " + std::to_string(lattice_split));
        thickest = (layers + lattice_split - 1) / lattice_split;
        if (!slab_sizes_fit(nx0, ny0, thickest))
            reject(described("nx0", nx0) + ", " + described("ny0", ny0) + ", a slab of " +
                       std::to_string(thickest) + " layers",
                   slab_sizes_rule);
    } else if (!lattice_sizes_fit(nx0, ny0, nz0, devices)) {
        reject(described("nx0", nx0) + ", " + described("ny0", ny0) + ", " + described("nz0", nz0) +
                   ", " + described("devices", devices),
               lattice_sizes_rule);
    }
    nx = nx0 + 2;
    ny = ny0 + 2;
    nz = nz0 + 2;

    nt = take("nt", 50, at_least(1), "must be at least 1");
    CPU_MHz = take("CPU_MHz", 2930, at_least(1), "must be at least 1");
    tau = take("tau", 1.0, above(0.5),
               "must be above 0.5 (the relaxation is unstable at or below it)");
    tau_run = tau;
    tauinv = 1.0 / tau;
    rofon = take("rofon", 1.0, density_range, density_rule);

    // The rest of the compute library's keys, by its own rules.
    const unsigned cores = std::thread::hardware_concurrency();
    Key_fault fault;
    if (!read_library_keys(file,
                           cores < 1      ? 1
                           : cores > 1024 ? 1024
                                          : int(cores),
                           library_keys, fault, thickest)) {
        const char* key = fault.key.c_str();
        reject(std::string(key) + " " + origin(key), fault.key + " " + fault.rule);
    }

    const std::string every_rule = "must be a whole number, 0 (off) or more";
    volume_every = take("volume_every", 0, at_least(0), every_rule);
    volume_prefix = take("volume_prefix", std::string("ro"), not_empty, "must not be empty");
    frame_every = take("frame_every", 0, at_least(0), every_rule);
    frame_prefix = take("frame_prefix", std::string("frame"), not_empty, "must not be empty");
    checkpoint_every = take("checkpoint_every", 0, at_least(0), every_rule);
    checkpoint_prefix =
        take("checkpoint_prefix", std::string("checkpoint"), not_empty, "must not be empty");
    checkpoint_keep = take("checkpoint_keep", 2, at_least(1), "must be at least 1");
    restart = take("restart", std::string(), any_value, "");
    if (restart.empty() && file.entries.count("restart"))
        reject(described("restart", restart), "restart must name a checkpoint file");
    log_every = take("log_every", log_every_default, at_least(0), every_rule);
    log_file = take("log_file", std::string("run.csv"), not_empty, "must not be empty");
    steps = take("steps", 10000, at_least(0), "must be a whole number, 0 or more");

    // The set-up.
    Tem = take("Tem", 0.8, above(0.0), "must be above 0");
    temp_amplitude = take(
        "temp_amplitude", 0.0, [](double a) { return Tem + 4 * a > 0; },
        "must keep the warmest temperature Tem + 4*temp_amplitude above 0");
    const double height = double(nz0) * devices;
    droplet_radius = take("droplet_radius", 0.0, at_least(0.0), "must be 0 (none) or more");
    droplet_density = take("droplet_density", roZh, density_range, density_rule);
    droplet_x = take("droplet_x", (nx0 + 1) / 2.0, any_value, "");
    droplet_y = take("droplet_y", (ny0 + 1) / 2.0, any_value, "");
    droplet_z = take("droplet_z", (height + 1) / 2.0, any_value, "");
    film_half_thickness =
        take("film_half_thickness", 0.0, at_least(0.0), "must be 0 (none) or more");
    film_density = take("film_density", roZh, density_range, density_rule);
    film_z = take("film_z", (height + 1) / 2.0, any_value, "");
    long long seed_value = 0;
    std::string why;
    seeded = ini_get(file, "seed", seed_value, 0LL, why) != Ini_found::absent;
    seed_value = take("seed", 0LL, at_least(0LL), "must be a whole number, 0 or more");
    seed = std::uint64_t(seed_value);

    nxtabl = nx0;
    nytabl = ny0;
    nztabl = nz0;
    nttabl = nt;

    smx = nx + 1.0;
    smy = ny + 1.0;
    smz = nz + 1.0;

    check_output_prefixes();
    file_ = nullptr;
}

void check_output_prefixes() {
    // Called by configure() on its reading of the file; alone, on a new one.
    const Ini_file reading = file_ ? Ini_file{} : ini_load(fnameini);
    const Ini_file* const previous = file_;
    if (!file_) file_ = &reading;
    const struct {
        const char* key;
        const std::string& prefix;
        int every;
    } outputs[] = {{"volume_prefix", volume_prefix, volume_every},
                   {"frame_prefix", frame_prefix, frame_every},
                   {"checkpoint_prefix", checkpoint_prefix, checkpoint_every}};
    for (const auto& o : outputs) {
        std::string reason;
        if (o.every <= 0 || output_prefix_usable(o.prefix, reason)) continue;
        reject(described(o.key, o.prefix), std::string("the folder ") +
                                               shown(output_folder(o.prefix)) + " of " + o.key +
                                               " must exist and be writable: " + reason);
    }
    file_ = previous;
}
