// Decoding read-back bytes into channel levels, and matching levels against 8-bit colours.

#include "check/shown_frame.hpp"

#include <cstdlib>

namespace velmora::check {
namespace {

// Where a colour mask's channel lies in a pixel word: the position of its lowest one bit, and how
// many ones run on from there.
struct Channel {
    int shift = 0;
    int bits = 0;
};

// For example, mask 0xF800 gives shift 11 and bits 5. The early return on a zero mask matters
// because the first loop would otherwise have no one bit to stop at.
Channel channel_of(std::uint32_t mask) {
    Channel channel;
    if (mask == 0) return channel;
    while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
    while (channel.shift + channel.bits < 32 && ((mask >> (channel.shift + channel.bits)) & 1u) != 0) ++channel.bits;
    return channel;
}

// True only when the mask is one unbroken run of 1 to 8 ones. For 0x00FF0000 this is shift 16 and
// bits 8, and 0xFF equals 255. For 0b1011 the run from bit 0 is 2 long, and 0b1011 is not 3, so it
// fails.
bool one_run(std::uint32_t mask) {
    const Channel channel = channel_of(mask);
    return channel.bits >= 1 && channel.bits <= 8 && (mask >> channel.shift) == (1u << channel.bits) - 1;
}

// Reads the 8-bit field at `shift`, in packed 0xRRGGBB colours and in level words alike.
int level_of(std::uint32_t word, int shift) {
    return static_cast<int>((word >> shift) & 0xFFu);
}

}  // namespace

std::string ChannelBits::text() const {
    return std::to_string(red) + "-" + std::to_string(green) + "-" + std::to_string(blue);
}

// decode indexes the bytes without checks, so call it only on a picture this accepts.
bool decodable(const RawPicture& raw) {
    const int bytes_per_pixel = raw.bits_per_pixel / 8;
    return (raw.bits_per_pixel == 16 || raw.bits_per_pixel == 32) && one_run(raw.red_mask) &&
           one_run(raw.green_mask) && one_run(raw.blue_mask) && raw.width > 0 && raw.height > 0 &&
           raw.bytes_per_line >= raw.width * bytes_per_pixel &&
           raw.bytes.size() >= static_cast<std::size_t>(raw.bytes_per_line) * static_cast<std::size_t>(raw.height);
}

// Levels stay at the channel's own depth and are not scaled to 8 bits. For example, red in a 5-6-5
// picture runs from 0 to 31.
ShownFrame decode(const RawPicture& raw) {
    const Channel red = channel_of(raw.red_mask);
    const Channel green = channel_of(raw.green_mask);
    const Channel blue = channel_of(raw.blue_mask);
    ShownFrame shown;
    shown.width = raw.width;
    shown.height = raw.height;
    shown.bits = {red.bits, green.bits, blue.bits};
    shown.levels.resize(static_cast<std::size_t>(raw.width) * static_cast<std::size_t>(raw.height));
    const int bytes_per_pixel = raw.bits_per_pixel / 8;
    for (int y = 0; y < raw.height; ++y) {
        const std::uint8_t* row = raw.bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(raw.bytes_per_line);
        for (int x = 0; x < raw.width; ++x) {
            const std::uint8_t* bytes = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes_per_pixel);
            std::uint32_t word = 0;
            for (int i = 0; i < bytes_per_pixel; ++i) {
                // When least significant comes first, the bytes are taken in reverse. Bytes 0x1F,
                // 0xF8 then build the word 0xF81F.
                const int byte = raw.most_significant_first ? i : bytes_per_pixel - 1 - i;
                word = word << 8 | bytes[byte];
            }
            auto level = [word](Channel channel) { return (word >> channel.shift) & ((1u << channel.bits) - 1); };
            shown.levels[static_cast<std::size_t>(y) * static_cast<std::size_t>(raw.width) + static_cast<std::size_t>(x)] =
                level(red) << 16 | level(green) << 8 | level(blue);
        }
    }
    return shown;
}

// Quantises each 8-bit colour by dropping its low bits, so red 0xFF at 5 bits becomes 0x1F.
ShownFrame shown_from_rgb(int width, int height, const std::vector<std::uint32_t>& rgb, ChannelBits bits) {
    ShownFrame shown;
    shown.width = width;
    shown.height = height;
    shown.bits = bits;
    shown.levels.reserve(rgb.size());
    for (const std::uint32_t word : rgb) {
        shown.levels.push_back(static_cast<std::uint32_t>(level_of(word, 16) >> (8 - bits.red)) << 16 |
                               static_cast<std::uint32_t>(level_of(word, 8) >> (8 - bits.green)) << 8 |
                               static_cast<std::uint32_t>(level_of(word, 0) >> (8 - bits.blue)));
    }
    return shown;
}

// Shifts the levels back up with zeros below. Level 0x1F at 5 bits gives 0xF8, not the original
// 0xFF.
std::uint32_t rgb_of_levels(std::uint32_t levels, ChannelBits bits) {
    return static_cast<std::uint32_t>(level_of(levels, 16) << (8 - bits.red)) << 16 |
           static_cast<std::uint32_t>(level_of(levels, 8) << (8 - bits.green)) << 8 |
           static_cast<std::uint32_t>(level_of(levels, 0) << (8 - bits.blue));
}

// Short of full depth, a read level may be one step off the quantised colour. Expected red 0x84 at
// 5 bits quantises to 16, so a read of 15 or 17 still matches.
bool shows(std::uint32_t levels, std::uint32_t rgb, ChannelBits bits) {
    if (bits.full()) return levels == rgb;
    auto close = [&](int shift, int channel_bits) {
        const int got = level_of(levels, shift);
        const int quantised = level_of(rgb, shift) >> (8 - channel_bits);
        return std::abs(got - quantised) <= 1;
    };
    return close(16, bits.red) && close(8, bits.green) && close(0, bits.blue);
}

}  // namespace velmora::check
