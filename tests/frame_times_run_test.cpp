// velmora-check's frame times of a program that presents at known intervals (paced_presenter):
// every 8 ms, and every 8 ms with a 40 ms frame every 50 frames. Each present waits for the X
// server's answer, so the program knows, on its own clock, a window in which the server handled
// it; a frame time, whole milliseconds of the server's clock, must lie within those windows to
// a tick, and so must the median, the 99th percentile and the count of long frames. That holds
// however late a busy machine lets the server handle the presents; the program's pace shows in
// the median.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "velmora_process.hpp"

namespace {

constexpr double kTickMs = 1.0;  // the X server's timestamps are whole milliseconds

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A number field of the report; NaN when it is missing.
double report_number(const std::string& report, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex("\"" + name + "\": ([0-9.e+-]+)"))) return std::nan("");
    return std::stod(match[1]);
}

struct CsvColumns {
    std::vector<double> seconds;          // TimeInSeconds
    std::vector<std::string> between_ms;  // MsBetweenPresents as written
};

// The two columns by their names in the header (the writer's own test reads every column).
CsvColumns csv_columns(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> header;
    std::stringstream names(line);
    for (std::string name; std::getline(names, name, ',');) header.push_back(name);
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t seconds = column("TimeInSeconds"), between = column("MsBetweenPresents");
    CsvColumns columns;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (fields.size() != header.size() || seconds >= fields.size() || between >= fields.size()) {
            ADD_FAILURE() << "row of " << fields.size() << " fields: " << line;
            continue;
        }
        columns.seconds.push_back(std::stod(fields[seconds]));
        columns.between_ms.push_back(fields[between]);
    }
    return columns;
}

// The nearest-rank percentile (rank ceil(p / 100 * n), at least 1), computed here on its own.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(values.size()) - 1e-9)));
    return values[rank - 1];
}

std::size_t longer_than(const std::vector<double>& values, double ms) {
    return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [ms](double v) { return v > ms; }));
}

struct PacedCase {
    const char* name;
    int stall_every;  // 0: no stall
};

TEST(FrameTimesRun, KnownIntervalsWithinTheServersHandling) {
    constexpr int kFrames = 400;
    const std::vector<PacedCase> cases = {{"every 8 ms", 0}, {"every 8 ms, 40 ms every 50 frames", 50}};
    for (const PacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("velmora-frame-times-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        xtest::RunOptions options;
        options.display = xtest::test_display_name();
        options.watch_window = false;
        // run_velmora puts the program's path last: here the times file, the program's last argument.
        options.wrapper = {VELMORA_CHECK_PATH, "--no-sampling", "--report", (folder / "report.json").string(),
                           "--frames", (folder / "frames.csv").string(), "--run", PACED_PRESENTER_PATH, "8",
                           std::to_string(c.stall_every), "40", std::to_string(kFrames)};
        options.binary = (folder / "times.txt").string();
        const xtest::RunResult run = xtest::run_velmora(options);
        const std::string report = read_text(folder / "report.json");
        const CsvColumns csv = csv_columns(read_text(folder / "frames.csv"));
        std::vector<std::pair<double, double>> presented;  // sent, handled by, on the program's clock
        std::ifstream times(folder / "times.txt");
        for (double sent = 0, handled = 0; times >> sent >> handled;) presented.emplace_back(sent, handled);
        std::filesystem::remove_all(folder);
        // Judged as a run of velmora: the last frame is the true picture and the count ties to the
        // presents; without reads during the run it is no result (status 3), but every present
        // is known from the server's record, so the frame times are measured all the same.
        ASSERT_TRUE(run.exited_with(3)) << run.out << run.err;
        EXPECT_NE(run.out.find("count not confirmed: only 0 reads of the run could be tied to the presents"),
                  std::string::npos)
            << run.out;
        ASSERT_EQ(presented.size(), static_cast<std::size_t>(kFrames + 1));
        ASSERT_EQ(csv.between_ms.size(), static_cast<std::size_t>(kFrames + 1)) << report;
        EXPECT_EQ(csv.between_ms.front(), "NA");

        // The server handled present i between its sending and the answer, so frame time i lies
        // between those bounds, give or take the tick.
        std::vector<double> measured, lowest, highest;
        for (std::size_t i = 1; i < presented.size(); ++i) {
            measured.push_back(std::stod(csv.between_ms[i]));
            lowest.push_back(presented[i].first - presented[i - 1].second - kTickMs);
            highest.push_back(presented[i].second - presented[i - 1].first + kTickMs);
            EXPECT_GE(measured.back(), lowest.back()) << "frame time " << i;
            EXPECT_LE(measured.back(), highest.back()) << "frame time " << i;
        }
        double span_ms = 0;
        for (const double ms : measured) span_ms += ms;
        EXPECT_NEAR(csv.seconds.back() * 1000, span_ms, 0.001);

        // The report's figures are those of the frame times, and within the bounds' figures.
        const double median = report_number(report, "median_ms"), p99 = report_number(report, "p99_ms");
        EXPECT_EQ(report_number(report, "frames"), kFrames) << report;
        EXPECT_EQ(median, percentile(measured, 50)) << report;
        EXPECT_EQ(p99, percentile(measured, 99)) << report;
        EXPECT_EQ(report_number(report, "longer_than_twice_median"), longer_than(measured, 2 * median)) << report;
        EXPECT_GE(median, percentile(lowest, 50));
        EXPECT_LE(median, percentile(highest, 50));
        EXPECT_GE(p99, percentile(lowest, 99));
        EXPECT_LE(p99, percentile(highest, 99));
        const std::size_t long_frames = longer_than(measured, 2 * median);
        EXPECT_GE(long_frames, longer_than(lowest, 2 * percentile(highest, 50)));
        EXPECT_LE(long_frames, longer_than(highest, 2 * percentile(lowest, 50)));
        // The program's pace: most presents leave on time, so the median is its interval.
        EXPECT_NEAR(median, 8, kTickMs) << report;
        std::printf("%s: median %.0f ms (bounds %.1f to %.1f), 99th percentile %.0f ms (%.1f to %.1f), "
                    "%zu longer than twice the median\n",
                    c.name, median, percentile(lowest, 50), percentile(highest, 50), p99, percentile(lowest, 99),
                    percentile(highest, 99), long_frames);
    }
}

}  // namespace
