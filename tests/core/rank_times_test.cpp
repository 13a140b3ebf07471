// The per-process times of a split run: the log's name beside the
// diagnostics log, its rows, the sums between two rows, and the file by the
// diagnostics log's rules under its own header.
#include "core/rank_times.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/run_log.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using test_support::Scratch_dir;

const std::string header = "step,rank,first_layer,layers,compute_s,halo_wait_s,files_s";

std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RankTimes, NameStandsBesideTheLog) {
    const struct {
        const char* log_file;
        const char* name;
    } cases[] = {
        {"run.csv", "run.ranks.csv"},
        {"out/run.csv", "out/run.ranks.csv"},
        {"/data/a.b.txt", "/data/a.b.ranks.txt"},
        {"run", "run.ranks.csv"},
        {"logs.d/run", "logs.d/run.ranks.csv"},  // a dot in a folder's name is not an extension
        {".log", ".log.ranks.csv"},              // nor a leading dot
        {"out/.log", "out/.log.ranks.csv"},
        {"run.", "run.ranks."},
    };
    for (const auto& c : cases) EXPECT_EQ(rank_times_name(c.log_file), c.name) << c.log_file;
}

TEST(RankTimes, RowIsTheStepThenShortestFigures) {
    EXPECT_EQ(rank_times_format().header, header);
    EXPECT_EQ(rank_times_row(150, {2, 6, 4, 0.25, 1e-3, 0.1}), "150,2,6,4,0.25,0.001,0.1\n");
    EXPECT_EQ(rank_times_row(3000000000LL, {0, 0, 1, 0, 0, 1.0 / 3}),
              "3000000000,0,0,1,0,0,0.3333333333333333\n");
}

// The compute time is the library call's without the halo waiting in it;
// each take starts the sums anew.
TEST(RankTimes, ClockSumsThePassesAndFilesBetweenRows) {
    Rank_clock clock;
    clock.passed(0.5, 0.125);
    clock.passed(0.25, 0.0);
    clock.files(0.0625);
    clock.passed(0.1, 0.1000001);  // a wait read on another clock, a little longer than the call
    clock.files(0.03125);
    Rank_times t = clock.take();
    EXPECT_DOUBLE_EQ(t.compute_s, 0.625);
    EXPECT_DOUBLE_EQ(t.halo_wait_s, 0.2250001);
    EXPECT_DOUBLE_EQ(t.files_s, 0.09375);
    t = clock.take();
    EXPECT_EQ(t.compute_s, 0);
    EXPECT_EQ(t.halo_wait_s, 0);
    EXPECT_EQ(t.files_s, 0);
}

std::string rows_of_step(long long step, int ranks) {
    std::string rows;
    for (int r = 0; r < ranks; ++r)
        rows += rank_times_row(step, {r, 4 * r, 4, 0.5 + r, 0.25 * r, 0.125});
    return rows;
}

