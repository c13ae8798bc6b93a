// The checker's comparison on synthetic pictures: frames painted from the independent model,
// changed in one place, judged pixel by pixel; and the judgement of a run from its reads
// (frames identified in time order, a read caught between two presents, reads that no frame
// explains).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>

#include "reference_plasma.hpp"
#include "check/report.hpp"
#include "check/run_judgement.hpp"
#include "check/shown_frame.hpp"

namespace {

using velmora::check::Allowance;
using velmora::check::ChannelBits;
using velmora::check::Precision;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::uint32_t model_rgb(int index) {
    const reference::Rgb colour = reference::palette_colour(index);
    return static_cast<std::uint32_t>(colour.red << 16 | colour.green << 8 | colour.blue);
}

// A whole picture from the model: row 0 and column 0 black.
std::vector<std::uint32_t> model_picture(int a, int b, Precision precision) {
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(kWidth * kHeight), 0);
    for (int y = 1; y < kHeight; ++y) {
        for (int x = 1; x < kWidth; ++x) {
            const int index = precision == Precision::single_precision ? reference::single_pixel_index(x, y, a, b)
                                                                       : reference::pixel_index(x, y, a, b);
            rgb[static_cast<std::size_t>(y * kWidth + x)] = model_rgb(index);
        }
    }
    return rgb;
}

struct Pixel {
    int x = 0, y = 0;
};

// Pixels of one frame that the cases need, found with the model alone.
struct Landmarks {
    int a = 0, b = 0;
    Pixel tie;           // exact sum on a half-integer
    Pixel near_half;     // within 2^-17 of one, not on it
    Pixel far;           // more than 2^-10 from one
    Pixel single_apart;  // where the single-precision index is not the double one
    std::vector<std::uint32_t> picture;
    std::vector<std::uint32_t> single_picture;
};

const Landmarks& landmarks() {
    static const Landmarks found = [] {
        for (int a = 20; a <= 35; ++a) {
            for (int b = 8; b <= 28; ++b) {
                Landmarks l;
                l.a = a;
                l.b = b;
                bool tie = false, near = false, far = false, apart = false;
                for (int y = 1; y < kHeight; ++y) {
                    for (int x = 1; x < kWidth; ++x) {
                        const long double distance = reference::distance_to_half(reference::exact_sum(x, y, a, b));
                        if (distance == 0 && !tie) l.tie = {x, y}, tie = true;
                        if (distance > 0 && distance <= 1.0L / 131072 && !near) l.near_half = {x, y}, near = true;
                        if (distance > 1.0L / 1024 && !far) l.far = {x, y}, far = true;
                        if (distance <= 1.0L / 65536 && !apart &&
                            reference::single_pixel_index(x, y, a, b) != reference::pixel_index(x, y, a, b)) {
                            l.single_apart = {x, y};
                            apart = true;
                        }
                    }
                }
                if (tie && near && far && apart) {
                    l.picture = model_picture(a, b, Precision::double_precision);
                    l.single_picture = model_picture(a, b, Precision::single_precision);
                    return l;
                }
            }
        }
        return Landmarks{};
    }();
    return found;
}

// The neighbouring palette colour of the pixel's model index that looks different.
std::uint32_t one_step_off(Pixel at) {
    const Landmarks& l = landmarks();
    const int index = reference::pixel_index(at.x, at.y, l.a, l.b);
    const std::uint32_t own = model_rgb(index);
    const std::uint32_t up = model_rgb((index + 1) & 255);
    return up != own ? up : model_rgb((index + 255) & 255);
}

std::uint32_t& at(std::vector<std::uint32_t>& rgb, Pixel p) {
    return rgb[static_cast<std::size_t>(p.y * kWidth + p.x)];
}

struct CompareCase {
    const char* name;
    Precision precision;
    Allowance allowance;
    ChannelBits bits;
    std::function<void(std::vector<std::uint32_t>& shown_rgb)> change;  // on the model picture
    std::function<void(velmora::check::ShownFrame& shown)> change_levels;  // after quantisation
    long differing;
    long allowed;
};

