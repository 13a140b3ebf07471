#include "core/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Lekner's parametrisation of the van der Waals coexistence curve
// (J. Lekner, Am. J. Phys. 50 (1982) 161). With w = 3 / rho - 1 the two
// phases are w_l = a e^-y and w_g = a e^y, where equal pressures and equal
// chemical potentials leave a = (sinh y cosh y - y) / (y cosh y - sinh y)
// and T = (27/4) a^2 (1 + a cosh y) / ((1 + w_l)(1 + w_g))^2. T falls
// monotonically from 1 at y = 0 (the critical point, a = 2) towards 0 as y
// grows, so one bisection in y finds the binodal at any 0 < T < 1.

struct Lekner_point {
    double T;
    double w_l;  // 3 / rho_liquid - 1
    double r;    // 1 / w_g = rho_vapour / (3 - rho_vapour), finite for every y
};

// Below this y, a comes from the Taylor series of its numerator and
// denominator (both start at y^3 and have only positive terms, so they lose
// nothing to cancellation near the critical point); above it, from the
// closed form scaled by e^-y, which cannot overflow.
constexpr double lekner_series_limit = 2.0;

Lekner_point lekner(double y) {
    double w_l, r;
    if (y < lekner_series_limit) {
        // (sinh y cosh y - y) / y^3 = sum_k>=1 4^k y^(2k-2) / (2k+1)!,
        // (y cosh y - sinh y) / y^3 = sum_k>=1 2k  y^(2k-2) / (2k+1)!.
        const double y2 = y * y;
        double u = 1.0 / 6.0, four_k = 4.0, num = 0.0, den = 0.0;
        for (int k = 1; k < 64; ++k) {
            num += four_k * u;
            den += 2.0 * k * u;
            if (four_k * u < 1e-18 * num) break;
            u *= y2 / ((2.0 * k + 2.0) * (2.0 * k + 3.0));
            four_k *= 4.0;
        }
        const double a = num / den;
        w_l = a * std::exp(-y);
        r = 1.0 / (a * std::exp(y));
    } else {
        const double e2 = std::exp(-2.0 * y);
        w_l = ((1.0 - e2 * e2) / 2.0 - 2.0 * y * e2) / (y * (1.0 + e2) - (1.0 - e2));
        r = e2 / w_l;
    }
    // T = (27/4) * w_l / (1 + w_l)^2 * w_g / (1 + w_g) * (1 + (w_l + w_g) / 2) / (1 + w_g),
    // the w_g factors written with r = 1 / w_g.
    const double T = 6.75 * w_l / ((1.0 + w_l) * (1.0 + w_l)) / (1.0 + r) *
                     ((1.0 + w_l / 2.0) * r + 0.5) / (1.0 + r);
    return {T, w_l, r};
}

// ---------------------------------------------------------------------------
// Field access

void check_field(const Field_view& f) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("Field_view: " + what); };
    if (f.nx0 < 1) fail("nx0 = " + std::to_string(f.nx0) + ", must be at least 1");
    if (f.ny0 < 1) fail("ny0 = " + std::to_string(f.ny0) + ", must be at least 1");
    if (f.nz0 < 1) fail("nz0 = " + std::to_string(f.nz0) + ", must be at least 1");
    if (f.slabs != 1 && f.slabs != 2)
        fail("slabs = " + std::to_string(f.slabs) + ", must be 1 or 2");
    if (!f.ro) fail("ro is null");
    if (f.slabs == 2 && !f.ro2) fail("ro2 is null with two slabs");
}

// z-layers of the whole lattice, numbered from the bottom of slab 1 up
// through slab 2.
struct Layers {
    explicit Layers(const Field_view& f)
        : f(f), nx(std::size_t(f.nx0) + 2), ny(std::size_t(f.ny0) + 2), count(f.nz0 * f.slabs) {}

