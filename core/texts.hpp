// The texts the benchmark shows: its caption and the prefix of the result caption, which is
// also its result line on stdout, and the one reading of a result caption. Tools and tests
// that read them include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kWindowCaption = "Plasma 10 seconds benchmark";
inline constexpr std::string_view kResultPrefix = "Plasma 10 seconds benchmark - ";

// The frame count of a result caption (or result line): the prefix, then 1 to 18 decimal
// digits and nothing else; none for any other text. 18 digits always fit in 64 bits.
constexpr std::optional<std::int64_t> parse_result_caption(std::string_view text) {
    if (!text.starts_with(kResultPrefix)) return std::nullopt;
    const std::string_view digits = text.substr(kResultPrefix.size());
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t count = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9') return std::nullopt;
        count = count * 10 + (digit - '0');
    }
    return count;
}

}  // namespace velmora
