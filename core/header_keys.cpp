#include "core/header_keys.hpp"

#include <cstdint>
#include <string_view>

namespace {

using H = Checkpoint_header;

// The header fields that record a key, by their names in docs/checkpoint.md:
// how a key's value goes in, and the field as a number for a comparison
// (null: not compared).
struct Field {
    const char* name;
    void (*record)(H& h, const Key_value& value, bool given);
    double (*number)(const H& h);
};

template <std::int32_t H::*field>
constexpr Field int_field(const char* name) {
    return {name, [](H& h, const Key_value& v, bool) { h.*field = std::get<int>(v); },
            [](const H& h) { return double(h.*field); }};
}
template <double H::*field>
constexpr Field double_field(const char* name) {
    return {name, [](H& h, const Key_value& v, bool) { h.*field = std::get<double>(v); },
            [](const H& h) { return h.*field; }};
}

// Constant-initialised: a program checks its restart from static
// initialisation.
constexpr Field fields[] = {
    int_field<&H::nx0>("nx0"),
    int_field<&H::ny0>("ny0"),
    int_field<&H::nz0>("nz0"),
    int_field<&H::slabs>("slabs"),
    {"value_bytes",
     [](H& h, const Key_value& v, bool) {
         h.value_bytes = std::get<std::string>(v) == "float" ? 4 : 8;
     },
     [](const H& h) { return double(h.value_bytes); }},
    double_field<&H::tau>("tau"),
    double_field<&H::Tem>("Tem"),
    double_field<&H::temp_amplitude>("temp_amplitude"),
    {"seed",
     [](H& h, const Key_value& v, bool given) {
         h.seed = std::uint64_t(std::get<long long>(v));
         h.seed_set = given;
     },
     nullptr},
    double_field<&H::rofon>("rofon"),
    double_field<&H::droplet_radius>("droplet_radius"),
    double_field<&H::droplet_density>("droplet_density"),
    double_field<&H::droplet_x>("droplet_x"),
    double_field<&H::droplet_y>("droplet_y"),
    double_field<&H::droplet_z>("droplet_z"),
    double_field<&H::film_half_thickness>("film_half_thickness"),
    double_field<&H::film_density>("film_density"),
    double_field<&H::film_z>("film_z"),
};

const Field* field_of(std::string_view name) {
    for (const Field& f : fields)
        if (name == f.name) return &f;
    return nullptr;
}

}  // namespace

bool records_a_key(const std::string& field) {
    return field_of(field) != nullptr;
}

void record_keys(const Run_config& config, Checkpoint_header& header) {
    for (const Key& key : key_table()) {
        if (!key.header_field) continue;
        // A row naming no field of the format is caught by the tests
        // (HeaderKeys.EveryRecordedKeyHasItsField).
        if (const Field* f = field_of(key.header_field))
            f->record(header, key_value(key, config), config.has(key.name));
    }
}

std::vector<Header_difference> header_differences(const Checkpoint_header& held,
                                                  const Run_config& config) {
    Checkpoint_header configured = held;
    record_keys(config, configured);
    std::vector<Header_difference> differences;
    for (const Key& key : key_table()) {
        if (key.on_restart != On_restart::must_match && key.on_restart != On_restart::may_differ)
            continue;
        const Field* f = key.header_field ? field_of(key.header_field) : nullptr;
        if (!f || !f->number) continue;
        const double a = f->number(held), b = f->number(configured);
        if (a != b) differences.push_back({&key, a, b});
    }
    return differences;
}