// The log of the times keeps the diagnostics log's rules: its header once,
// continued across openings, emptied when opened anew, a row cut short cut
// off, another file refused and kept; read back with each row's step.
TEST(RankTimesLog, FollowsTheDiagnosticsLogsRules) {
    Scratch_dir dir;
    {
        Run_log log("run.ranks.csv", rank_times_format(), Run_log::anew);
        ASSERT_TRUE(log.ok()) << log.reason();
        ASSERT_TRUE(log.append_rows(rows_of_step(50, 3), 50));
    }
    {
        Run_log log("run.ranks.csv", rank_times_format(), Run_log::continued);
        ASSERT_TRUE(log.ok()) << log.reason();
        ASSERT_TRUE(log.append_rows(rows_of_step(100, 3), 100));
    }
    const std::string two_steps = header + "\n" + rows_of_step(50, 3) + rows_of_step(100, 3);
    EXPECT_EQ(file_bytes("run.ranks.csv"), two_steps);
    std::string reason = "stale";
    const auto rows = read_log_rows("run.ranks.csv", rank_times_format(), reason);
    EXPECT_EQ(reason, "");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].step, 50);
    EXPECT_EQ(rows[5].step, 100);
    EXPECT_EQ(rows[4].line + "\n", rank_times_row(100, {1, 4, 4, 1.5, 0.25, 0.125}));

    // Killed halfway through a row.
    dir.write("run.ranks.csv", two_steps + "150,0,0,4,0.5");
    EXPECT_EQ(read_log_rows("run.ranks.csv", rank_times_format(), reason).size(), 6u);
    EXPECT_EQ(reason, "");
    {
        Run_log log("run.ranks.csv", rank_times_format(), Run_log::continued);
        ASSERT_TRUE(log.ok()) << log.reason();
        EXPECT_EQ(log.note(), "run.ranks.csv: cut off an unfinished last line of 13 bytes");
    }
    EXPECT_EQ(file_bytes("run.ranks.csv"), two_steps);

    {
        Run_log log("run.ranks.csv", rank_times_format(), Run_log::anew);
        ASSERT_TRUE(log.ok()) << log.reason();
        EXPECT_EQ(log.note(),
                  "run.ranks.csv: started anew; the 6 rows an earlier run left are "
                  "dropped");
    }
    EXPECT_EQ(file_bytes("run.ranks.csv"), header + "\n");

    // The diagnostics log is not a log of the times, either way round.
    {
        Run_log diagnostics("run.csv");
        ASSERT_TRUE(diagnostics.ok());
    }
    for (const Run_log::Opening opening : {Run_log::continued, Run_log::anew}) {
        Run_log log("run.csv", rank_times_format(), opening);
        EXPECT_FALSE(log.ok());
        EXPECT_NE(log.reason().find("is not the per-process times header \"step,rank,"),
                  std::string::npos)
            << log.reason();
    }
    EXPECT_EQ(file_bytes("run.csv"), csv_header() + "\n");
    Run_log diagnostics("run.ranks.csv");
    EXPECT_FALSE(diagnostics.ok());
    EXPECT_EQ(file_bytes("run.ranks.csv"), header + "\n");
}

TEST(RankTimesLog, ABadRowIsReportedWithItsNumber) {
    Scratch_dir dir;
    const std::string good = rows_of_step(50, 2);
    const struct {
        const char* row;
        const char* why;
    } cases[] = {
        {"100,0,0,4,0.5,0.25", "line 4 \"100,0,0,4,0.5,0.25\" is not a row of 7 fields"},
        {"100,0,0,4,0.5,0.25,0.1,9", "line 4 \"100,0,0,4,0.5,0.25,0.1,9\" is not a row of 7"},
        {"1e2,0,0,4,0.5,0.25,0.1",
         "line 4 \"1e2,0,0,4,0.5,0.25,0.1\" is not a row of 7 fields "
         "starting with a step"},
        {",0,0,4,0.5,0.25,0.1", "line 4 \",0,0,4,0.5,0.25,0.1\" is not a row"},
        {"", "line 4 \"\" is not a row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        dir.write("t.csv", header + "\n" + good + c.row + "\n" + rows_of_step(150, 2));
        std::string reason;
        const auto rows = read_log_rows("t.csv", rank_times_format(), reason);
        EXPECT_NE(reason.find(std::string("t.csv: ") + c.why), std::string::npos) << reason;
        EXPECT_EQ(rows.size(), 2u);
    }
    dir.write("t.csv", "step,rank\n1,0\n");
    std::string reason;
    EXPECT_TRUE(read_log_rows("t.csv", rank_times_format(), reason).empty());
    EXPECT_NE(reason.find("is not the per-process times header"), std::string::npos) << reason;
    EXPECT_TRUE(read_log_rows("none.csv", rank_times_format(), reason).empty());
    EXPECT_EQ(reason, "");
}

}  // namespace