TEST(CheckCompare, SyntheticPicturesAgainstTheReference) {
    const Landmarks& l = landmarks();
    ASSERT_FALSE(l.picture.empty()) << "no frame holds every landmark";
    const auto nothing = [](std::vector<std::uint32_t>&) {};
    const auto no_levels = [](velmora::check::ShownFrame&) {};
    const Precision d = Precision::double_precision;
    const Precision s = Precision::single_precision;
    const ChannelBits full{};
    const ChannelBits five_six_five{5, 6, 5};
    const CompareCase cases[] = {
        {"exact", d, Allowance::none, full, nothing, no_levels, 0, 0},
        {"one step off at a tie", d, Allowance::none, full, [&](auto& rgb) { at(rgb, l.tie) = one_step_off(l.tie); },
         no_levels, 1, 0},
        {"one step off at a tie, foreign sinf", d, Allowance::foreign_sinf, full,
         [&](auto& rgb) { at(rgb, l.tie) = one_step_off(l.tie); }, no_levels, 0, 1},
        {"one step off near a half-integer, foreign sinf", d, Allowance::foreign_sinf, full,
         [&](auto& rgb) { at(rgb, l.near_half) = one_step_off(l.near_half); }, no_levels, 0, 1},
        {"one step off near a half-integer, no allowance", d, Allowance::none, full,
         [&](auto& rgb) { at(rgb, l.near_half) = one_step_off(l.near_half); }, no_levels, 1, 0},
        {"one step off far from a half-integer, foreign sinf", d, Allowance::foreign_sinf, full,
         [&](auto& rgb) { at(rgb, l.far) = one_step_off(l.far); }, no_levels, 1, 0},
        {"row 0 drawn", d, Allowance::none, full, [&](auto& rgb) { at(rgb, {640, 0}) = model_rgb(3); }, no_levels, 1, 0},
        {"column 0 drawn", d, Allowance::foreign_sinf, full, [&](auto& rgb) { at(rgb, {0, 360}) = model_rgb(3); },
         no_levels, 1, 0},
        {"single precision, the single picture", s, Allowance::none, full,
         [&](auto& rgb) { rgb = l.single_picture; }, no_levels, 0, 0},
        {"single precision, the double picture", s, Allowance::none, full,
         [&](auto& rgb) {
             const std::uint32_t double_colour = at(rgb, l.single_apart);
             rgb = l.single_picture;
             at(rgb, l.single_apart) = double_colour;
         },
         no_levels, 1, 0},
        {"5-6-5 screen, truncated", d, Allowance::none, five_six_five, nothing, no_levels, 0, 0},
        {"5-6-5 screen, one pixel rounded up a quantum", d, Allowance::none, five_six_five, nothing,
         [](velmora::check::ShownFrame& shown) {
             std::uint32_t& levels = shown.levels[1280 * 5 + 100];
             levels = ((levels >> 16) & 31u) < 31u ? levels + (1u << 16) : levels - (1u << 16);
         }, 0, 0},
        {"5-6-5 screen, one pixel two quanta off", d, Allowance::none, five_six_five, nothing,
         [](velmora::check::ShownFrame& shown) { shown.levels[1280 * 5 + 100] ^= 2u << 8; }, 1, 0},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> shown_rgb = l.picture;
        c.change(shown_rgb);
        velmora::check::ShownFrame shown = velmora::check::shown_from_rgb(kWidth, kHeight, shown_rgb, c.bits);
        c.change_levels(shown);
        const velmora::check::ReferenceFrame expected({static_cast<float>(l.a), static_cast<float>(l.b)}, c.precision);
        const velmora::check::FrameCheck check = velmora::check::check_frame(shown, expected, c.allowance);
        EXPECT_EQ(check.differing, c.differing);
        EXPECT_EQ(check.allowed, c.allowed);
    }
}

// A run of synthetic reads: frame n shows the model picture of the periods that the C
// library's rand() gives frame n.
struct RunCase {
    const char* name;
    std::vector<std::vector<int>> samples;  // each read: one frame, or two (top half, bottom half)
    int last_shown;                         // the frame read during the closing pause
    std::int64_t frame_count;
    velmora::check::Verdict verdict;
    std::vector<std::int64_t> frames_checked;
    int torn_reads;
    double first_read_s = 2.0;  // reads follow every 0.5 s
};

const std::vector<std::uint32_t>& model_frame(int frame) {
    static std::map<int, std::vector<std::uint32_t>> painted;
    auto [entry, added] = painted.try_emplace(frame);
    if (added) {
        const auto [a, b] = reference::periods_of_frame(frame);
        entry->second = model_picture(a, b, Precision::double_precision);
    }
    return entry->second;
}

velmora::check::ShownFrame frame_picture(const std::vector<int>& frames) {
    std::vector<std::uint32_t> rgb = model_frame(frames.front());
    if (frames.size() == 2) {
        const std::vector<std::uint32_t>& lower = model_frame(frames.back());
        std::copy(lower.begin() + kWidth * 300, lower.end(), rgb.begin() + kWidth * 300);
    }
    return velmora::check::shown_from_rgb(kWidth, kHeight, rgb);
}

