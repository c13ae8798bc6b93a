// An independent model of the plasma for tests: palette from long-double sinl, pixel sums in
// long double (exact for these magnitudes), rounding through floorl, index by true modulo.
// It shares only the C library's sinf with the code under test.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace reference {

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};

inline int palette_entry(int channel, int index) {
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double rate = channel == 0 ? 32.0L : channel == 1 ? 64.0L : 128.0L;
    return static_cast<int>(std::floor(128.0L - 127.0L * std::sin(index * pi / rate) + 0.5L));
}

inline Rgb palette_colour(int index) {
    return {palette_entry(0, index), palette_entry(1, index), palette_entry(2, index)};
}

inline float nearest_float_quotient(long double numerator, long double denominator) {
    return static_cast<float>(numerator / denominator);
}

// The exact weighted sum of the three single-precision sines of pixel (x, y).
inline long double exact_sum(int x, int y, int column_period, int row_period) {
    const float s1 = std::sin(nearest_float_quotient(x, column_period));
    const float s2 = std::sin(nearest_float_quotient(y, row_period));
    const float s3 = std::sin(nearest_float_quotient(x + y, 16));
    return 128.0L * s1 + 32.0L * s2 + 64.0L * s3;
}

inline long long round_half_away(long double v) {
    return v >= 0 ? static_cast<long long>(std::floor(v + 0.5L)) : -static_cast<long long>(std::floor(-v + 0.5L));
}

inline int index_of_sum(long double v) {
    return static_cast<int>(((round_half_away(v) % 256) + 256) % 256);
}

inline int pixel_index(int x, int y, int column_period, int row_period) {
    return index_of_sum(exact_sum(x, y, column_period, row_period));
}

// The index of a single-precision program from the three sines of a pixel: the first two
// terms summed and rounded to float, the third added and rounded again, 0.5 added or
// subtracted in float, then truncation. Each step is exact in long double, and a conversion
// to float rounds it once, as float arithmetic would.
inline int single_index_of_sines(long double s1, long double s2, long double s3) {
    const float partial = static_cast<float>(128.0L * s1 + 32.0L * s2);
    const float sum = static_cast<float>(static_cast<long double>(partial) + 64.0L * s3);
    const float shifted = static_cast<float>(static_cast<long double>(sum) + (sum >= 0 ? 0.5L : -0.5L));
    const long long n = static_cast<long long>(std::trunc(static_cast<long double>(shifted)));
    return static_cast<int>(((n % 256) + 256) % 256);
}

inline int single_pixel_index(int x, int y, int column_period, int row_period) {
    return single_index_of_sines(std::sin(nearest_float_quotient(x, column_period)),
                                 std::sin(nearest_float_quotient(y, row_period)),
                                 std::sin(nearest_float_quotient(x + y, 16)));
}

// The sines of a width x height frame, each taken once per column, row or x + y, for
// modelling many frames quickly: the same sums and indices as exact_sum and
// single_pixel_index.
class FrameSines {
public:
    FrameSines(int column_period, int row_period, int width, int height)
        : by_column_(static_cast<std::size_t>(width)), by_row_(static_cast<std::size_t>(height)),
          by_diagonal_(static_cast<std::size_t>(width + height)) {
        for (int x = 0; x < width; ++x) by_column_[at(x)] = std::sin(nearest_float_quotient(x, column_period));
        for (int y = 0; y < height; ++y) by_row_[at(y)] = std::sin(nearest_float_quotient(y, row_period));
        for (int d = 0; d < width + height; ++d) by_diagonal_[at(d)] = std::sin(nearest_float_quotient(d, 16));
    }
    long double exact_sum(int x, int y) const {
        return 128.0L * by_column_[at(x)] + 32.0L * by_row_[at(y)] + 64.0L * by_diagonal_[at(x + y)];
    }
    int single_index(int x, int y) const {
        return single_index_of_sines(by_column_[at(x)], by_row_[at(y)], by_diagonal_[at(x + y)]);
    }

private:
    static std::size_t at(int i) { return static_cast<std::size_t>(i); }
    std::vector<long double> by_column_, by_row_, by_diagonal_;
};

// The periods of frame `frame` (1 for the first): the 2n-1th and 2nth values of the C
// library's unseeded rand() sequence.
inline std::pair<int, int> periods_of_frame(long long frame) {
    std::srand(1);
    int r1 = 0;
    int r2 = 0;
    for (long long i = 0; i < frame; ++i) {
        r1 = std::rand();
        r2 = std::rand();
    }
    return {r1 % 16 + 20, r2 % 21 + 8};
}

// Distance of v from the nearest half-integer.
inline long double distance_to_half(long double v) {
    const long double shifted = v - 0.5L;
    return std::fabs(shifted - std::round(shifted));
}

}  // namespace reference
