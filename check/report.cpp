// JSON by hand (a handful of fields, strings escaped per RFC 8259) and PNG through libpng.

#include "check/report.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace velmora::check {
namespace {

// The switch names every enumerator and has no default, and the return after it covers any other
// value, so a word always comes back.
const char* verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::valid:
            return "valid";
        case Verdict::invalid:
            return "invalid";
        case Verdict::not_validated:
            break;
    }
    return "not_validated";
}

const char* count_word(CountCheck count) {
    switch (count) {
        case CountCheck::confirmed:
            return "confirmed";
        case CountCheck::invalid:
            return "invalid";
        case CountCheck::not_confirmed:
            break;
    }
    return "not_confirmed";
}

// An empty optional gives null; a string is escaped and quoted, and a number is printed with
// to_string.
template <typename T>
std::string or_null(const std::optional<T>& value) {
    if (!value) return "null";
    if constexpr (std::is_same_v<T, std::string>) {
        return json_string(*value);
    } else {
        return std::to_string(*value);
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns an empty string on success, otherwise a message naming the step that failed.
std::string write_png(const std::filesystem::path& path, int width, int height, const std::vector<std::uint32_t>& rgb) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return "fopen " + path.string() + " failed: " + std::strerror(errno);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // Info is created only when png was; either failure leads to the same message below.
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "png_create_write_struct failed";
    }
    // Declared before setjmp, so after a jump it is still owned here and is freed on the return.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    // libpng reports its errors by longjmp; nothing here owns anything a jump would leak
    // beyond what png_destroy_write_struct and the file's owner release.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "libpng could not write " + path.string();
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // rgb must hold width times height words, row by row; each word gives three bytes,
            // with red from bits 16 to 23, so 0x102030 becomes 0x10 0x20 0x30.
            const std::uint32_t word = rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(word >> 16);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(word >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(word);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data is pushed out here, so a full disk shows up as an error rather than being lost
    // when the file's owner closes it.
    if (std::fflush(file.get()) != 0) return "writing " + path.string() + " failed: " + std::strerror(errno);
    return {};
}

std::string json_number(double value) {
    char text[32];
    // Six significant digits: 16.66666 becomes "16.6667", and 0.000012 becomes "1.2e-05".
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string frame_times_json(const std::optional<FrameTimeSummary>& summary) {
    if (!summary) return "null";
    // The keys follow the summary's fields, except that p999_ms is written as p99_9_ms.
    return std::string("{\"clock\": \"x_server_ms\", \"frames\": ") + std::to_string(summary->frames) +
           ", \"median_ms\": " + json_number(summary->median_ms) + ", \"p99_ms\": " + json_number(summary->p99_ms) +
           ", \"p99_9_ms\": " + json_number(summary->p999_ms) +
           ", \"low_1_percent_fps\": " + json_number(summary->low_1_percent_fps) +
           ", \"low_0_1_percent_fps\": " + json_number(summary->low_0_1_percent_fps) +
           ", \"longest_ms\": " + json_number(summary->longest_ms) +
           ", \"longer_than_twice_median\": " + std::to_string(summary->longer_than_twice_median) + "}";
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escaped;
                } else {
                    out += c;  // UTF-8 passes through as it is
                }
        }
    }
    return out + "\"";
}

std::string report_json(const RunReport& report) {
    std::string frames;
    for (const CheckedFrame& frame : report.frames_checked) {
        // Each entry after the first is preceded by a comma, a newline and four spaces, so every
        // checked frame sits on its own line.
        if (!frames.empty()) frames += ",\n    ";
        frames += "{\"frame\": " + std::to_string(frame.frame) + ", \"a\": " + std::to_string(frame.a) +
                  ", \"b\": " + std::to_string(frame.b) + ", \"differing_pixels\": " + std::to_string(frame.differing) +
                  ", \"allowed_pixels\": " + std::to_string(frame.allowed) + "}";
    }
    std::string cores = "null";
    if (report.cores_used) {
        char text[16];
        // Two decimals, so 3.456 cores is written as "3.46".
        std::snprintf(text, sizeof text, "%.2f", *report.cores_used);
        cores = text;
    }
    // Work figures get three decimals, or null when they were not measured.
    const auto number = [](const std::optional<double>& value) {
        if (!value) return std::string("null");
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", *value);
        return std::string(text);
    };
    const char* work_word = report.work.check == WorkCheck::confirmed ? "confirmed"
                            : report.work.check == WorkCheck::invalid ? "invalid"
                                                                      : "not_measured";
    std::string quantisation = "null";
    // Screen bits that are full are reported as "none"; otherwise their own text is used, and with
    // no screen bits the field is null.
    if (report.screen_bits) quantisation = json_string(report.screen_bits->full() ? "none" : report.screen_bits->text());
    // count_confirmed repeats count_check as a boolean, and frames_checked is written as [] when
    // no frame was checked.
    return std::string("{\n") + "  \"verdict\": " + json_string(verdict_word(report.verdict)) + ",\n" +
           "  \"verdict_line\": " + json_string(report.verdict_line) + ",\n" +
           "  \"startup_line\": " + or_null(report.startup_line) + ",\n" +
           "  \"result_line\": " + or_null(report.result_line) + ",\n" +
           "  \"frame_count\": " + or_null(report.frame_count) + ",\n" +
           "  \"program_exit_status\": " + or_null(report.program_exit_status) + ",\n" +
           "  \"allowance\": " + json_string(report.allowance == Allowance::foreign_sinf ? "foreign_sinf" : "none") + ",\n" +
           "  \"screen_quantisation\": " + quantisation + ",\n" +
           "  \"frames_checked\": [" + (frames.empty() ? "" : "\n    " + frames + "\n  ") + "],\n" +
           "  \"torn_reads\": " + std::to_string(report.torn_reads) + ",\n" +
           "  \"count_check\": " + json_string(count_word(report.count)) + ",\n" +
           "  \"count_confirmed\": " + (report.count == CountCheck::confirmed ? "true" : "false") + ",\n" +
           "  \"presents_seen\": " + or_null(report.presents_seen) + ",\n" +
           "  \"repaints\": " + or_null(report.repaints) + ",\n" +
           "  \"longest_repaint_answer_ops\": " + or_null(report.longest_repaint_answer_ops) + ",\n" +
           "  \"partial_operations\": " + or_null(report.partial_operations) + ",\n" +
           "  \"cores_used\": " + cores + ",\n" +
           "  \"judged_reads\": " + std::to_string(report.judged_reads) + ",\n" +
           "  \"work_check\": " + json_string(work_word) + ",\n" +
           "  \"work_ms_per_present\": " + number(report.work.ms_per_present) + ",\n" +
           "  \"work_floor_ms\": " + number(report.work.floor_ms) + ",\n" +
           "  \"work_ratio\": " + number(report.work.ratio) + ",\n" +
           "  \"frame_times\": " + frame_times_json(report.frame_times) + ",\n" +
           "  \"frame_times_not_measured\": " +
           (report.frame_times_not_measured.empty() ? "null" : json_string(report.frame_times_not_measured)) + ",\n" +
           "  \"provenance\": " + provenance_json(report.provenance, report.startup_line) + "\n}\n";
}