TEST(CheckCompare, RunsJudgedFromTheirReads) {
    using velmora::check::Verdict;
    const RunCase cases[] = {
        {"frames in order", {{2}, {5}, {5}}, 9, 9, Verdict::valid, {2, 5, 5, 9}, 0},
        {"a read between two presents", {{3}, {6, 7}}, 9, 9, Verdict::valid, {3, 9}, 1},
        {"a read older than the one before", {{6}, {2}}, 9, 9, Verdict::invalid, {6}, 0},
        {"a read beyond the count", {{12}}, 9, 9, Verdict::invalid, {}, 0},
        {"the last frame not the counted one", {{2}}, 8, 9, Verdict::invalid, {2, 9}, 0},
        {"two frames apart in one read", {{3, 6}}, 9, 9, Verdict::invalid, {}, 0},
        // Another run's frame still on the screen before this run's first present.
        {"a stale picture in the first second", {{300}, {2}, {5}}, 9, 9, Verdict::valid, {2, 5, 9}, 0, 0.5},
        {"a stale picture later on", {{2}, {5}, {300}}, 9, 9, Verdict::invalid, {2, 5}, 0},
        // A caption can claim any count; 18 digits would be 10^17 frames of 0.9 MB of pixel
        // calls each in ten seconds. Judged without the periods of that many frames.
        {"a count of 18 digits", {{2}, {5}}, 9, 999'999'999'999'999'999, Verdict::invalid, {}, 0},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::check::RunPictures pictures;
        double at_s = c.first_read_s;
        for (const std::vector<int>& frames : c.samples) {
            pictures.samples.push_back({at_s, frame_picture(frames), std::nullopt});
            at_s += 0.5;
        }
        pictures.last = frame_picture({c.last_shown});
        pictures.frame_count = c.frame_count;
        const velmora::check::Judgement judgement = velmora::check::judge_run(
            pictures, velmora::check::RandLibrary::c, Precision::double_precision, Allowance::none);
        EXPECT_EQ(judgement.verdict, c.verdict) << judgement.line;
        std::vector<std::int64_t> checked;
        for (const velmora::check::CheckedFrame& frame : judgement.frames) checked.push_back(frame.frame);
        EXPECT_EQ(checked, c.frames_checked) << judgement.line;
        EXPECT_EQ(judgement.torn_reads, c.torn_reads);
    }
}

// --save-diff writes one whole set: what an earlier run left beside it goes, and a set that
// cannot be completed leaves nothing of itself.
TEST(CheckCompare, DifferencePicturesAreAWholeSetOrNone) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-save-diff-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    velmora::check::Judgement::Evidence evidence;
    evidence.shown = velmora::check::shown_from_rgb(4, 2, std::vector<std::uint32_t>(8, 0x102030u));
    const auto exists = [&](const char* name) { return std::filesystem::exists(folder / name); };

    // A read that no frame explains has no expected picture: read.png alone, and not beside
    // an earlier run's expected.png and differences.png.
    std::filesystem::create_directories(folder);
    for (const char* name : {"expected.png", "differences.png"}) std::ofstream(folder / name) << "earlier run";
    EXPECT_EQ(velmora::check::save_difference_pictures(folder.string(), evidence), "");
    EXPECT_TRUE(exists("read.png"));
    EXPECT_FALSE(exists("expected.png"));
    EXPECT_FALSE(exists("differences.png"));

    // expected.png cannot be written (a folder of that name that is not empty): read.png,
    // written first, goes again.
    evidence.expected_rgb.assign(8, 0x405060u);
    std::filesystem::create_directories(folder / "expected.png" / "in the way");
    EXPECT_NE(velmora::check::save_difference_pictures(folder.string(), evidence), "");
    EXPECT_FALSE(exists("read.png"));
    EXPECT_FALSE(exists("differences.png"));

    std::filesystem::remove_all(folder);
}

// Runs with the X server's record of the window's operations: each read comes with the
// number of operations before it, and the count must be what the presents allow.
struct TiedRead {
    std::size_t operations_before;
    std::vector<int> frames;  // empty: a black window
};

