// The texts the benchmark shows: its caption and the prefix of the result caption, which is
// also its result line on stdout. Tools and tests that read them include this header.
#pragma once

#include <string_view>

namespace velmora {

inline constexpr std::string_view kWindowCaption = "Plasma 10 seconds benchmark";
inline constexpr std::string_view kResultPrefix = "Plasma 10 seconds benchmark - ";

}  // namespace velmora
