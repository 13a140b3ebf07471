// The diagnostics log: CSV rows that read back bit for bit, and the
// appending log file across openings, foreign files, cut-short rows and
// failed writes.
#include "core/run_log.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/run_figures.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using test_support::Scratch_dir;

constexpr double missing = std::numeric_limits<double>::quiet_NaN();

const std::string header =
    "step,wall_s,mass,rho_min,rho_max,liquid_fraction,rho_liquid,rho_vapour,maxwell_liquid,"
    "maxwell_vapour,domain_length,mlups,u_max";

// The header of a log written before u_max was logged.
const std::string earlier_header =
    "step,wall_s,mass,rho_min,rho_max,liquid_fraction,rho_liquid,rho_vapour,maxwell_liquid,"
    "maxwell_vapour,domain_length,mlups";

std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<double> values_of(const Run_figures& f) {
    return {f.wall_s,          f.mass,          f.rho_min,    f.rho_max,
            f.liquid_fraction, f.rho_liquid,    f.rho_vapour, f.maxwell_liquid,
            f.maxwell_vapour,  f.domain_length, f.mlups,      f.u_max};
}

void expect_bit_identical(const Run_figures& a, const Run_figures& b) {
    EXPECT_EQ(a.step, b.step);
    const auto x = values_of(a), y = values_of(b);
    for (std::size_t n = 0; n < x.size(); ++n)
        EXPECT_EQ(std::memcmp(&x[n], &y[n], sizeof(double)), 0)
            << "figure " << n << ": " << x[n] << " vs " << y[n];
}

Run_figures figures_at(std::int64_t step) {
    return {step,
            0.1 * double(step),
            2097152.0 / 3.0,
            0.23967 + 1e-9 * double(step),
            1.93,
            0.45,
            1.9327,
            0.2401,
            1.932705828599697,
            0.2396669218410912,
            17.25 + double(step) / 7.0,
            95.5,
            1.5e-3 + 1e-8 * double(step)};
}

TEST(Csv, HeaderIsTheColumnList) {
    EXPECT_EQ(csv_header(), header);
}

TEST(Csv, RowIsShortestTextWithEmptyFieldsForMissingFigures) {
    const Run_figures f{1500,    2.5,     262144.0, 0.24, 1.93,    missing,
                        missing, missing, 1.9327,   0.1,  missing, 120.0};
    EXPECT_EQ(csv_row(f), "1500,2.5,262144,0.24,1.93,,,,1.9327,0.1,,120,\n");
    Run_figures g = f;
    g.u_max = 0.00125;
    EXPECT_EQ(csv_row(g), "1500,2.5,262144,0.24,1.93,,,,1.9327,0.1,,120,0.00125\n");
}

TEST(Csv, RowsReadBackBitForBit) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    const Run_figures rows[] = {
        figures_at(4000),
        {9007199254740993, 1.0 / 3.0, 0.1, -0.0, tiny, missing, 1e-300, 2.0 / 3.0 * 1e-10, big,
         missing, std::numeric_limits<double>::infinity(), missing},
        {-1, missing, missing, missing, missing, missing, missing, missing, missing, missing,
         missing, missing},
        {0, 16777216.000000002, 4.9406564584124654e-324, 1.7976931348623157e308,
         0.30000000000000004, 1e23, 5e-324, 123456.789, -2.5e-17, 1.0, 0.0, 1e16},
    };
    for (const Run_figures& f : rows) {
        const std::string text = csv_row(f);
        SCOPED_TRACE(text);
        ASSERT_EQ(text.back(), '\n');
        Run_figures back{};
        ASSERT_TRUE(parse_csv_row(text, back));
        expect_bit_identical(back, f);
        Run_figures without_line_feed{};
        ASSERT_TRUE(parse_csv_row(text.substr(0, text.size() - 1), without_line_feed));
        expect_bit_identical(without_line_feed, f);
    }
}

TEST(Csv, MalformedRowsAreRejectedAndLeaveTheFiguresAlone) {
    const std::string good = csv_row(figures_at(10));
    const char* bad[] = {
        "",
        "1,2,3,4,5,6,7,8,9,10,11,12",  // the columns before u_max: not a row now
        "1,2,3,4,5,6,7,8,9,10,11,12,13,14",
        ",2,3,4,5,6,7,8,9,10,11,12,13",
        "1.5,2,3,4,5,6,7,8,9,10,11,12,13",
        "x,2,3,4,5,6,7,8,9,10,11,12,13",
        " 1,2,3,4,5,6,7,8,9,10,11,12,13",
        "1,2,3,4,5,6,7,8,9,10,11,12,13abc",
        "1,2,3,4,5, 6,7,8,9,10,11,12,13",
        "1,2,3,4,5,6,7,8,9,10,11,12,13\n\n",
        "1;2;3;4;5;6;7;8;9;10;11;12;13",
        "99999999999999999999,2,3,4,5,6,7,8,9,10,11,12,13",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        Run_figures f = figures_at(77);
        EXPECT_FALSE(parse_csv_row(line, f));
        expect_bit_identical(f, figures_at(77));
    }
    Run_figures f{};
    EXPECT_TRUE(parse_csv_row(good, f));
}

