#include "core/run_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// CSV

constexpr std::array<const char*, 13> csv_columns = {
    "step",           "wall_s",          "mass",          "rho_min",
    "rho_max",        "liquid_fraction", "rho_liquid",    "rho_vapour",
    "maxwell_liquid", "maxwell_vapour",  "domain_length", "mlups",
    "u_max"};
// A log written before u_max was measured has the columns before it.
constexpr std::size_t earlier_columns = 12;

// The twelve floating-point figures in column order after the step.
std::array<double*, 12> figure_fields(Run_figures& f) {
    return {&f.wall_s,          &f.mass,          &f.rho_min,    &f.rho_max,
            &f.liquid_fraction, &f.rho_liquid,    &f.rho_vapour, &f.maxwell_liquid,
            &f.maxwell_vapour,  &f.domain_length, &f.mlups,      &f.u_max};
}

std::string header_of(std::size_t columns) {
    std::string text;
    for (std::size_t n = 0; n < columns; ++n) {
        if (n > 0) text += ',';
        text += csv_columns[n];
    }
    return text;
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
// CSV

std::string csv_header() {
    return header_of(csv_columns.size());
}

std::string earlier_csv_header() {
    return header_of(earlier_columns);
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

namespace {

// A row of `columns` fields (csv_columns or the earlier log's); the figures
// of columns it does not have are NaN.
bool parse_row(const std::string& line, std::size_t columns, Run_figures& figures) {
    std::string_view rest(line);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    std::array<std::string_view, csv_columns.size()> field;
    for (std::size_t n = 0; n < columns; ++n) {
        const std::size_t comma = rest.find(',');
        const bool last = n + 1 == columns;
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
        const std::string_view text = n + 1 < columns ? field[n + 1] : std::string_view();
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

}  // namespace

bool parse_csv_row(const std::string& line, Run_figures& figures) {
    return parse_row(line, csv_columns.size(), figures);
}

// ---------------------------------------------------------------------------
// The log file

namespace {

// Opens or creates the log `name` for appending (see Run_log): the
// descriptor, or -1 with `reason` set.
int open_log(const std::string& name, const Log_format& format, bool anew, std::string& reason,
             std::string& note) {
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
    const std::string& header = format.header;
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
    const std::string_view first = std::string_view(start).substr(0, end);
    // A run from its initial state also empties a log of the earlier
    // columns, which it heads anew.
    const bool earlier = anew && !format.earlier_header.empty() && first == format.earlier_header;
    if (first != header && !earlier) {
        std::string shown;
        if (!read_at(fd, 0, 120, shown)) shown = start;
        shown = shown.substr(0, shown.find('\n'));
        return give_up("its first line " + quoted(shown) + " is not the " + format.kind +
                       " header " + quoted(header) + "; not appending to it");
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

Log_format diagnostics_format() {
    return {csv_header(), earlier_csv_header(), "diagnostics"};
}

Run_log::Run_log(const std::string& name, Opening opening)
    : Run_log(name, diagnostics_format(), opening) {}

Run_log::Run_log(const std::string& name, const Log_format& format, Opening opening) : name_(name) {
    fd_ = open_log(name_, format, opening == anew, reason_, note_);
}

Run_log::~Run_log() {
    if (fd_ >= 0) ::close(fd_);
}

bool Run_log::append(const Run_figures& figures) {
    return append_rows(csv_row(figures), figures.step);
}

bool Run_log::append_rows(const std::string& row, long long step) {
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        reason_ = name_ + ": cannot append the row of step " + std::to_string(step) + ": " +
                  error_text(errno);
        return false;
    }
    if (!write_all(fd_, row)) {
        const int error = errno;
        // Leave the file ending with its last complete row.
        (void)::ftruncate(fd_, st.st_size);
        reason_ = name_ + ": cannot append the row of step " + std::to_string(step) + ": " +
                  error_text(error);
        return false;
    }
    return true;
}

namespace {

// The lines of the file `name` without their line feeds: the first (the
// header) even when cut short, the others only when complete (a last row
// cut short is left out). A missing file has no lines. False, with the
// reason, when the file cannot be read.
bool complete_lines(const std::string& name, std::vector<std::string>& lines, std::string& reason) {
    lines.clear();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        reason = name + ": cannot open the log: " + error_text(errno);
        return false;
    }
    std::string text, chunk;
    for (;;) {
        if (!read_at(fd, off_t(text.size()), 1 << 16, chunk)) {
            reason = name + ": cannot read the log: " + error_text(errno);
            ::close(fd);
            return false;
        }
        if (chunk.empty()) break;
        text += chunk;
    }
    ::close(fd);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos && !lines.empty()) break;  // a row cut short
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::vector<Run_figures> read_run_log(const std::string& name, std::string& reason, bool* earlier) {
    reason.clear();
    if (earlier) *earlier = false;
    std::size_t columns = csv_columns.size();
    std::vector<Run_figures> rows;
    std::vector<std::string> lines;
    if (!complete_lines(name, lines, reason) || lines.empty()) return rows;

    const std::string header = csv_header();
    if (lines[0] == earlier_csv_header()) {
        columns = earlier_columns;
        if (earlier) *earlier = true;
    } else if (lines[0] != header) {
        reason = name + ": its first line " + quoted(lines[0]) + " is not the diagnostics header " +
                 quoted(header);
        return rows;
    }
    for (std::size_t n = 1; n < lines.size(); ++n) {
        Run_figures figures{};
        if (!parse_row(lines[n], columns, figures)) {
            reason = name + ": line " + std::to_string(n + 1) + " " + quoted(lines[n]) +
                     " is not a row of " + std::to_string(columns) + " figures";
            return rows;
        }
        rows.push_back(figures);
    }
    return rows;
}

std::vector<Log_row> read_log_rows(const std::string& name, const Log_format& format,
                                   std::string& reason) {
    reason.clear();
    std::vector<Log_row> rows;
    std::vector<std::string> lines;
    if (!complete_lines(name, lines, reason) || lines.empty()) return rows;
    if (lines[0] != format.header) {
        reason = name + ": its first line " + quoted(lines[0]) + " is not the " + format.kind +
                 " header " + quoted(format.header);
        return rows;
    }
    const auto fields = std::count(format.header.begin(), format.header.end(), ',') + 1;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        Log_row row;
        const std::size_t comma = std::min(line.find(','), line.size());
        const auto parsed = std::from_chars(line.data(), line.data() + comma, row.step);
        if (comma == 0 || parsed.ec != std::errc() || parsed.ptr != line.data() + comma ||
            std::count(line.begin(), line.end(), ',') + 1 != fields) {
            reason = name + ": line " + std::to_string(n + 1) + " " + quoted(line) +
                     " is not a row of " + std::to_string(fields) + " fields starting with a step";
            return rows;
        }
        row.line = line;
        rows.push_back(std::move(row));
    }
    return rows;
}
