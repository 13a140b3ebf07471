// The diagnostics log: CSV, one header line, then one row per logged pass,
// appended as the run goes and read back when a run continues.
#pragma once

#include <string>
#include <vector>

#include "core/run_figures.hpp"

// The header line without its line feed:
// step,wall_s,mass,rho_min,rho_max,liquid_fraction,rho_liquid,rho_vapour,
// maxwell_liquid,maxwell_vapour,domain_length,mlups,u_max (on one line).
std::string csv_header();
// The header of a log written before u_max was measured: the same without
// its last column.
std::string earlier_csv_header();

// One row with its line feed: the step as an integer, every other figure in
// the shortest form that reads back to the same double (std::to_chars), an
// empty field for NaN.
std::string csv_row(const Run_figures& figures);

// Reads a row written by csv_row (its line feed optional) back into
// `figures`, bit for bit. False, leaving `figures` as it was, unless the
// line is exactly 13 comma-separated fields: an integer step, then numbers
// or empty fields (read as NaN).
bool parse_csv_row(const std::string& line, Run_figures& figures);

// What a CSV log is: its header line (without its line feed), the header
// of an earlier form of it that a run from its initial state may empty
// (empty: none), and what the messages call it ("diagnostics").
struct Log_format {
    std::string header;
    std::string earlier_header;
    std::string kind;
};

// The diagnostics log's: csv_header(), earlier_csv_header().
Log_format diagnostics_format();

// An appending log file. Opening creates the file, or takes an existing one
// whose first line is csv_header(); the header is written only to a new or
// empty file, so a restarted run continues the same log. A file with any
// other first line is refused (ok() false, reason() says why) and left
// untouched, except that opened `anew` it may be earlier_csv_header() too. A last line without its
// line feed (a row cut short when an earlier run was killed or its disk filled) is cut off, and
// note() says so. Opened `anew` (a run from its initial state), an existing log is emptied to its
// header instead, and note() says how many rows went. Each row goes to the file with one write as
// it is appended (no buffering in the process); a write that fails is undone (the file is cut back
// to its last complete row), reported through reason() and the append's false, and the next append
// tries again. Not thread-safe.
class Run_log {
  public:
    enum Opening { continued, anew };
    // The diagnostics log.
    explicit Run_log(const std::string& name, Opening opening = continued);
    // A log of another format, by the same rules.
    Run_log(const std::string& name, const Log_format& format, Opening opening);
    ~Run_log();
    Run_log(const Run_log&) = delete;
    Run_log& operator=(const Run_log&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    // Empty while everything succeeded; otherwise names the file and what
    // went wrong last.
    const std::string& reason() const { return reason_; }
    // Empty unless opening repaired the file.
    const std::string& note() const { return note_; }

    bool append(const Run_figures& figures);
    // Complete rows (each with its line feed) in one write, undone whole
    // when it fails; `step` names them in the reason.
    bool append_rows(const std::string& rows, long long step);

  private:
    std::string name_, reason_, note_;
    int fd_ = -1;
};

// The rows of a log written by Run_log, in file order. A file that does not
// exist or is empty gives no rows and no reason. Otherwise `reason` is
// emptied when the whole file was read, and names the file and the fault
// (unreadable, another header, a line that is not a row, with its line
// number) when not; the rows before the fault are returned. A last line
// without its line feed is left out without a reason (see Run_log). The
// caller drops the rows past a restart's step. A log headed by
// earlier_csv_header() is read too, its rows of 12 fields with u_max NaN,
// and `earlier` (when not null) says so.
std::vector<Run_figures> read_run_log(const std::string& name, std::string& reason,
                                      bool* earlier = nullptr);

// A row of a log of any format: its step (the first field) and the line
// without its line feed.
struct Log_row {
    long long step = 0;
    std::string line;
};

// The rows of the log `name` of `format`, by the rules of read_run_log: a
// missing or empty file gives none, a row cut short at the end is left
// out, and `reason` names the fault (another header, a line without an
// integer step or of another count of fields than the header's) with the
// rows before it.
std::vector<Log_row> read_log_rows(const std::string& name, const Log_format& format,
                                   std::string& reason);
