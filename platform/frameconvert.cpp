// A presented frame as 32-bit texels.
#include "platform/frameconvert.h"

#include <cstring>

namespace {

// A texel's 32 bits for a colour, in one of the two layouts.
inline uint32_t argb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }
inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
    uint32_t texel;
    std::memcpy(&texel, bytes, 4);  // the byte order, whatever the machine's
    return texel;
}

// One row of palette indices; eight at a time so the loads and lookups overlap. Eight equal
// indices (most of a frame is background) take one lookup and a fill the compiler vectorises.
void convert8(const uint8_t* row, uint32_t* out, int width, const uint32_t* lookup) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        if (v == (v & 0xFF) * 0x0101010101010101u) {
            const uint32_t texel = lookup[v & 0xFF];
            for (int k = 0; k < 8; ++k) out[x + k] = texel;
        } else {
            for (int k = 0; k < 8; ++k) out[x + k] = lookup[(v >> (8 * k)) & 0xFF];
        }
    }
    for (; x < width; ++x) out[x] = lookup[row[x]];
}

template <uint32_t (*texel)(uint32_t, uint32_t, uint32_t)>
void convert(const pfframe& f, void* out, size_t outpitch) {
    uint32_t lookup[256];
    for (int i = 0; i < 256; ++i) lookup[i] = texel(f.palette[i].red, f.palette[i].green, f.palette[i].blue);
    const int bytes = f.bitsperpixel / 8;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* row = f.pixels + static_cast<size_t>(y) * static_cast<size_t>(f.pitch);
        uint32_t* texels =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + static_cast<size_t>(y) * outpitch);
        if (bytes == 1) {
            convert8(row, texels, f.width, lookup);
        } else if (bytes == 2) {
            for (int x = 0; x < f.width; ++x) {
                uint32_t v = static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8);
                uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
                texels[x] = texel(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
            }
        } else {
            for (int x = 0; x < f.width; ++x) {
                const uint8_t* p = row + x * bytes;
                texels[x] = texel(p[2], p[1], p[0]);
            }
        }
    }
}

}  // namespace

void pfframetoargb(const pfframe& f, void* out, size_t outpitch) { convert<argb>(f, out, outpitch); }
void pfframetorgba(const pfframe& f, void* out, size_t outpitch) { convert<rgba>(f, out, outpitch); }