TEST(RunLog, HeaderOnceAcrossTwoOpeningsAndRowsReadBack) {
    Scratch_dir dir;
    {
        Run_log log("run.csv");
        ASSERT_TRUE(log.ok()) << log.reason();
        EXPECT_EQ(file_bytes("run.csv"), header + "\n");
        ASSERT_TRUE(log.append(figures_at(1000)));
        // Each row is in the file as soon as it is appended.
        EXPECT_EQ(file_bytes("run.csv"), header + "\n" + csv_row(figures_at(1000)));
    }
    {
        Run_log log("run.csv");
        ASSERT_TRUE(log.ok()) << log.reason();
        EXPECT_TRUE(log.note().empty());
        ASSERT_TRUE(log.append(figures_at(2000)));
        ASSERT_TRUE(log.append(figures_at(3000)));
        EXPECT_TRUE(log.reason().empty());
    }
    EXPECT_EQ(file_bytes("run.csv"), header + "\n" + csv_row(figures_at(1000)) +
                                         csv_row(figures_at(2000)) + csv_row(figures_at(3000)));
    std::string reason = "stale";
    const auto rows = read_run_log("run.csv", reason);
    EXPECT_EQ(reason, "");
    ASSERT_EQ(rows.size(), 3u);
    for (int n = 0; n < 3; ++n) expect_bit_identical(rows[n], figures_at(1000 * (n + 1)));
}

TEST(RunLog, AnEmptyFileOrABareHeaderIsContinued) {
    Scratch_dir dir;
    dir.write("empty.csv", "");
    dir.write("bare.csv", header);
    for (const char* name : {"empty.csv", "bare.csv"}) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_TRUE(read_run_log(name, reason).empty());
        EXPECT_EQ(reason, "");
        Run_log log(name);
        ASSERT_TRUE(log.ok()) << log.reason();
        ASSERT_TRUE(log.append(figures_at(50)));
        EXPECT_EQ(file_bytes(name), header + "\n" + csv_row(figures_at(50)));
    }
}

TEST(RunLog, AForeignFileIsRefusedAndLeftUntouched) {
    Scratch_dir dir;
    const std::string foreign[] = {
        "time,mass\n1,2\n",
        header + ",extra\n" + csv_row(figures_at(1)),
        "step,wall_s\n",
    };
    for (const std::string& text : foreign) {
        SCOPED_TRACE(text);
        dir.write("run.csv", text);
        Run_log log("run.csv");
        EXPECT_FALSE(log.ok());
        EXPECT_NE(log.reason().find("run.csv: its first line \""), std::string::npos)
            << log.reason();
        EXPECT_NE(log.reason().find("is not the diagnostics header \"step,wall_s,mass,"),
                  std::string::npos)
            << log.reason();
        EXPECT_FALSE(log.append(figures_at(2)));
        EXPECT_EQ(file_bytes("run.csv"), text);

        std::string reason;
        EXPECT_TRUE(read_run_log("run.csv", reason).empty());
        EXPECT_NE(reason.find("is not the diagnostics header"), std::string::npos) << reason;
    }
}