    // Interior row j (1..ny0) of layer K; element i (1..nx0) is node i.
    const double* row(int K, int j) const {
        const double* slab = K < f.nz0 ? f.ro : f.ro2;
        const std::size_t k = std::size_t(K % f.nz0) + 1;
        return slab + nx * (std::size_t(j) + ny * k);
    }

    const Field_view& f;
    std::size_t nx, ny;
    int count;
};

std::int64_t interior_nodes(const Field_view& f) {
    return std::int64_t(f.nx0) * f.ny0 * f.nz0 * f.slabs;
}

// Runs work(part, first_layer, end_layer) for `threads` contiguous ranges of
// the layers, part 0 on the calling thread. If a thread cannot be started,
// the calling thread does that part itself: the parts write only their own
// results, so the outcome is the same.
template <class Work>
void split_layers(int layers, int threads, const Work& work) {
    const int parts = std::clamp(threads, 1, layers);
    auto first = [&](int p) { return int(std::int64_t(layers) * p / parts); };
    // Reserved first: nothing may throw while threads run, or the unjoined
    // threads would end the program.
    std::vector<std::thread> pool;
    std::vector<int> left;
    pool.reserve(std::size_t(parts));
    left.reserve(std::size_t(parts));
    for (int p = 1; p < parts; ++p) {
        try {
            pool.emplace_back(work, p, first(p), first(p + 1));
        } catch (const std::system_error&) {
            left.push_back(p);
        }
    }
    work(0, first(0), first(1));
    for (int p : left) work(p, first(p), first(p + 1));
    for (auto& t : pool) t.join();
}

}  // namespace

void add_compensated(double& s, double& c, double x) {
    const double t = s + x;
    if (std::fabs(s) >= std::fabs(x))
        c += (s - t) + x;
    else
        c += (x - t) + s;
    s = t;
}

namespace {

// ---------------------------------------------------------------------------
// Histogram pass

struct Bin {
    std::int64_t count;
    std::uint64_t excess;
};

constexpr double fixed_per_unit =
    Density_histogram::bins_per_unit * Density_histogram::excess_scale;

// One part's bins and counters (its layers' masses go to a shared array,
// one element per layer, and are combined in layer order afterwards).
struct Histogram_part {
    std::array<Bin, Density_histogram::bins> bin{};
    std::int64_t below = 0, above = 0, nonfinite = 0;
    double rho_min = std::numeric_limits<double>::infinity();
    double rho_max = -std::numeric_limits<double>::infinity();
};

// Sum, minimum and maximum of a row of finite densities, in lanes of two
// (a fixed order of additions, so the same for every thread count).
double scan_finite_row(const double* r, int n, double& lo, double& hi) {
    int i = 0;
    double total;
#if defined(__SSE2__)
    __m128d sum0 = _mm_setzero_pd(), sum1 = _mm_setzero_pd();
    __m128d low = _mm_set1_pd(lo), high = _mm_set1_pd(hi);
    for (; i + 4 <= n; i += 4) {
        const __m128d a = _mm_loadu_pd(r + i), b = _mm_loadu_pd(r + i + 2);
        sum0 = _mm_add_pd(sum0, a);
        sum1 = _mm_add_pd(sum1, b);
        low = _mm_min_pd(low, _mm_min_pd(a, b));
        high = _mm_max_pd(high, _mm_max_pd(a, b));
    }
    double lanes[2][2], extremes[2][2];
    _mm_storeu_pd(lanes[0], sum0);
    _mm_storeu_pd(lanes[1], sum1);
    _mm_storeu_pd(extremes[0], low);
    _mm_storeu_pd(extremes[1], high);
    total = (lanes[0][0] + lanes[1][0]) + (lanes[0][1] + lanes[1][1]);
    lo = std::min(extremes[0][0], extremes[0][1]);
    hi = std::max(extremes[1][0], extremes[1][1]);
#else
    total = 0.0;
#endif
    for (; i < n; ++i) {
        total += r[i];
        lo = std::min(lo, r[i]);
        hi = std::max(hi, r[i]);
    }
    return total;
}

// The same for a row that holds non-finite densities, leaving them out of
// the minimum and maximum.
double scan_row(const double* r, int n, double& lo, double& hi) {
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        total += r[i];
        if (std::isfinite(r[i])) {
            lo = std::min(lo, r[i]);
            hi = std::max(hi, r[i]);
        }
    }
    return total;
}

