#include "core/rank_times.hpp"

#include <algorithm>
#include <charconv>

std::string rank_times_name(const std::string& log_file) {
    const std::size_t slash = log_file.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = log_file.rfind('.');
    if (dot == std::string::npos || dot <= name) return log_file + ".ranks.csv";
    return log_file.substr(0, dot) + ".ranks" + log_file.substr(dot);
}

Log_format rank_times_format() {
    return {"step,rank,first_layer,layers,compute_s,halo_wait_s,files_s", "", "per-process times"};
}

std::string rank_times_row(long long step, const Rank_times& t) {
    std::string row;
    char buffer[64];
    const auto field = [&](auto value) {
        if (!row.empty()) row += ',';
        const auto out = std::to_chars(buffer, buffer + sizeof buffer, value);
        row.append(buffer, out.ptr);
    };
    field(step);
    field(t.rank);
    field(t.first_layer);
    field(t.layers);
    field(t.compute_s);
    field(t.halo_wait_s);
    field(t.files_s);
    row += '\n';
    return row;
}

void Rank_clock::passed(double call_s, double halo_wait_s) {
    times_.compute_s += std::max(0.0, call_s - halo_wait_s);
    times_.halo_wait_s += halo_wait_s;
}

Rank_times Rank_clock::take() {
    const Rank_times t = times_;
    times_ = Rank_times{};
    return t;
}
