// Tests of the conversion of presented frames into 32-bit texels.
#include "platform/frameconvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One texel worked out from its bytes, the straightforward way.
uint32_t expected(const pfframe& f, int x, int y) {
    const uint8_t* p = f.pixels + y * f.pitch + x * (f.bitsperpixel / 8);
    uint32_t r, g, b;
    switch (f.bitsperpixel) {
        case 8: r = f.palette[p[0]].red, g = f.palette[p[0]].green, b = f.palette[p[0]].blue; break;
        case 16: {
            uint32_t v = p[0] | p[1] << 8;
            r = (v >> 11) * 255 / 31, g = ((v >> 5) & 63) * 255 / 63, b = (v & 31) * 255 / 31;
            break;
        }
        default: r = p[2], g = p[1], b = p[0]; break;
    }
    return 0xFF000000u | r << 16 | g << 8 | b;
}

}  // namespace

TEST(FrameConvert, EveryDepthMatchesItsBytes) {
    // 13 pixels wide (not a multiple of the 8 done at a time), padded rows, texel rows wider still.
    for (int bits : {8, 16, 24, 32}) {
        pfframe f{};
        f.width = 13, f.height = 3, f.bitsperpixel = bits, f.pitch = 13 * bits / 8 + 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(f.pitch) * f.height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
        f.pixels = pixels.data();
        for (int i = 0; i < 256; ++i)
            f.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                            static_cast<uint8_t>(i * 7), 0};
        const size_t outpitch = 16 * 4;
        std::vector<uint32_t> out(16 * 3, 0xDEADBEEFu);
        pfframetoargb(f, out.data(), outpitch);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 13; ++x) {
                uint32_t want = expected(f, x, y);
                if (bits == 16) {  // the widening repeats the top bits: within one of v * 255 / max
                    for (int shift : {0, 8, 16}) {
                        int got = (out[y * 16 + x] >> shift) & 0xFF, exp = (want >> shift) & 0xFF;
                        ASSERT_LE(std::abs(got - exp), 1) << x << "," << y;
                    }
                    ASSERT_EQ(out[y * 16 + x] >> 24, 0xFFu);
                } else {
                    ASSERT_EQ(out[y * 16 + x], want) << bits << " bits at " << x << "," << y;
                }
            }
            for (int x = 13; x < 16; ++x) ASSERT_EQ(out[y * 16 + x], 0xDEADBEEFu);  // row ends untouched
        }
    }
}

// Runs of one index (most of a frame) take a shortcut: a run broken by one pixel, at each of the
// eight places of a group, and runs of every index must still give each pixel its own texel.
TEST(FrameConvert, RunsOfOneIndexAndRunsBrokenByOnePixel) {
    pfframe f{};
    f.width = 21, f.height = 9 + 256, f.bitsperpixel = 8, f.pitch = 24;
    std::vector<uint8_t> pixels(static_cast<size_t>(f.pitch) * f.height, 0);
    for (int y = 0; y < 8; ++y)
        pixels[static_cast<size_t>(y) * f.pitch + 8 + y] = 200;        // row y: broken at 8 + y
    for (int x = 0; x < f.width; ++x) pixels[8 * f.pitch + x] = 0xFF;  // row 8: one index
    for (int i = 0; i < 256; ++i)
        for (int x = 0; x < f.width; ++x)
            pixels[static_cast<size_t>(9 + i) * f.pitch + x] = static_cast<uint8_t>(i);
    f.pixels = pixels.data();
    for (int i = 0; i < 256; ++i)
        f.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x5A),
                        static_cast<uint8_t>(255 - i), 0};
    std::vector<uint32_t> out(static_cast<size_t>(f.width) * f.height);
    pfframetoargb(f, out.data(), static_cast<size_t>(f.width) * 4);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            ASSERT_EQ(out[static_cast<size_t>(y) * f.width + x], expected(f, x, y)) << x << "," << y;
}

// The canvas layout holds the same colours as bytes red, green, blue, 255, in every depth.
TEST(FrameConvert, RgbaBytesHoldTheSameColours) {
    for (int bits : {8, 16, 24, 32}) {
        pfframe f{};
        f.width = 11, f.height = 2, f.bitsperpixel = bits, f.pitch = 11 * bits / 8 + 1;
        std::vector<uint8_t> pixels(static_cast<size_t>(f.pitch) * f.height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 53 + 5);
        f.pixels = pixels.data();
        for (int i = 0; i < 256; ++i)
            f.palette[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i ^ 0xC3),
                            static_cast<uint8_t>(200 - i), 0};
        std::vector<uint32_t> argb(static_cast<size_t>(f.width) * f.height);
        std::vector<uint8_t> rgba(argb.size() * 4 + 8, 0xAB);  // rows of 11 texels, 8 bytes spare
        pfframetoargb(f, argb.data(), static_cast<size_t>(f.width) * 4);
        pfframetorgba(f, rgba.data(), static_cast<size_t>(f.width) * 4);
        for (size_t i = 0; i < argb.size(); ++i) {
            const uint8_t* t = &rgba[4 * i];
            ASSERT_EQ(t[0], (argb[i] >> 16) & 0xFF) << bits << " bits, texel " << i;
            ASSERT_EQ(t[1], (argb[i] >> 8) & 0xFF) << bits << " bits, texel " << i;
            ASSERT_EQ(t[2], argb[i] & 0xFF) << bits << " bits, texel " << i;
            ASSERT_EQ(t[3], 255) << bits << " bits, texel " << i;
        }
        EXPECT_EQ(rgba[argb.size() * 4], 0xAB);  // nothing past the last row
    }
}
