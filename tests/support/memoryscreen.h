// Test helper: the one in-memory screen of the tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/palette.h"
#include "display/screen.h"
#include "raster/pixels.h"

// A w x h shad of depth bpp in `pixels` (resized and cleared), the standard palette as the device
// palette and the raster routines of that depth. The caller decides the blend tables.
inline void memoryscreen(std::vector<uint8_t>& pixels, int bpp, int w, int h) {
    screen.bytesperpixel = bpp;
    screen.width = w;
    screen.height = h;
    screen.clipleft = screen.cliptop = 0;
    screen.shadpitch = w * bpp;
    pixels.assign(static_cast<size_t>(screen.shadpitch) * h, 0);
    screen.shadpixels = pixels.data();
    float red[256], green[256], blue[256];
    standardpalettefloats(red, green, blue);
    for (int i = 0; i < 256; i++) {
        screen.palette[i].red = static_cast<uint8_t>(channelbyte(red[i]));
        screen.palette[i].green = static_cast<uint8_t>(channelbyte(green[i]));
        screen.palette[i].blue = static_cast<uint8_t>(channelbyte(blue[i]));
        screen.palette[i].flags = 4;
    }
    selectpixelroutines();
}
