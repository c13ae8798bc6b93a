// A picture as a screen showed it, in plain memory: the raw bytes read back (any byte order,
// 16 or 32 bits a pixel, channels by mask) and their decoding into channel levels. No X types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::check {

// Bits a channel has on the screen (8-8-8 on 24- and 32-bit screens, 5-6-5 on 16-bit ones).
struct ChannelBits {
    int red = 8, green = 8, blue = 8;
    bool full() const { return red == 8 && green == 8 && blue == 8; }
    std::string text() const;  // "5-6-5"
    bool operator==(const ChannelBits&) const = default;
};

// Bytes as the server wrote them, row by row.
struct RawPicture {
    int width = 0, height = 0;
    int bits_per_pixel = 32;  // 16 or 32
    int bytes_per_line = 0;
    bool most_significant_first = false;  // the pixels' byte order
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    std::vector<std::uint8_t> bytes;
};

// Each pixel as red << 16 | green << 8 | blue, each channel at its own bit count (a 5-bit red
// is 0 to 31).
struct ShownFrame {
    int width = 0, height = 0;
    ChannelBits bits;
    std::vector<std::uint32_t> levels;
    std::uint32_t at(int x, int y) const {
        return levels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// Whether a mask is one run of 1 to 8 bits and the layout one that decode() reads.
bool decodable(const RawPicture& raw);
ShownFrame decode(const RawPicture& raw);

// A frame of 8-bit colours (0xRRGGBB) shown exactly as such, for tests and synthetic cases.
ShownFrame shown_from_rgb(int width, int height, const std::vector<std::uint32_t>& rgb, ChannelBits bits = {});

// The level word widened to 8 bits a channel by shifting (0xRRGGBB), for messages and images.
std::uint32_t rgb_of_levels(std::uint32_t levels, ChannelBits bits);

// Whether the shown levels are the 8-bit colour `rgb`: exactly on 8-bit channels; on fewer
// bits within one quantum of its truncation (rounding and truncating are both fair
// conversions of 8 bits to 5 or 6).
bool shows(std::uint32_t levels, std::uint32_t rgb, ChannelBits bits);

}  // namespace velmora::check
