// A presented frame as 32-bit texels (alpha 255): what the SDL window and the web page upload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Converts f (8-bit through its palette, 16-bit 5-6-5, 24- and 32-bit blue-green-red) into
// f.height rows of f.width texels at out, rows outpitch bytes apart.
// pfframetoargb: each texel a 32-bit 0xAARRGGBB value (SDL's ARGB8888).
void pfframetoargb(const pfframe& f, void* out, size_t outpitch);
// pfframetorgba: each texel the bytes red, green, blue, 255 in that order (a canvas's ImageData).
void pfframetorgba(const pfframe& f, void* out, size_t outpitch);