std::string write_file(const std::string& path, const std::string& text) {
    File file(std::fopen(path.c_str(), "w"));
    if (!file) return "fopen " + path + " failed: " + std::strerror(errno);
    // A short write and a failed flush give the same message with errno's reason; release() below
    // hands the FILE to fclose, so the unique_ptr does not close it a second time.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
        return "writing " + path + " failed: " + std::strerror(errno);
    }
    // Some file systems report a failed write only when the file is closed.
    if (std::fclose(file.release()) != 0) return "closing " + path + " failed: " + std::strerror(errno);
    return {};
}

namespace {

// The three pictures, written in turn; an empty result, or the first failure.
std::string write_difference_pictures(const std::filesystem::path& base, const Judgement::Evidence& evidence) {
    const ShownFrame& shown = evidence.shown;
    std::vector<std::uint32_t> read_rgb;
    // The read frame's levels are expanded to 0xRRGGBB words at the shown bit depth, so all three
    // pictures share one colour form.
    read_rgb.reserve(shown.levels.size());
    for (const std::uint32_t levels : shown.levels) read_rgb.push_back(rgb_of_levels(levels, shown.bits));
    // read.png is written first and on its own, so the read can still be examined when there is no
    // expected picture.
    if (std::string failed = write_png(base / "read.png", shown.width, shown.height, read_rgb); !failed.empty()) {
        return failed;
    }
    if (evidence.expected_rgb.empty()) return {};  // no frame explains the read: nothing to set beside it
    if (std::string failed = write_png(base / "expected.png", shown.width, shown.height, evidence.expected_rgb);
        !failed.empty()) {
        return failed;
    }
    // Differing pixels are white, allowed ones yellow, and the rest keep the read colour at a
    // quarter of its brightness, so 0xFF8040 becomes 0x3F2010; the 0x3F3F3F mask stops one
    // channel's bits from spilling into the next.
    std::vector<std::uint32_t> map(read_rgb.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
        // Pixels beyond the end of marks count as the same.
        const PixelMark mark = i < evidence.marks.size() ? evidence.marks[i] : PixelMark::same;
        const std::uint32_t dimmed = (read_rgb[i] >> 2) & 0x3F3F3Fu;
        map[i] = mark == PixelMark::differing ? 0xFFFFFFu : mark == PixelMark::allowed ? 0xFFFF00u : dimmed;
    }
    return write_png(base / "differences.png", shown.width, shown.height, map);
}

}  // namespace

std::string save_difference_pictures(const std::string& directory, const Judgement::Evidence& evidence) {
    std::error_code error;
    const std::filesystem::path base(directory);
    // Checked before creating, so a failure below removes only a directory that this call made.
    const bool existed = std::filesystem::exists(base, error);
    std::filesystem::create_directories(base, error);
    // create_directories clears error when it succeeds, so only its own failure stops here.
    if (error) return "creating " + directory + " failed: " + error.message();
    // One set, all of this run: an earlier run's pictures do not stay beside a partial set.
    const char* const kNames[] = {"read.png", "expected.png", "differences.png"};
    // Old pictures are removed first; a missing file does no harm, and the outcome is not checked.
    for (const char* name : kNames) std::filesystem::remove(base / name, error);
    const std::string failed = write_difference_pictures(base, evidence);
    if (!failed.empty()) {
        // On failure every picture of this run is removed again, so the directory never holds a
        // mixed or partial set.
        for (const char* name : kNames) std::filesystem::remove(base / name, error);
        if (!existed) std::filesystem::remove(base, error);  // only when empty
    }
    return failed;
}

}  // namespace velmora::check
