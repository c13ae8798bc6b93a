// Frame times from recorded present times: the summary on one table of runs whose expected
// figures were worked out by hand (nearest rank: ceil(p / 100 * n); a low: the mean of the
// slowest ceil(share * n) frame times as frames a second), the verdict line, and the CSV read
// back by a parser that knows only PresentMon's documented columns.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/frame_times.hpp"

namespace {

using velmora::check::FrameTimeSummary;
using velmora::check::Present;

// Presents from `first_ms` on, each run of (how many frame times, each so long in ms) in turn.
std::vector<Present> presents_at(std::uint32_t first_ms, const std::vector<std::pair<int, std::uint32_t>>& runs) {
    std::vector<Present> presents{{first_ms, 0.0}};
    std::uint32_t at_ms = first_ms;
    for (const auto& [count, interval_ms] : runs) {
        for (int i = 0; i < count; ++i) {
            at_ms += interval_ms;  // wraps as the server's clock does
            presents.push_back({at_ms, 0.0});
        }
    }
    return presents;
}

struct SummaryCase {
    const char* name;
    std::vector<Present> presents;
    std::optional<FrameTimeSummary> expected;
};

TEST(FrameTimes, SummaryOfRecordedPresents) {
    const std::vector<SummaryCase> cases = {
        {"no present", {}, std::nullopt},
        {"one present: no frame time", presents_at(5000, {}), std::nullopt},
        // 100 frame times of 8 ms.
        {"even frames", presents_at(1000, {{100, 8}}), FrameTimeSummary{100, 8, 8, 8, 125, 125, 8, 0}},
        // 99 of 8 ms, one of 40: ranks 50 and 99 are 8, rank 100 (99.9th) the stall; both lows
        // average the one slowest frame: 1000 / 40.
        {"one stall", presents_at(1000, {{60, 8}, {1, 40}, {39, 8}}), FrameTimeSummary{100, 8, 8, 40, 25, 25, 40, 1}},
        {"a run of one frame", presents_at(1000, {{1, 17}}),
         FrameTimeSummary{1, 17, 17, 17, 1000.0 / 17, 1000.0 / 17, 17, 0}},
        // Even count: the median is rank 2 of 4, the lower middle value.
        {"median of an even count", presents_at(0, {{1, 5}, {1, 6}, {1, 7}, {1, 8}}),
         FrameTimeSummary{4, 6, 8, 8, 125, 125, 8, 0}},
        // 200 values: 99th percentile at rank 198 exactly (the last 10 ms, not the 30 ms
        // above it); the 1 % low averages 2 frames, the 0.1 % low ceil(0.2) = 1.
        {"ties at the rank boundary", presents_at(0, {{198, 10}, {2, 30}}),
         FrameTimeSummary{200, 10, 10, 30, 1000.0 / 30, 1000.0 / 30, 30, 2}},
        // 50 values: the 1 % low is the one slowest frame; 20 ms is not longer than twice 10.
        {"shorter than 100 frames", presents_at(0, {{25, 10}, {1, 20}, {24, 10}}),
         FrameTimeSummary{50, 10, 20, 20, 50, 50, 20, 0}},
        // 300 values: the 1 % low is the mean of the slowest 3 (20, 20, 50 ms: 30 ms).
        {"the 1 % low over three frames", presents_at(0, {{100, 8}, {1, 20}, {100, 8}, {1, 50}, {97, 8}, {1, 20}}),
         FrameTimeSummary{300, 8, 8, 50, 1000.0 / 30, 20, 50, 3}},
        {"across the wrap of the server's clock", presents_at(4294967290u, {{3, 8}}),
         FrameTimeSummary{3, 8, 8, 8, 125, 125, 8, 0}},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = velmora::check::summarise_frame_times(velmora::check::frame_times_ms(c.presents));
        ASSERT_EQ(summary.has_value(), c.expected.has_value());
        if (!summary) continue;
        const FrameTimeSummary& e = *c.expected;
        EXPECT_EQ(summary->frames, e.frames);
        EXPECT_DOUBLE_EQ(summary->median_ms, e.median_ms);
        EXPECT_DOUBLE_EQ(summary->p99_ms, e.p99_ms);
        EXPECT_DOUBLE_EQ(summary->p999_ms, e.p999_ms);
        EXPECT_NEAR(summary->low_1_percent_fps, e.low_1_percent_fps, 1e-9);
        EXPECT_NEAR(summary->low_0_1_percent_fps, e.low_0_1_percent_fps, 1e-9);
        EXPECT_DOUBLE_EQ(summary->longest_ms, e.longest_ms);
        EXPECT_EQ(summary->longer_than_twice_median, e.longer_than_twice_median);
    }
}

TEST(FrameTimes, VerdictLine) {
    const auto summary =
        velmora::check::summarise_frame_times(velmora::check::frame_times_ms(presents_at(0, {{60, 8}, {1, 40}, {39, 8}})));
    ASSERT_TRUE(summary);
    EXPECT_EQ(velmora::check::frame_times_line(*summary),
              "frame times: median 8.0 ms, 99th percentile 8.0 ms, 1 % low 25 fps, longest 40.0 ms, "
              "1 longer than twice the median");
}

TEST(FrameTimes, WhyNotMeasured) {
    velmora::check::PresentRecord record;
    record.unavailable_reason = "the X server has no DAMAGE extension";
    EXPECT_EQ(velmora::check::frame_times_of(record).line,
              "frame times: not measured: the X server has no DAMAGE extension");
    record.available = true;
    record.timed_run = presents_at(0, {});
    const auto one_present = velmora::check::frame_times_of(record);
    EXPECT_FALSE(one_present.summary);
    EXPECT_EQ(one_present.line, "frame times: not measured: fewer than two presents in the timed run");
    record.timed_run = presents_at(0, {{2, 10}});
    const auto measured = velmora::check::frame_times_of(record);
    ASSERT_TRUE(measured.summary);
    EXPECT_TRUE(measured.not_measured.empty());
    EXPECT_EQ(measured.line.rfind("frame times: median 10.0 ms,", 0), 0u) << measured.line;
}

TEST(FrameTimes, ApplicationNameOfTheCommandLine) {
    EXPECT_EQ(velmora::check::application_name({"build/gcc/velmora-sse2"}), "velmora-sse2");
    EXPECT_EQ(velmora::check::application_name({"wine", "/opt/builds/velmora-msvc.exe"}), "velmora-msvc.exe");
    EXPECT_EQ(velmora::check::application_name({}), "");
}

// PresentMon's CSV columns as its documentation lists them (1.x "CSV file output").
const std::set<std::string> kPresentMonColumns = {
    "Application",    "ProcessID",         "SwapChainAddress",       "Runtime",        "SyncInterval",
    "AllowsTearing",  "PresentFlags",      "PresentMode",            "Dropped",        "TimeInSeconds",
    "MsBetweenPresents", "MsBetweenDisplayChange", "MsInPresentAPI", "MsUntilRenderComplete", "MsUntilDisplayed"};

std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Rows as column name -> field; fails the test on a column PresentMon does not document.
std::vector<std::map<std::string, std::string>> read_presentmon_csv(const std::string& csv) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = csv.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(csv.substr(start, end - start));
    }
    EXPECT_EQ(start, csv.size()) << "the last line ends without a newline";
    std::vector<std::map<std::string, std::string>> rows;
    if (lines.empty()) return rows;
    const std::vector<std::string> header = csv_fields(lines[0]);
    for (const std::string& column : header) EXPECT_TRUE(kPresentMonColumns.count(column)) << column;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = csv_fields(lines[i]);
        EXPECT_EQ(fields.size(), header.size()) << lines[i];
        std::map<std::string, std::string> row;
        for (std::size_t f = 0; f < fields.size() && f < header.size(); ++f) row[header[f]] = fields[f];
        rows.push_back(row);
    }
    return rows;
}