void histogram_layers(const Layers& layers, int first, int end, Histogram_part& part,
                      double* layer_mass) {
    using H = Density_histogram;
    const int nx0 = layers.f.nx0, ny0 = layers.f.ny0;
    Bin* bin = part.bin.data();
    for (int K = first; K < end; ++K) {
        double s = 0.0, c = 0.0;
        for (int j = 1; j <= ny0; ++j) {
            const double* row = layers.row(K, j) + 1;
            const std::int64_t nonfinite = part.nonfinite;
            for (int i = 0; i < nx0; ++i) {
                const double r = row[i];
                if (r >= 0.0 && r < H::rho_axis) {
                    // The density in units of 2^-32 bins: the bin above the
                    // binary point, the excess below it. Just below the
                    // axis's end the product can round up to `bins`.
                    const auto q = std::uint64_t(r * fixed_per_unit);
                    const auto b = std::min(q >> 32, std::uint64_t(H::bins - 1));
                    bin[b].count += 1;
                    bin[b].excess += q - (b << 32);
                } else if (std::isfinite(r)) {
                    ++(r < 0.0 ? part.below : part.above);
                } else {
                    ++part.nonfinite;
                }
            }
            const double row_sum = part.nonfinite == nonfinite
                                       ? scan_finite_row(row, nx0, part.rho_min, part.rho_max)
                                       : scan_row(row, nx0, part.rho_min, part.rho_max);
            add_compensated(s, c, row_sum);
        }
        layer_mass[K] = s + c;
    }
}

// ---------------------------------------------------------------------------
// Interface pass

// Marks the interior nodes of layer K above mid, row after row (nx0 * ny0
// bytes of 0 or 1).
void mark_layer(const Layers& layers, int K, double mid, std::uint8_t* mask) {
    const int nx0 = layers.f.nx0, ny0 = layers.f.ny0;
    for (int j = 1; j <= ny0; ++j) {
        const double* row = layers.row(K, j) + 1;
        std::uint8_t* m = mask + std::size_t(j - 1) * nx0;
        for (int i = 0; i < nx0; ++i) m[i] = row[i] > mid;
    }
}

// The same for a host layer of its own (interior rows at 1..ny0, nodes at 1..nx0).
void mark_host_layer(const double* layer, int nx0, int ny0, double mid, std::uint8_t* mask) {
    const std::size_t nx = std::size_t(nx0) + 2;
    for (int j = 1; j <= ny0; ++j) {
        const double* row = layer + nx * j + 1;
        std::uint8_t* m = mask + std::size_t(j - 1) * nx0;
        for (int i = 0; i < nx0; ++i) m[i] = row[i] > mid;
    }
}

// The faces from layer `cur` along +x, +y (both wrapping inside the layer)
// and +z (to layer `next`), added to tally.faces; its marked nodes to
// tally.above.
void count_layer(const std::uint8_t* cur, const std::uint8_t* next, int nx0, int ny0,
                 Interface_tally& tally) {
    for (int j = 0; j < ny0; ++j) {
        const std::uint8_t* r = cur + std::size_t(j) * nx0;
        const std::uint8_t* ry = cur + std::size_t(j + 1 == ny0 ? 0 : j + 1) * nx0;
        const std::uint8_t* rz = next + std::size_t(j) * nx0;
        // Per row at most 3 * nx0 faces: 32 bits keep the loop vectorised.
        std::uint32_t faces = 0, above = 0;
        for (int i = 0; i + 1 < nx0; ++i) {
            faces += (r[i] ^ r[i + 1]) + (r[i] ^ ry[i]) + (r[i] ^ rz[i]);
            above += r[i];
        }
        const int i = nx0 - 1;
        faces += (r[i] ^ r[0]) + (r[i] ^ ry[i]) + (r[i] ^ rz[i]);
        above += r[i];
        tally.faces += faces;
        tally.above += above;
    }
}