// Opened anew (a fresh run), an earlier log is emptied to its header and
// the rows it held are counted in the note; a foreign file is still refused
// and kept.
TEST(RunLog, OpenedAnewAnEarlierLogKeepsOnlyItsHeader) {
    Scratch_dir dir;
    const std::string first = csv_row(figures_at(1000)), second = csv_row(figures_at(2000));
    const struct {
        const char* name;
        bool exists;
        std::string text;  // before
        std::string note;
    } cases[] = {
        {"TwoRows", true, header + "\n" + first + second,
         "run.csv: started anew; the 2 rows an earlier run left are dropped"},
        {"OneRowAndOneCutShort", true, header + "\n" + first + "2000,4.5",
         "run.csv: started anew; the 1 row an earlier run left is dropped"},
        {"HeaderOnly", true, header + "\n", ""},
        {"EarlierColumns", true, earlier_header + "\n1000,1,2,3,4,5,6,7,8,9,10,11\n",
         "run.csv: started anew; the 1 row an earlier run left is dropped"},
        {"Empty", true, "", ""},
        {"None", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("run.csv");
        if (c.exists) dir.write("run.csv", c.text);
        Run_log log("run.csv", Run_log::anew);
        ASSERT_TRUE(log.ok()) << log.reason();
        EXPECT_EQ(log.note(), c.note);
        EXPECT_EQ(file_bytes("run.csv"), header + "\n");
        ASSERT_TRUE(log.append(figures_at(50)));
        EXPECT_EQ(file_bytes("run.csv"), header + "\n" + csv_row(figures_at(50)));
    }
    dir.write("run.csv", "time,mass\n1,2\n");
    Run_log foreign("run.csv", Run_log::anew);
    EXPECT_FALSE(foreign.ok());
    EXPECT_NE(foreign.reason().find("is not the diagnostics header"), std::string::npos);
    EXPECT_EQ(file_bytes("run.csv"), "time,mass\n1,2\n");
}

// A log written before u_max was logged reads back with an empty u_max,
// and says that it is one; its rows must have the earlier columns. Opened
// to be continued as it is, it is refused (a restart rewrites it first under
// the present header, see the runner's tests).
TEST(RunLog, ALogOfTheEarlierColumnsReadsBackWithoutUMax) {
    Scratch_dir dir;
    Run_figures f = figures_at(1000);
    f.u_max = missing;
    std::string row = csv_row(f);
    row.erase(row.size() - 2, 1);  // the empty u_max field's comma
    dir.write("old.csv", earlier_header + "\n" + row + row);
    std::string reason;
    bool earlier = false;
    const auto rows = read_run_log("old.csv", reason, &earlier);
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(earlier);
    ASSERT_EQ(rows.size(), 2u);
    expect_bit_identical(rows[1], f);
    EXPECT_TRUE(std::isnan(rows[1].u_max));

    dir.write("mixed.csv", earlier_header + "\n" + row + csv_row(figures_at(2000)));
    const auto mixed = read_run_log("mixed.csv", reason, &earlier);
    EXPECT_EQ(mixed.size(), 1u);
    EXPECT_EQ(reason, "mixed.csv: line 3 \"" + csv_row(figures_at(2000)).substr(0, 80) +
                          "...\" is not a row of 12 figures");

    read_run_log("none.csv", reason, &earlier);
    EXPECT_FALSE(earlier);
    Run_log continued("old.csv");
    EXPECT_FALSE(continued.ok());
    EXPECT_EQ(file_bytes("old.csv"), earlier_header + "\n" + row + row);
}

TEST(RunLog, ARowCutShortIsDroppedOnReadingAndCutOffOnOpening) {
    Scratch_dir dir;
    const std::string complete = header + "\n" + csv_row(figures_at(1000));
    dir.write("run.csv", complete + "2000,4.5,69905");
    std::string reason;
    auto rows = read_run_log("run.csv", reason);
    EXPECT_EQ(reason, "");
    ASSERT_EQ(rows.size(), 1u);

    Run_log log("run.csv");
    ASSERT_TRUE(log.ok()) << log.reason();
    EXPECT_EQ(log.note(), "run.csv: cut off an unfinished last line of 14 bytes");
    EXPECT_EQ(file_bytes("run.csv"), complete);
    ASSERT_TRUE(log.append(figures_at(2000)));
    rows = read_run_log("run.csv", reason);
    EXPECT_EQ(reason, "");
    ASSERT_EQ(rows.size(), 2u);
    expect_bit_identical(rows[1], figures_at(2000));
}

TEST(RunLog, ABadLineIsReportedWithItsNumber) {
    Scratch_dir dir;
    dir.write("run.csv",
              header + "\n" + csv_row(figures_at(1)) + "1,2,3\n" + csv_row(figures_at(3)));
    std::string reason;
    const auto rows = read_run_log("run.csv", reason);
    EXPECT_EQ(reason, "run.csv: line 3 \"1,2,3\" is not a row of 13 figures");
    ASSERT_EQ(rows.size(), 1u);
    expect_bit_identical(rows[0], figures_at(1));
}

TEST(RunLog, MissingFilesAndFolders) {
    Scratch_dir dir;
    std::string reason = "stale";
    EXPECT_TRUE(read_run_log("none.csv", reason).empty());
    EXPECT_EQ(reason, "");

    Run_log log("no/such/folder/run.csv");
    EXPECT_FALSE(log.ok());
    EXPECT_EQ(log.reason(),
              "no/such/folder/run.csv: cannot open the log: No such file or directory");
    std::filesystem::create_directory("folder.csv");
    Run_log folder("folder.csv");
    EXPECT_FALSE(folder.ok());
    EXPECT_EQ(folder.reason(), "folder.csv: cannot open the log: Is a directory");
}

TEST(RunLog, AFailedAppendLeavesTheLastCompleteRowAndTheNextOneSucceeds) {
    Scratch_dir dir;
    Run_log log("run.csv");
    ASSERT_TRUE(log.ok()) << log.reason();
    ASSERT_TRUE(log.append(figures_at(1000)));
    const std::string before = file_bytes("run.csv");

    // A file size limit a few bytes past the end: the next row is cut short
    // by the kernel, as on a full disk.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool appended = log.append(figures_at(2000));
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(appended);
    EXPECT_EQ(log.reason(), "run.csv: cannot append the row of step 2000: File too large");
    EXPECT_EQ(file_bytes("run.csv"), before);
    ASSERT_TRUE(log.append(figures_at(3000)));
    EXPECT_EQ(file_bytes("run.csv"), before + csv_row(figures_at(3000)));
}

}  // namespace