TEST(FrameTimes, PresentMonCsvReadBack) {
    // Four presents: 8 ms, a 40 ms stall, 8 ms; the application's name needs quoting.
    const std::vector<Present> presents = presents_at(123456, {{1, 8}, {1, 40}, {1, 8}});
    const std::string csv = velmora::check::presentmon_csv(presents, {"velmora, \"odd\" build", 4321});
    const auto rows = read_presentmon_csv(csv);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> seconds = {"0.000", "0.008", "0.048", "0.056"};
    const std::vector<std::string> between = {"NA", "8.000", "40.000", "8.000"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("Application"), "velmora, \"odd\" build");
        EXPECT_EQ(rows[i].at("ProcessID"), "4321");
        EXPECT_EQ(rows[i].at("TimeInSeconds"), seconds[i]);
        EXPECT_EQ(rows[i].at("MsBetweenPresents"), between[i]);
        EXPECT_EQ(rows[i].at("SyncInterval"), "0");
        EXPECT_EQ(rows[i].at("MsUntilDisplayed"), "NA");
    }

    const auto unknown = read_presentmon_csv(velmora::check::presentmon_csv(presents_at(0, {{1, 8}}), {}));
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[1].at("Application"), "NA");
    EXPECT_EQ(unknown[1].at("ProcessID"), "NA");

    EXPECT_EQ(read_presentmon_csv(velmora::check::presentmon_csv({}, {"velmora", 1})).size(), 0u);
}

}  // namespace
