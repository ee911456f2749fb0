// Palette management: the standard and hue-wheel palettes, device updates, the fodging array.
#include "display/palette.h"

#include <cmath>

#include "display/errorlog.h"
#include "display/screen.h"

unsigned char* fodgingarray;

// ---------------------------------------------------------------------------------------------
// Float palettes

// The 16 basic colours: bit 2 red, bit 1 green, bit 0 blue at level 0.5, or 1.0 with bit 3;
// entry 8 is a dark grey.
static void basiccolourfloats(float* red, float* green, float* blue) {
    // For example, i = 12 (bits 3 and 2) gives red 1.0, green 0, blue 0, and i = 4 gives red 0.5.
    for (int i = 0; i < 16; i++) {
        float level = 0.5f + 0.5f * static_cast<float>((i >> 3) & 1);
        red[i] = (i & 4) ? level : 0.0f;
        green[i] = (i & 2) ? level : 0.0f;
        blue[i] = (i & 1) ? level : 0.0f;
    }
    // Without this line, entry 8 would be black (bit 3 set but no colour bits), which would
    // duplicate entry 0.
    red[8] = green[8] = blue[8] = 0.25f;
}

void standardpalettefloats(float* red, float* green, float* blue) {
    basiccolourfloats(red, green, blue);
    // A 24-step grey ramp: entry 16 is 0 and entry 39 is 1.
    for (int i = 16; i < 40; i++) red[i] = green[i] = blue[i] = static_cast<float>(i - 16) / 23.0f;
    // A 6×6×6 cube in steps of 0.2, with red changing fastest. For example, i = 82 gives k = 42:
    // red 0, green 0.2, blue 0.2.
    for (int i = 40; i < 256; i++) {
        int k = i - 40;
        red[i] = static_cast<float>(0.2 * (k % 6));
        green[i] = static_cast<float>(0.2 * ((k / 6) % 6));
        blue[i] = static_cast<float>(0.2 * (k / 36));
    }
}

