// The X11 display's pixel formats: which screens are usable, when frames need no conversion,
// and the bytes a surface colour becomes on each usable screen. Expected values worked by
// hand from the colours' bits.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "display/x11/pixel_format.hpp"

namespace {

using velmora::x11::PixelFormat;
using velmora::x11::usable_pixel_format;
using velmora::x11::VisualLayout;

// `kLittle` is passed as the host byte order; `!kLittle` stands for a big-endian host.
constexpr bool kLittle = true;

// The shift is the position of the lowest set bit and `bits` is the length of the run of ones from
// there. For example, 0x07E0 has bits 5 to 10 set, giving shift 5 and 6 bits. A zero mask gives 0
// and 0.
TEST(PixelFormat, ChannelIsTheLowestRunOfSetBits) {
    struct Case {
        unsigned long mask;
        int shift, bits;
    };
    for (const Case c : {Case{0xFF0000, 16, 8}, Case{0xF800, 11, 5}, Case{0x07E0, 5, 6}, Case{0x1F, 0, 5},
                         Case{0, 0, 0}}) {
        const velmora::x11::Channel channel = velmora::x11::channel_of(c.mask);
        EXPECT_EQ(channel.shift, c.shift) << std::hex << c.mask;
        EXPECT_EQ(channel.bits, c.bits) << std::hex << c.mask;
    }
}

// As the case names show, each layout gives, in order: whether the visual is TrueColor, the bits
// per pixel, the red, green and blue masks, and whether the byte order is most significant first.
TEST(PixelFormat, OnlySixteenAndThirtyTwoBitTrueColourAreUsable) {
    struct Case {
        const char* what;
        VisualLayout layout;
    };
    // Each differs from a usable case in one respect: the visual class, 24 bits per pixel instead
    // of 32, or channel widths other than 8-8-8, 5-6-5 and 5-5-5.
    const Case unusable[] = {
        {"8-bit PseudoColor", {false, 8, 0, 0, 0, false}},
        {"32-bit DirectColor", {false, 32, 0xFF0000, 0xFF00, 0xFF, false}},
        {"24 bits a pixel, packed", {true, 24, 0xFF0000, 0xFF00, 0xFF, false}},
        {"4-4-4 in 16 bits", {true, 16, 0xF00, 0xF0, 0xF, false}},
        {"10-10-10 in 32 bits", {true, 32, 0x3FF00000, 0xFFC00, 0x3FF, false}},
    };
    for (const Case& c : unusable) EXPECT_FALSE(usable_pixel_format(c.layout, kLittle).has_value()) << c.what;
}

// The surface colour #a56d01 (red 1010 0101, green 0110 1101, blue 0000 0001) and white, as
// the bytes of one screen pixel in memory order.
TEST(PixelFormat, SurfaceColoursBecomeTheScreensBytes) {
    struct Case {
        const char* what;
        VisualLayout layout;
        bool host_little;
        bool direct;
        std::vector<std::uint8_t> a56d01;
        std::vector<std::uint8_t> white;
    };
    // `direct` is expected only where the screen's bytes equal the surface word's own bytes in
    // memory. For 0x00A56D01 these are 01 6D A5 00 on a little-endian host with least significant
    // byte first, and 00 A5 6D 01 on a big-endian host with most significant byte first. With blue
    // high, the pixel becomes 0x016DA5, laid out A5 6D 01 00.
    const Case cases[] = {
        {"8-8-8, least significant byte first", {true, 32, 0xFF0000, 0xFF00, 0xFF, false}, kLittle, true,
         {0x01, 0x6D, 0xA5, 0x00}, {0xFF, 0xFF, 0xFF, 0x00}},
        {"8-8-8, most significant byte first", {true, 32, 0xFF0000, 0xFF00, 0xFF, true}, kLittle, false,
         {0x00, 0xA5, 0x6D, 0x01}, {0x00, 0xFF, 0xFF, 0xFF}},
        {"8-8-8, most significant byte first on a big-endian host", {true, 32, 0xFF0000, 0xFF00, 0xFF, true},
         !kLittle, true, {0x00, 0xA5, 0x6D, 0x01}, {0x00, 0xFF, 0xFF, 0xFF}},
        {"8-8-8, blue high", {true, 32, 0xFF, 0xFF00, 0xFF0000, false}, kLittle, false, {0xA5, 0x6D, 0x01, 0x00},
         {0xFF, 0xFF, 0xFF, 0x00}},
        // red 10100 (20), green 011011 (27), blue 00000: 20 << 11 | 27 << 5 = 0xA360
        {"5-6-5, least significant byte first", {true, 16, 0xF800, 0x07E0, 0x1F, false}, kLittle, false,
         {0x60, 0xA3}, {0xFF, 0xFF}},
        {"5-6-5, most significant byte first", {true, 16, 0xF800, 0x07E0, 0x1F, true}, kLittle, false,
         {0xA3, 0x60}, {0xFF, 0xFF}},
        // red 10100 (20), green 01101 (13), blue 00000: 20 << 10 | 13 << 5 = 0x51A0
        {"5-5-5, least significant byte first", {true, 16, 0x7C00, 0x03E0, 0x1F, false}, kLittle, false,
         {0xA0, 0x51}, {0xFF, 0x7F}},
        {"5-5-5, most significant byte first", {true, 16, 0x7C00, 0x03E0, 0x1F, true}, kLittle, false,
         {0x51, 0xA0}, {0x7F, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<PixelFormat> format = usable_pixel_format(c.layout, c.host_little);
        ASSERT_TRUE(format.has_value());
        EXPECT_EQ(format->direct_layout, c.direct);
        EXPECT_EQ(static_cast<std::size_t>(format->bytes_per_pixel), c.a56d01.size());
        // Bits 24-31 of a surface word carry nothing.
        const std::array<std::uint32_t, 2> row{0xFFA56D01u, 0x00FFFFFFu};
        // The buffer holds exactly two pixels and is pre-filled with 0xEE, so any byte
        // `convert_row` leaves unwritten fails the comparison.
        std::vector<std::uint8_t> bytes(2 * c.a56d01.size(), 0xEE);
        velmora::x11::convert_row(row, bytes.data(), *format);
        const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + static_cast<long>(c.a56d01.size()));
        const std::vector<std::uint8_t> second(bytes.begin() + static_cast<long>(c.a56d01.size()), bytes.end());
        EXPECT_EQ(first, c.a56d01);
        EXPECT_EQ(second, c.white);
    }
}

}  // namespace
