// Test helper: the raster test surface, a drawing surface in plain memory with guard bytes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/screen.h"
#include "raster/pixels.h"
#include "raster/sprites.h"
#include "tests/support/testfiles.h"

// The one raster test surface: shad (and, when asked, the primary) in plain memory between guard
// bands, installed in screen. Every byte that is not a colour byte of a pixel (the guard bands
// before and after, the row padding and the fourth byte of 32-bit pixels) holds the sentinel, so a
// write outside the surface or into a pixel's fourth byte shows in intact(); paddingintact() looks
// at the guards and the row padding alone. The screen record and the routine tables are put back
// on destruction.
struct rastersurface {
    static constexpr int guard = 256;
    static constexpr unsigned char sentinel = 0xA5;
    int width, height, bpp, pitch;
    std::vector<unsigned char> memory;       // shad between its guard bands
    std::vector<unsigned char> frontmemory;  // the primary, laid out alike; empty unless asked for
    screenrecord savedscreen;
    pixelroutinetable savedroutines;
    blendpixelroutine savedmultiply, savedscreenblend, savedglyphpixel;
    glyphroutine saveddrawglyph;
    int savedglyphmode;

    // A w x h surface of depth b whose rows carry `padding` bytes more, every pixel `fill`; with
    // `withfront` a primary surface as well (screen.frontpixels), else the primary is null.
    rastersurface(int w, int h, int b, int padding = 4, int fill = 0, bool withfront = false)
        : width(w),
          height(h),
          bpp(b),
          pitch(w * b + padding),
          memory(static_cast<size_t>(2 * guard + h * (w * b + padding)), sentinel) {
        savedscreen = screen;
        savedroutines = pixelroutines;
        savedmultiply = multiplypixel, savedscreenblend = screenblendpixel, savedglyphpixel = glyphpixel;
        saveddrawglyph = drawglyph, savedglyphmode = glyphmode;
        if (withfront) frontmemory = memory;
        screen.width = w, screen.height = h, screen.clipleft = 0, screen.cliptop = 0;
        screen.bytesperpixel = b;
        screen.shadpixels = pixels();
        screen.shadpitch = pitch;
        screen.frontpixels = withfront ? frontpixels() : nullptr;
        screen.frontpitch = withfront ? pitch : 0;
        screen.backpixels = nullptr;
        screen.backpitch = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                set(x, y, fill);
                if (withfront) colour(frontpixels(), x, y, fill);
            }
        selectpixelroutines();
        selectblendroutines();
    }
    ~rastersurface() {
        screen = savedscreen;
        pixelroutines = savedroutines;
        multiplypixel = savedmultiply, screenblendpixel = savedscreenblend, glyphpixel = savedglyphpixel;
        drawglyph = saveddrawglyph, glyphmode = savedglyphmode;
    }
    rastersurface(const rastersurface&) = delete;
    rastersurface& operator=(const rastersurface&) = delete;

    unsigned char* pixels() { return memory.data() + guard; }
    unsigned char* frontpixels() { return frontmemory.data() + guard; }
    unsigned char* at(int x, int y) { return pixels() + y * pitch + x * bpp; }
    // The colour of pixel (x, y) of shad or of the primary, read straight from the bytes.
    int get(int x, int y) const { return read(memory, x, y); }
    int frontget(int x, int y) const { return read(frontmemory, x, y); }
    void set(int x, int y, int c) { colour(pixels(), x, y, c); }
    // Pixels of shad (or of the primary) whose colour differs from background.
    std::vector<std::pair<int, int>> changed(int background, bool front = false) const {
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if ((front ? frontget(x, y) : get(x, y)) != background) out.push_back({x, y});
        return out;
    }
    int count(int c) const {
        int n = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) n += get(x, y) == c;
        return n;
    }
    // No byte before or after the surface's memory was written (a row that wraps past the right
    // edge may write the row padding, which lies inside it).
    bool insidememory() const {
        const size_t end = guard + static_cast<size_t>(height) * pitch;
        for (size_t i = 0; i < memory.size(); i++)
            if ((i < guard || i >= end) && memory[i] != sentinel) return false;
        return true;
    }
    // No byte outside the colour bytes of the pixels was written.
    bool intact() const { return untouched(memory, true); }
    // No byte of the guards or of the row padding was written (a pixel's fourth byte may be).
    bool paddingintact(bool front = false) const { return untouched(front ? frontmemory : memory, false); }

  private:
    int read(const std::vector<unsigned char>& m, int x, int y) const {
        const unsigned char* p = m.data() + guard + y * pitch + x * bpp;
        return bpp == 1 ? p[0] : p[0] | p[1] << 8 | p[2] << 16;
    }
    void colour(unsigned char* base, int x, int y, int c) {
        unsigned char* p = base + y * pitch + x * bpp;
        p[0] = static_cast<unsigned char>(c);
        if (bpp != 1) p[1] = static_cast<unsigned char>(c >> 8), p[2] = static_cast<unsigned char>(c >> 16);
    }
    bool untouched(const std::vector<unsigned char>& m, bool fourthbytes) const {
        for (size_t i = 0; i < m.size(); i++) {
            long off = static_cast<long>(i) - guard;
            bool pixelbyte = false;
            if (off >= 0 && off < static_cast<long>(height) * pitch) {
                long inrow = off % pitch;
                pixelbyte =
                    inrow < static_cast<long>(width) * bpp && (!fourthbytes || bpp == 1 || inrow % bpp < 3);
            }
            if (!pixelbyte && m[i] != sentinel) return false;
        }
        return true;
    }
};

// Colours that are distinct and asymmetric in every depth.
inline int testcolour(int bpp, int index8, int rgb) { return bpp == 1 ? index8 : rgb; }

// A temporary directory path of this process for a test (not created), so that test runs of
// several builds at once never share files.
inline std::filesystem::path rastertempdir(const std::string& name) { return testdirpath("raster-" + name); }

// The working directory of a death test: made by the test process and inherited by the child
// that re-runs the test (through the environment), so the error log of the child lands in a
// directory that the test process removes afterwards.
inline std::filesystem::path rasterdeathdir(const std::string& name) {
    if (const char* inherited = std::getenv("VOXDA_RASTER_DEATHDIR")) return inherited;
    std::filesystem::path dir = rastertempdir(name);
    std::filesystem::create_directories(dir);
    setenv("VOXDA_RASTER_DEATHDIR", dir.c_str(), 1);
    return dir;
}
inline void rasterdeathdirdone(const std::filesystem::path& dir) {
    unsetenv("VOXDA_RASTER_DEATHDIR");
    std::filesystem::remove_all(dir);
}