// ---------------------------------------------------------------------------
// CSV

constexpr std::array<const char*, 12> csv_columns = {
    "step",           "wall_s",          "mass",          "rho_min",
    "rho_max",        "liquid_fraction", "rho_liquid",    "rho_vapour",
    "maxwell_liquid", "maxwell_vapour",  "domain_length", "mlups"};

// The eleven floating-point figures in column order after the step.
std::array<double*, 11> figure_fields(Run_figures& f) {
    return {&f.wall_s,          &f.mass,          &f.rho_min,    &f.rho_max,
            &f.liquid_fraction, &f.rho_liquid,    &f.rho_vapour, &f.maxwell_liquid,
            &f.maxwell_vapour,  &f.domain_length, &f.mlups};
}

std::string error_text(int error) {
    return std::strerror(error);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Reads up to `length` bytes at `offset`; fewer at the end of the file.
bool read_at(int fd, off_t offset, std::size_t length, std::string& out) {
    out.assign(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, offset + off_t(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    out.resize(got);
    return true;
}

// A line as it is quoted in a message: at most 80 characters.
std::string quoted(std::string_view line) {
    constexpr std::size_t shown = 80;
    std::string text(1, '"');
    text.append(line.substr(0, shown));
    if (line.size() > shown) text.append("...");
    text.push_back('"');
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Equation of state

Coexistence maxwell_coexistence(double T) {
    if (!(T > 0.0 && T < 1.0)) return {false, no_value, no_value};
    // T(y) >= T on [0, lo], T(y) < T at hi.
    double lo = 0.0, hi = 1.0;
    constexpr double y_limit = 1e300;  // T(y) is about 1.7 / y for large y
    while (lekner(hi).T >= T && hi < y_limit) {
        lo = hi;
        hi *= 2.0;
    }
    for (;;) {
        const double m = lo + (hi - lo) / 2.0;
        if (m <= lo || m >= hi) break;
        (lekner(m).T >= T ? lo : hi) = m;
    }
    const Lekner_point a = lekner(lo), b = lekner(hi);
    const Lekner_point& p = std::fabs(a.T - T) <= std::fabs(b.T - T) ? a : b;
    return {true, 3.0 / (1.0 + p.w_l), 3.0 * p.r / (1.0 + p.r)};
}

double spinodal_temperature(double rho) {
    return rho * (3.0 - rho) * (3.0 - rho) / 4.0;
}

Coexistence spinodal_densities(double T) {
    if (!(T > 0.0 && T < 1.0)) return {false, no_value, no_value};
    // With rho = 2 + 2 cos(theta), rho (3 - rho)^2 = 4 T becomes
    // cos(3 theta) = 2 T - 1; of its three roots, the one in [0, 1] is the
    // vapour's, the one in [1, 3] the liquid's (the third lies above 3).
    const double phi = std::acos(2.0 * T - 1.0);
    const double vapour = 2.0 + 2.0 * std::cos((phi + 2.0 * pi) / 3.0);
    const double liquid = 2.0 + 2.0 * std::cos((phi + 4.0 * pi) / 3.0);
    return {true, liquid, vapour};
}

// ---------------------------------------------------------------------------
// Histogram

double Density_histogram::sum(int b) const {
    // Truncation dropped on average half a unit of excess per node.
    const double n = double(count[b]);
    return (n * b + (double(excess[b]) + 0.5 * n) / excess_scale) / bins_per_unit;
}

double Density_histogram::mean(int b) const {
    if (count[b] == 0) return no_value;
    return (b + (double(excess[b]) / double(count[b]) + 0.5) / excess_scale) / bins_per_unit;
}

void Density_histogram::add(const Density_histogram& other) {
    for (int b = 0; b < bins; ++b) {
        count[b] += other.count[b];
        excess[b] += other.excess[b];
    }
    nodes += other.nodes;
    mass += other.mass;
    rho_min = std::min(rho_min, other.rho_min);
    rho_max = std::max(rho_max, other.rho_max);
    below += other.below;
    above += other.above;
    nonfinite += other.nonfinite;
}

Density_histogram density_histogram(const Field_view& field, int threads,
                                    std::vector<double>* layer_masses) {
    check_field(field);
    const Layers layers(field);
    const int parts = std::clamp(threads, 1, layers.count);
    std::vector<Histogram_part> part(parts);
    std::vector<double> layer_mass(layers.count);
    split_layers(layers.count, parts, [&](int p, int first, int end) {
        histogram_layers(layers, first, end, part[p], layer_mass.data());
    });

    Density_histogram h;
    for (const Histogram_part& q : part) {
        for (int b = 0; b < Density_histogram::bins; ++b) {
            h.count[b] += q.bin[b].count;
            h.excess[b] += q.bin[b].excess;
        }
        h.below += q.below;
        h.above += q.above;
        h.nonfinite += q.nonfinite;
        h.rho_min = std::min(h.rho_min, q.rho_min);
        h.rho_max = std::max(h.rho_max, q.rho_max);
    }
    double s = 0.0, c = 0.0;
    for (double m : layer_mass) add_compensated(s, c, m);
    h.mass = h.nonfinite > 0 ? no_value : s + c;
    h.nodes = interior_nodes(field);
    if (layer_masses) *layer_masses = std::move(layer_mass);
    return h;
}

Phases find_phases(const Density_histogram& h) {
    constexpr Phases one_phase{false, no_value, no_value, no_value};
    constexpr int group = int(phase_group_width * Density_histogram::bins_per_unit + 0.5);
    constexpr int groups = (Density_histogram::bins + group - 1) / group;
    std::array<std::int64_t, groups> g{};
    std::int64_t on_axis = 0;
    for (int b = 0; b < Density_histogram::bins; ++b) {
        g[b / group] += h.count[b];
        on_axis += h.count[b];
    }
    if (on_axis == 0 || !(h.rho_max - h.rho_min >= phase_min_spread)) return one_phase;

    const int first = int(std::max_element(g.begin(), g.end()) - g.begin());
    const std::int64_t min_peak = std::max(
        phase_min_peak_nodes, std::int64_t(std::ceil(phase_min_peak_fraction * double(on_axis))));
    int second = -1;
    for (int dir : {-1, 1}) {
        // The smallest group strictly between the first peak and q.
        std::int64_t valley = std::numeric_limits<std::int64_t>::max();
        for (int q = first + dir; q >= 0 && q < groups; q += dir) {
            if (g[q] >= min_peak && double(valley) <= phase_valley_ratio * double(g[q]) &&
                (second < 0 || g[q] > g[second]))
                second = q;
            valley = std::min(valley, g[q]);
        }
    }
    if (second < 0) return one_phase;

    // The fullest bin of a peak's group and the groups beside it, and the
    // nodes in those groups.
    struct Mode {
        int bin;
        std::int64_t window;
    };
    auto mode = [&](int peak) {
        const int from = std::max(0, (peak - 1) * group);
        const int to = std::min(Density_histogram::bins, (peak + 2) * group);
        Mode m{from, 0};
        for (int b = from; b < to; ++b) {
            if (h.count[b] > h.count[m.bin]) m.bin = b;
            m.window += h.count[b];
        }
        return m;
    };
    const double a = h.mean(mode(first).bin);
    // The mode of the second peak is its bulk unless the phase is a domain
    // too small to have one (a drop or bubble a few interface widths
    // across): then its group stands out little from the interfaces
    // between the phases, and most of its nodes lie beyond its fullest bin,
    // away from the first peak, for that bin is a shell of nodes at one
    // distance from its centre or a bump of the interface. Its bulk is then
    // its centre: the mean of the phase_min_peak_nodes nodes at that end of
    // the axis.
    const Mode m = mode(second);
    const int out = second > first ? 1 : -1;
    std::int64_t beyond = 0;
    for (int q = m.bin + out; q >= 0 && q < Density_histogram::bins; q += out) beyond += h.count[q];
    std::vector<std::int64_t> between(g.begin() + std::min(first, second) + 1,
                                      g.begin() + std::max(first, second));
    std::int64_t interface = 0;
    if (!between.empty()) {
        const auto median = between.begin() + (between.size() - 1) / 2;
        std::nth_element(between.begin(), median, between.end());
        interface = *median;
    }
    double b = h.mean(m.bin);
    if (double(beyond) > phase_beyond_share * double(m.window) &&
        double(g[second]) < phase_bulk_ratio * double(interface)) {
        double sum = 0.0;
        std::int64_t left = phase_min_peak_nodes;
        for (int q = out > 0 ? Density_histogram::bins - 1 : 0;
             left > 0 && q >= 0 && q < Density_histogram::bins; q -= out) {
            const std::int64_t taken = std::min(left, h.count[q]);
            if (taken > 0) sum += double(taken) * h.mean(q);
            left -= taken;
        }
        b = sum / double(phase_min_peak_nodes);
    }
    const double liquid = std::max(a, b), vapour = std::min(a, b);
    return {true, liquid, vapour, (liquid + vapour) / 2.0};
}

Interface_tally interface_tally(const Field_view& field, double mid, int threads,
                                const double* above) {
    check_field(field);
    const Layers layers(field);
    const int parts = std::clamp(threads, 1, layers.count);
    const std::size_t layer_nodes = std::size_t(field.nx0) * field.ny0;
    // Two layer masks per part: the current layer and the one above it.
    std::vector<std::uint8_t> masks(2 * layer_nodes * parts);
    std::vector<Interface_tally> part(parts, Interface_tally{0, 0});
    split_layers(layers.count, parts, [&](int p, int first, int end) {
        std::uint8_t* cur = masks.data() + 2 * layer_nodes * p;
        std::uint8_t* next = cur + layer_nodes;
        mark_layer(layers, first, mid, cur);
        for (int K = first; K < end; ++K) {
            if (above && K + 1 == layers.count)
                mark_host_layer(above, field.nx0, field.ny0, mid, next);
            else
                mark_layer(layers, (K + 1) % layers.count, mid, next);
            count_layer(cur, next, field.nx0, field.ny0, part[p]);
            std::swap(cur, next);
        }
    });
    Interface_tally tally{0, 0};
    for (const Interface_tally& t : part) {
        tally.faces += t.faces;
        tally.above += t.above;
    }
    return tally;
}

Run_figures run_figures(const Field_view& field, double T, std::int64_t step, double wall_s,
                        double mlups, int threads) {
    const Density_histogram h = density_histogram(field, threads);
    const Phases phases = find_phases(h);
    const Interface_tally tally =
        phases.two_phases ? interface_tally(field, phases.mid, threads) : Interface_tally{0, 0};
    return run_figures(h, phases, tally, T, step, wall_s, mlups);
}

Run_figures run_figures(const Density_histogram& h, const Phases& phases,
                        const Interface_tally& tally, double T, std::int64_t step, double wall_s,
                        double mlups) {
    const bool any_finite = h.nonfinite < h.nodes;
    const Coexistence maxwell = maxwell_coexistence(T);
    Run_figures f{step,
                  wall_s,
                  h.mass,
                  any_finite ? h.rho_min : no_value,
                  any_finite ? h.rho_max : no_value,
                  no_value,
                  no_value,
                  no_value,
                  maxwell.liquid,
                  maxwell.vapour,
                  no_value,
                  mlups};
    if (phases.two_phases) {
        const double volume = double(h.nodes);
        f.liquid_fraction = double(tally.above) / volume;
        f.rho_liquid = phases.liquid;
        f.rho_vapour = phases.vapour;
        f.domain_length = tally.faces > 0 ? 3.0 * volume / double(tally.faces) : no_value;
    }
    return f;
}

// ---------------------------------------------------------------------------
// CSV

std::string csv_header() {
    std::string text;
    for (const char* column : csv_columns) {
        if (!text.empty()) text += ',';
        text += column;
    }
    return text;
}

std::string csv_row(const Run_figures& figures) {
    Run_figures copy = figures;
    std::string row;
    char buffer[64];
    auto step = std::to_chars(buffer, buffer + sizeof buffer, figures.step);
    row.append(buffer, step.ptr);
    for (const double* value : figure_fields(copy)) {
        row += ',';
        if (std::isnan(*value)) continue;
        auto out = std::to_chars(buffer, buffer + sizeof buffer, *value);
        row.append(buffer, out.ptr);
    }
    row += '\n';
    return row;
}

bool parse_csv_row(const std::string& line, Run_figures& figures) {
    std::string_view rest(line);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    std::array<std::string_view, csv_columns.size()> field;
    for (std::size_t n = 0; n < field.size(); ++n) {
        const std::size_t comma = rest.find(',');
        const bool last = n + 1 == field.size();
        if (last != (comma == std::string_view::npos)) return false;
        field[n] = rest.substr(0, comma);
        if (!last) rest.remove_prefix(comma + 1);
    }

    // from_chars, not the keys' number rule (config/number.hpp): a row holds
    // what to_chars wrote, read back bit for bit, an infinity included.
    Run_figures read{};
    const std::string_view step = field[0];
    auto parsed = std::from_chars(step.data(), step.data() + step.size(), read.step);
    if (step.empty() || parsed.ec != std::errc() || parsed.ptr != step.data() + step.size())
        return false;
    auto values = figure_fields(read);
    for (std::size_t n = 0; n < values.size(); ++n) {
        const std::string_view text = field[n + 1];
        if (text.empty()) {
            *values[n] = no_value;
            continue;
        }
        auto out = std::from_chars(text.data(), text.data() + text.size(), *values[n]);
        if (out.ec != std::errc() || out.ptr != text.data() + text.size()) return false;
    }
    figures = read;
    return true;
}

// ---------------------------------------------------------------------------
// The log file

namespace {

// Opens or creates the log `name` for appending (see Run_log): the
// descriptor, or -1 with `reason` set.
int open_log(const std::string& name, bool anew, std::string& reason, std::string& note) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = name + ": cannot open the log: " + error_text(errno);
        return -1;
    }
    auto give_up = [&](const std::string& why) {
        reason = name + ": " + why;
        ::close(fd);
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return give_up("cannot read the log: " + error_text(errno));
    const std::string header = csv_header();
    if (st.st_size == 0) {
        if (!write_all(fd, header + "\n")) {
            const int error = errno;
            (void)::ftruncate(fd, 0);
            return give_up("cannot write the header: " + error_text(error));
        }
        return fd;
    }

    // The first line must be the header (a longer first line is not it).
    std::string start;
    if (!read_at(fd, 0, header.size() + 1, start))
        return give_up("cannot read the log: " + error_text(errno));
    const std::size_t end = start.find('\n');
    if (std::string_view(start).substr(0, end) != header) {
        std::string shown;
        if (!read_at(fd, 0, 120, shown)) shown = start;
        shown = shown.substr(0, shown.find('\n'));
        return give_up("its first line " + quoted(shown) + " is not the diagnostics header " +
                       quoted(header) + "; not appending to it");
    }
    if (anew) {
        // Emptied in place, then the header: a crash in between leaves an
        // empty log, which the next opening heads.
        std::size_t rows = 0;
        std::string chunk;
        for (off_t at = 0; at < st.st_size; at += off_t(chunk.size())) {
            if (!read_at(fd, at, 1 << 16, chunk))
                return give_up("cannot read the log: " + error_text(errno));
            if (chunk.empty()) break;
            rows += std::size_t(std::count(chunk.begin(), chunk.end(), '\n'));
        }
        if (rows > 0) --rows;  // the header's line
        if (::ftruncate(fd, 0) != 0)
            return give_up("cannot empty the log of an earlier run: " + error_text(errno));
        if (!write_all(fd, header + "\n")) {
            const int error = errno;
            (void)::ftruncate(fd, 0);
            return give_up("cannot write the header: " + error_text(error));
        }
        if (rows > 0)
            note = name + ": started anew; the " + std::to_string(rows) +
                   (rows == 1 ? " row an earlier run left is dropped"
                              : " rows an earlier run left are dropped");
        return fd;
    }
    if (end == std::string::npos) {
        // The header alone, cut before its line feed.
        if (!write_all(fd, "\n")) return give_up("cannot write to the log: " + error_text(errno));
        return fd;
    }

    // Cut off an unfinished last line.
    std::string tail;
    const off_t size = st.st_size;
    if (!read_at(fd, size - 1, 1, tail))
        return give_up("cannot read the log: " + error_text(errno));
    if (tail != "\n") {
        constexpr off_t chunk = 4096;
        off_t keep = -1;
        for (off_t at = size; at > 0 && keep < 0;) {
            const off_t from = std::max<off_t>(0, at - chunk);
            if (!read_at(fd, from, std::size_t(at - from), tail))
                return give_up("cannot read the log: " + error_text(errno));
            const std::size_t pos = tail.rfind('\n');
            if (pos != std::string::npos) keep = from + off_t(pos) + 1;
            at = from;
        }
        if (::ftruncate(fd, keep) != 0)
            return give_up("cannot cut off its unfinished last line: " + error_text(errno));
        note =
            name + ": cut off an unfinished last line of " + std::to_string(size - keep) + " bytes";
    }
    return fd;
}

}  // namespace

Run_log::Run_log(const std::string& name, Opening opening) : name_(name) {
    fd_ = open_log(name_, opening == anew, reason_, note_);
}

Run_log::~Run_log() {
    if (fd_ >= 0) ::close(fd_);
}

bool Run_log::append(const Run_figures& figures) {
    if (fd_ < 0) return false;
    const std::string row = csv_row(figures);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        reason_ = name_ + ": cannot append the row of step " + std::to_string(figures.step) + ": " +
                  error_text(errno);
        return false;
    }
    if (!write_all(fd_, row)) {
        const int error = errno;
        // Leave the file ending with its last complete row.
        (void)::ftruncate(fd_, st.st_size);
        reason_ = name_ + ": cannot append the row of step " + std::to_string(figures.step) + ": " +
                  error_text(error);
        return false;
    }
    return true;
}

std::vector<Run_figures> read_run_log(const std::string& name, std::string& reason) {
    reason.clear();
    std::vector<Run_figures> rows;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) reason = name + ": cannot open the log: " + error_text(errno);
        return rows;
    }
    std::string text, chunk;
    for (;;) {
        if (!read_at(fd, off_t(text.size()), 1 << 16, chunk)) {
            reason = name + ": cannot read the log: " + error_text(errno);
            ::close(fd);
            return rows;
        }
        if (chunk.empty()) break;
        text += chunk;
    }
    ::close(fd);
    if (text.empty()) return rows;

    const std::string header = csv_header();
    std::size_t at = 0;
    for (std::size_t line_number = 1; at < text.size(); ++line_number) {
        const std::size_t end = text.find('\n', at);
        const std::string line =
            text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line_number == 1) {
            if (line != header) {
                reason = name + ": its first line " + quoted(line) +
                         " is not the diagnostics header " + quoted(header);
                return rows;
            }
        } else if (end == std::string::npos) {
            break;  // a row cut short
        } else {
            Run_figures figures{};
            if (!parse_csv_row(line, figures)) {
                reason = name + ": line " + std::to_string(line_number) + " " + quoted(line) +
                         " is not a row of " + std::to_string(csv_columns.size()) + " figures";
                return rows;
            }
            rows.push_back(figures);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return rows;
}
