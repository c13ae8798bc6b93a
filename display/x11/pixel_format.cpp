// The screen's pixel format: choosing it and converting surface words into it.

#include "display/x11/pixel_format.hpp"

#include <cstring>

namespace velmora::x11 {
namespace {

std::uint32_t scaled(std::uint32_t level, Channel channel) {
    level &= 0xFFu;
    // Channels of 8 bits or more shift the level left, and narrower ones keep its top bits: level
    // 0xFF in a 6-bit green at shift 5 becomes 0x3F, then 0x7E0.
    const std::uint32_t bits = channel.bits >= 8 ? level << (channel.bits - 8) : level >> (8 - channel.bits);
    return bits << channel.shift;
}

}  // namespace

Channel channel_of(unsigned long mask) {
    Channel channel;
    // The first loop needs a set bit to stop, so a zero mask returns shift 0 and bits 0 at once;
    // mask 0xF800 gives shift 11 and bits 5.
    if (mask == 0) return channel;
    while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
    while (((mask >> (channel.shift + channel.bits)) & 1u) != 0) ++channel.bits;
    return channel;
}

std::optional<PixelFormat> usable_pixel_format(const VisualLayout& layout, bool host_little_endian) {
    PixelFormat format;
    format.red = channel_of(layout.red_mask);
    format.green = channel_of(layout.green_mask);
    format.blue = channel_of(layout.blue_mask);
    // Green may be wider than 5 bits, which admits both 5-5-5 and 5-6-5.
    const bool sixteen =
        layout.bits_per_pixel == 16 && format.green.bits >= 5 && format.red.bits == 5 && format.blue.bits == 5;
    const bool thirty_two =
        layout.bits_per_pixel == 32 && format.red.bits == 8 && format.green.bits == 8 && format.blue.bits == 8;
    if (!layout.true_colour || !(sixteen || thirty_two)) return std::nullopt;
    format.bytes_per_pixel = layout.bits_per_pixel / 8;
    // Direct layout also needs red, green and blue at shifts 16, 8 and 0, and the server's byte
    // order must match the host's: most-significant first only on a big-endian host.
    format.image_msb_first = layout.image_msb_first;
    format.direct_layout = thirty_two && format.red.shift == 16 && format.green.shift == 8 && format.blue.shift == 0 &&
                           layout.image_msb_first != host_little_endian;
    return format;
}

bool host_is_little_endian() {
    const std::uint16_t probe = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

std::uint32_t screen_pixel(std::uint32_t surface_word, const PixelFormat& format) {
    return scaled(surface_word >> 16, format.red) | scaled(surface_word >> 8, format.green) |
           scaled(surface_word, format.blue);
}

void convert_row(std::span<const std::uint32_t> surface_row, std::uint8_t* screen_row, const PixelFormat& format) {
    const int size = format.bytes_per_pixel;
    for (const std::uint32_t word : surface_row) {
        const std::uint32_t value = screen_pixel(word, format);
        for (int b = 0; b < size; ++b) {
            // Most-significant first writes the top byte first: a 16-bit value 0xF800 becomes F8
            // 00, and 00 F8 otherwise.
            const int shift = format.image_msb_first ? 8 * (size - 1 - b) : 8 * b;
            screen_row[b] = static_cast<std::uint8_t>(value >> shift);
        }
        screen_row += size;
    }
}

}  // namespace velmora::x11