void huepalettefloats(float* red, float* green, float* blue) {
    basiccolourfloats(red, green, blue);
    // A 16-step grey ramp: entry 16 is 0 and entry 31 is 1.
    for (int i = 16; i < 32; i++) red[i] = green[i] = blue[i] = static_cast<float>(i - 16) / 15.0f;
    // Four rings of 24 hues: full, pale, dark, medium.
    static const float ringhi[4] = {1.0f, 1.0f, 0.25f, 0.5f};
    static const float ringlo[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    for (int i = 32; i < 128; i++) {
        int n = i - 32;
        // n / 24 selects the ring (0 to 3); each ring's hi and lo bound its channels.
        float hi = ringhi[n / 24], lo = ringlo[n / 24];
        int h = n % 8;
        // t follows the triangle h, 8 − h over 4: it rises 0, 0.25, 0.5, 0.75 across one 4-entry
        // sector and falls 1, 0.75, 0.5, 0.25 across the next. That makes mid climb in even
        // sectors and fall in odd ones, so neighbouring hues join. For example, n = 0 gives blue
        // (lo, lo, hi), and n = 4 gives magenta (hi, lo, hi).
        float t = static_cast<float>(h < 8 - h ? h : 8 - h) / 4.0f;
        float mid = t * hi + (1.0f - t) * lo;
        float r = 0, g = 0, b = 0;
        switch ((n / 4) % 6) {
            case 0: r = mid, g = lo, b = hi; break;
            case 1: r = hi, g = lo, b = mid; break;
            case 2: r = hi, g = mid, b = lo; break;
            case 3: r = mid, g = hi, b = lo; break;
            case 4: r = lo, g = hi, b = mid; break;
            default: r = lo, g = mid, b = hi; break;
        }
        red[i] = r, green[i] = g, blue[i] = b;
    }
    // A 5×5×5 cube in steps of 0.25 fills entries 128 to 252.
    for (int i = 128; i < 253; i++) {
        int k = i - 128;
        red[i] = 0.25f * static_cast<float>(k % 5);
        green[i] = 0.25f * static_cast<float>((k / 5) % 5);
        blue[i] = 0.25f * static_cast<float>(k / 25);
    }
    // The last three entries are black.
    for (int i = 253; i < 256; i++) red[i] = green[i] = blue[i] = 0.0f;
}

// d = 2 (0.5 - mean) added to every channel, clamped to 0..1.
void invertpalettefloats(float* red, float* green, float* blue) {
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    for (int i = 0; i < 256; i++) {
        // An unclamped entry's mean moves from m to 1 − m. For example, grey 0.25 gets d = 0.5 and
        // becomes 0.75.
        float d = 2.0f * (0.5f - (red[i] + green[i] + blue[i]) / 3.0f);
        red[i] = clamp01(red[i] + d);
        green[i] = clamp01(green[i] + d);
        blue[i] = clamp01(blue[i] + d);
    }
}

int palettebyte(float c, float gamma) {
    // For example, c = 0.25 with gamma 2 gives 0.5, and channelbyte turns that into 127.
    return channelbyte(std::pow(static_cast<double>(c), static_cast<double>(1.0f / gamma)));
}

int sixteenbitvalue(int red, int green, int blue, unsigned greenmask) {
    // 5-6-5 layout. White (255, 255, 255) gives 31·2048 + 63·32 + 31 = 65535; in the 5-5-5 layout
    // below it gives 32767.
    if (greenmask == 0x7E0) return (red / 8) * 2048 + (green / 4) * 32 + blue / 8;
    if (greenmask == 0x3E0) return (red / 8) * 1024 + (green / 8) * 32 + blue / 8;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Palette in screen and on the device

// Without a device palette (true-colour modes) only our copy changes. The range is held to
// 0..255 so that a bad range never reads past the palette.
void updatepaletteentries(int first, int last) {
    if (first < 0) first = 0;
    if (last > 255) last = 255;
    if (first > last || !screen.ddpalette) return;
    // The severity is the default, fatal, so a failed write ends the program.
    ddcheck("updatepaletteentries - setting them",
            pfpalettesetentries(screen.ddpalette, 0, first, last - first + 1, &screen.palette[first]));
}

// Converts float palettes to bytes with flags 4 and writes all 256 entries.
static void loadpalettefloats(const float* red, const float* green, const float* blue, float gamma) {
    for (int i = 0; i < 256; i++) {
        screen.palette[i].red = static_cast<uint8_t>(palettebyte(red[i], gamma));
        screen.palette[i].green = static_cast<uint8_t>(palettebyte(green[i], gamma));
        screen.palette[i].blue = static_cast<uint8_t>(palettebyte(blue[i], gamma));
        // The flags are written even when no device palette exists, because updatepaletteentries
        // then returns without touching the device.
        screen.palette[i].flags = PF_PC_NOCOLLAPSE;
    }
    updatepaletteentries(0, 255);
}

void standardpalette(float gamma, int invert) {
    float red[256], green[256], blue[256];
    standardpalettefloats(red, green, blue);
    // Inversion works on the linear floats, before gamma is applied in the byte conversion.
    if (invert) invertpalettefloats(red, green, blue);
    loadpalettefloats(red, green, blue, gamma);
}

void huepalette(float gamma) {
    float red[256], green[256], blue[256];
    huepalettefloats(red, green, blue);
    loadpalettefloats(red, green, blue, gamma);
}

// ---------------------------------------------------------------------------------------------
// Fodging array

// Index of the device entry nearest to (r, g, b), weighting green 3, red 2, blue 1; the lowest
// index wins ties and an exact match ends the scan.
static int nearestdeviceentry(int r, int g, int b, const pfpaletteentry* device) {
    // The starting best is above the largest possible distance, 6·255² = 390150, so entry 0 is
    // always taken as the first candidate.
    int best = 0x60000, index = 0;
    for (int j = 0; j < 256 && best > 0; j++) {
        int dr = r - device[j].red, dg = g - device[j].green, db = b - device[j].blue;
        int d = 2 * dr * dr + 3 * dg * dg + db * db;
        if (d < best) best = d, index = j;
    }
    return index;
}

unsigned char* getpalettefodgingarray(int kind) {
    // Once a table exists, it is returned whatever kind is asked for.
    if (fodgingarray) return fodgingarray;
    const pfpaletteentry* p = screen.palette;
    switch (kind) {
        case 1: {
            pfpalette* attached = nullptr;
            ddcheck("getpalettefodgingarray - 'GetPalette'", pfsurfacegetpalette(screen.primary, &attached));
            pfpaletteentry device[256];
            ddcheck("getpalettefodgingarray - 'GetEntries'",
                    pfpalettegetentries(attached, 0, 0, 256, device));
            // The table is filled only from the local copy, so the reference can be dropped first.
            pfpaletterelease(attached);  // GetPalette handed out a reference of its own
            unsigned char* table = new unsigned char[256];
            // Each of our palette indices maps to the nearest device entry.
            for (int i = 0; i < 256; i++)
                table[i] =
                    static_cast<unsigned char>(nearestdeviceentry(p[i].red, p[i].green, p[i].blue, device));
            fodgingarray = table;
            break;
        }
        case 2: {
            unsigned greenmask = screen.primarydesc.format.greenmask;
            // The mask is tested before anything is allocated; fatalerror does not return.
            if (sixteenbitvalue(0, 0, 0, greenmask) < 0)
                fatalerror(
                    "Your graphics card fell off the back of a truck in Novosibirsk. Buy a new one or the "
                    "mafia "
                    "will be after you.");
            unsigned char* table = new unsigned char[512];
            for (int i = 0; i < 256; i++) {
                int v = sixteenbitvalue(p[i].red, p[i].green, p[i].blue, greenmask);
                // The low byte is stored first.
                table[2 * i] = static_cast<unsigned char>(v & 0xFF);
                table[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            }
            fodgingarray = table;
            break;
        }
        case 3:
        case 4: {
            // Each entry takes 3 or 4 bytes, in blue, green, red order; a fourth byte is zero.
            unsigned char* table = new unsigned char[256 * kind];
            for (int i = 0; i < 256; i++) {
                unsigned char* e = table + kind * i;
                e[0] = p[i].blue, e[1] = p[i].green, e[2] = p[i].red;
                if (kind == 4) e[3] = 0;
            }
            fodgingarray = table;
            break;
        }
        // Any other kind leaves fodgingarray null and returns null.
        default: break;
    }
    return fodgingarray;
}