struct TiedCase {
    const char* name;
    std::vector<TiedRead> samples;
    std::size_t last_operations_before;
    int last_shown;
    int frame_count;
    std::size_t operations;             // in the record
    std::vector<std::size_t> fills;     // operations that were the server's fill of an exposed part
    std::vector<std::size_t> requests;  // operations seen when each repaint request came
    velmora::check::Verdict verdict;
    velmora::check::CountCheck count;
    const char* line;  // a regular expression for the verdict line
    std::size_t timed_run = 0, black_fill = 0, repaints = 0, server_fills = 0;
    bool available = true;
    std::size_t least_tied_reads = 0;
    std::vector<std::size_t> partial = {};  // operations smaller than the drawn area
};

TEST(CheckCompare, ReadsTiedToThePresentsTheServerSaw) {
    using velmora::check::CountCheck;
    using velmora::check::Verdict;
    // The usual run: the top-level's fill (an Expose followed it) and the child's when it is
    // mapped, then one operation per present; reads after each early operation.
    const std::vector<TiedRead> honest = {{1, {}}, {2, {}}, {3, {1}}, {6, {4}}, {9, {7}}};
    const char* valid = "picture valid: .*; count confirmed: 9 presents seen by the X server";
    const TiedCase cases[] = {
        {"every present seen", honest, 11, 9, 9, 11, {0}, {0, 1}, Verdict::valid, CountCheck::confirmed, valid, 9, 2},
        {"the last frame read without earlier reads", {}, 11, 9, 9, 11, {0}, {0, 1}, Verdict::valid,
         CountCheck::confirmed, valid, 9, 2},
        // Another run's picture still on the screen before the first present.
        {"a stale picture before the first present", {{1, {300}}, {2, {}}, {3, {1}}, {6, {4}}}, 11, 9, 9, 11, {0},
         {0, 1}, Verdict::valid, CountCheck::confirmed, valid, 9, 2},
        // Uncovered after frame 3: the server fills the exposed part (op 5), the program
        // repaints (op 6), then frame 4 follows.
        {"a fill and a repaint after an uncover", {{2, {}}, {3, {1}}, {5, {3}}, {8, {4}}, {12, {8}}}, 13, 9, 9, 13,
         {0, 5}, {0, 1, 5}, Verdict::valid, CountCheck::confirmed, valid, 9, 2, 1, 1},
        // Each request explains at most one operation that was no present, and the lag between
        // the presents and the picture never shrinks: an old picture presented again is caught
        // by the read that shows it, or by the next read that does not.
        {"an old picture presented again", {{2, {}}, {3, {1}}, {6, {2}}}, 11, 9, 9, 11, {0}, {0, 1},
         Verdict::invalid, CountCheck::not_confirmed,
         "picture INVALID: the read at 3.0 s shows frame 2 \\(A=[0-9]+, B=[0-9]+\\), but the presents the X server "
         "saw imply frames 3 to 4"},
        {"an old picture presented again, then a read of the latest frame", {{2, {}}, {3, {1}}, {6, {4}}, {7, {4}}, {10, {8}}},
         13, 11, 11, 13, {0}, {0, 1}, Verdict::invalid, CountCheck::not_confirmed,
         "picture INVALID: the read at 4.0 s shows frame 8 \\(A=[0-9]+, B=[0-9]+\\), but the presents the X server "
         "saw imply frame 7"},
        {"old pictures presented again beyond the requests", {{2, {}}, {3, {1}}, {8, {3}}}, 11, 9, 9, 11, {0}, {0, 1},
         Verdict::invalid, CountCheck::not_confirmed,
         "picture INVALID: the read at 3.0 s shows frame 3 \\(A=[0-9]+, B=[0-9]+\\), but the presents the X server "
         "saw imply frames 5 to 6"},
        {"more frames shown than presented", {{2, {}}, {3, {1}}, {5, {5}}}, 9, 9, 9, 9, {0}, {0, 1},
         Verdict::invalid, CountCheck::not_confirmed,
         "picture INVALID: the read at 3.0 s shows frame 5 \\(A=[0-9]+, B=[0-9]+\\), but the presents the X server "
         "saw imply frames 2 to 3"},
        // Request 1 is open until operation 1101; a repaint after that has nothing to answer.
        {"a request answered beyond its bound", {{2, {}}, {3, {1}}, {1150, {1148}}, {1200, {1197}}}, 1212, 1210, 1210,
         1212, {0}, {0, 1}, Verdict::invalid, CountCheck::not_confirmed,
         "picture INVALID: the read at 3.5 s shows frame 1197 \\(A=[0-9]+, B=[0-9]+\\), but the presents the X "
         "server saw imply frame 1198"},
        // An operation smaller than the drawn area (operation 5) is no present.
        {"a partial operation", {{2, {}}, {3, {1}}, {6, {3}}}, 12, 9, 9, 12, {0}, {0, 1}, Verdict::valid,
         CountCheck::confirmed, valid, 9, 2, 0, 0, true, 0, {5}},
        {"a count made of partial operations", {{2, {}}, {3, {1}}, {6, {3}}}, 12, 10, 10, 12, {0}, {0, 1},
         Verdict::invalid, CountCheck::invalid, "count INVALID: the caption says 10 frames, the X server saw 9 presents",
         0, 0, 0, 0, true, 0, {5}},
        {"too few reads tied to the presents", honest, 11, 9, 9, 11, {0}, {0, 1}, Verdict::valid,
         CountCheck::not_confirmed,
         "picture valid: .*; count not confirmed: only 3 reads of the run could be tied to the presents \\(at least "
         "10 are needed\\)", 9, 2, 0, 0, true, 10},
        {"a count beyond the presents", {{2, {}}, {3, {1}}, {6, {4}}}, 10, 9, 9, 10, {0}, {0, 1}, Verdict::invalid,
         CountCheck::invalid, "count INVALID: the caption says 9 frames, the X server saw 8 presents"},
        {"presents beyond the count and the requests", {{2, {}}, {3, {1}}, {6, {4}}}, 14, 9, 9, 14, {0}, {0, 1},
         Verdict::invalid,
         CountCheck::invalid, "count INVALID: the caption says 9 frames, the X server saw 11 presents"},
        {"an operation that no request explains", {{2, {}}, {3, {1}}, {7, {4}}}, 12, 9, 9, 12, {0, 1}, {},
         Verdict::invalid, CountCheck::not_confirmed,
         "picture INVALID: the read at 3.0 s shows frame 4 \\(A=[0-9]+, B=[0-9]+\\), but the presents the X server "
         "saw imply frame 5"},
        {"no record on the server", honest, 11, 9, 9, 0, {}, {}, Verdict::valid, CountCheck::not_confirmed,
         "picture valid: .*; count not confirmed: the X server has no DAMAGE extension", 0, 0, 0, 0, false},
    };
    for (const TiedCase& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::check::RunPictures pictures;
        double at_s = 2.0;
        for (const TiedRead& read : c.samples) {
            const velmora::check::ShownFrame shown =
                read.frames.empty() ? velmora::check::shown_from_rgb(kWidth, kHeight, std::vector<std::uint32_t>(kWidth * kHeight, 0))
                                    : frame_picture(read.frames);
            pictures.samples.push_back({at_s, shown, read.operations_before});
            at_s += 0.5;
        }
        pictures.last = frame_picture({c.last_shown});
        pictures.frame_count = c.frame_count;
        pictures.last_operations_before = c.last_operations_before;
        pictures.least_tied_reads = c.least_tied_reads;
        velmora::check::OperationLog& log = pictures.operations;
        log.available = c.available;
        if (!c.available) log.unavailable_reason = "the X server has no DAMAGE extension";
        for (std::size_t i = 0; i < c.operations; ++i) log.operations.push_back({static_cast<std::uint32_t>(1000 + 10 * i), 0.01 * static_cast<double>(i)});
        log.server_fill.assign(c.operations, false);
        for (const std::size_t fill : c.fills) log.server_fill[fill] = true;
        log.repaint_requests = c.requests;
        log.partial.assign(c.operations, false);
        for (const std::size_t partial : c.partial) log.partial[partial] = true;
        const velmora::check::Judgement judgement = velmora::check::judge_run(
            pictures, velmora::check::RandLibrary::c, Precision::double_precision, Allowance::none);
        EXPECT_EQ(judgement.verdict, c.verdict) << judgement.line;
        EXPECT_EQ(judgement.count, c.count) << judgement.line;
        EXPECT_TRUE(std::regex_match(judgement.line, std::regex(c.line))) << judgement.line;
        const velmora::check::PresentRecord& record = judgement.presents;
        EXPECT_EQ(record.timed_run.size(), c.timed_run);
        EXPECT_EQ(static_cast<std::size_t>(record.black_fill), c.black_fill);
        EXPECT_EQ(static_cast<std::size_t>(record.repaints), c.repaints);
        EXPECT_EQ(static_cast<std::size_t>(record.server_fills), c.server_fills);
        if (record.available) {
            EXPECT_EQ(static_cast<std::size_t>(record.partial), c.partial.size());
        }
        // The presents of the timed run keep the server's order and times.
        for (std::size_t i = 1; i < record.timed_run.size(); ++i) {
            EXPECT_LT(record.timed_run[i - 1].server_ms, record.timed_run[i].server_ms);
        }
    }
}

}  // namespace
