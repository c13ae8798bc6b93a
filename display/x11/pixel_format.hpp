// The screen's pixel format as the display needs it: which formats are usable, whether the
// surface's own words can go to the screen unchanged, and the conversion when they cannot.
// Pure functions over masks and sizes; no X call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmora::x11 {

// One channel of a pixel format: where it lies and how many bits it has.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// The lowest run of set bits in the mask.
Channel channel_of(unsigned long mask);

// What the X server reports about the screen's default visual.
struct VisualLayout {
    bool true_colour = false;
    int bits_per_pixel = 0;
    unsigned long red_mask = 0;
    unsigned long green_mask = 0;
    unsigned long blue_mask = 0;
    bool image_msb_first = false;  // byte order of the server's images
};

struct PixelFormat {
    int bytes_per_pixel = 0;  // 2 or 4
    Channel red, green, blue;
    bool image_msb_first = false;
    // The screen takes the surface's own pixel words (blue in bits 0-7, green 8-15, red
    // 16-23, 32 bits, host order), so frames go to it without conversion.
    bool direct_layout = false;
};

// A 16-bit (5-5-5 or 5-6-5) or 32-bit (8-8-8) TrueColor format; nothing for any other.
std::optional<PixelFormat> usable_pixel_format(const VisualLayout& layout, bool host_little_endian);

bool host_is_little_endian();

// One surface word (0x00RRGGBB) as the screen's pixel value, each channel keeping its top bits.
std::uint32_t screen_pixel(std::uint32_t surface_word, const PixelFormat& format);

// A row of surface words into a row of the screen's pixels, in the screen's byte order.
void convert_row(std::span<const std::uint32_t> surface_row, std::uint8_t* screen_row, const PixelFormat& format);

}  // namespace velmora::x11
