// Sprite and glyph blitting: opaque and blended sprites, the four glyph modes, per-pixel blends.
#include "raster/sprites.h"

#include <cmath>
#include <cstddef>

#include "display/screen.h"
#include "raster/blendtables.h"
#include "raster/lines.h"
#include "raster/pixels.h"

// Null until selectblendroutines sets it for a depth of 1, 3 or 4 bytes; the clipped wrappers and
// screenblendline check for null before calling.
blendpixelroutine multiplypixel;
blendpixelroutine screenblendpixel;
// Glyph mode 1 to 4 picks the tint, dark, light or cover blitter through glyphblitter.
// setglyphmode stores any value here, even one that selects no blitter, and selectblendroutines
// applies it again after each change of depth.
int glyphmode = 3;
// Keeps the last blitter found for a valid mode and depth; setglyphmode leaves it unchanged when
// the mode or depth has none.
glyphroutine drawglyph;
// The single-pixel counterpart of drawglyph: the clipped multiply for mode 2, the clipped screen
// blend for mode 3, and the table's putpixel for every other valid mode.
blendpixelroutine glyphpixel;

namespace {

// ---------------------------------------------------------------------------------------------
// Wrap-around walking

enum class entryform { window, zero };          // where a negative position is moved to
// before moves a row to the top before it is drawn if it would start past the last row's last
// whole position. aftera and afterb work out the next row's start after drawing and move it up by
// lastrow once it passes their bound. Both of those bounds subtract w pixels, not w * B bytes, and
// they are used only with B = 1.
enum class rowform { before, aftera, afterb };  // when and how a row is moved back up

// Walks the h rows of a w-pixel-wide image placed at (x, y) on a surface, keeping each row
// inside the surface by moving it up height - 1 rows, and hands each row's first byte to
// drawrow(dest, r). A row that runs past the right edge continues into the row padding or the
// next row, as long as its bytes stay inside the surface's memory (height x pitch bytes); a row
// that would leave it (possible only for positions or sizes beyond the window) is skipped, so
// nothing is written outside the surface whatever the arguments.
template <int B, entryform E, rowform R, class F>
inline void wrapblit(unsigned char* pixels, int pitch, int x, int y, int w, int h, F&& drawrow) {
    // Every position and size is counted against the surface as a whole (width, height, pitch),
    // while the clip only decides where a negative position lands.
    const screenrecord& s = screen;
    // An empty clip window would give a negative wrap distance below, so nothing is drawn.
    if (w <= 0 || h <= 0 || !pixels || s.width <= s.clipleft || s.height <= s.cliptop) return;
    if constexpr (E == entryform::window) {
        // Window form wraps inside the clip window: with clipleft 8 and width 320, x = -4 becomes
        // 308. Zero form adds the full width, so the same x becomes 316.
        if (x < s.clipleft) x += s.width - s.clipleft;
        if (y < s.cliptop) y += s.height - s.cliptop;
    } else {
        if (x < 0) x += s.width;
        if (y < 0) y += s.height;
    }
    // Offsets are computed in ptrdiff_t rather than int, so y * pitch and the surface end are not
    // limited to int's range when ptrdiff_t is wider.
    const ptrdiff_t p = pitch;
    const ptrdiff_t lastrow = static_cast<ptrdiff_t>(s.height - 1) * p;
    const ptrdiff_t end = static_cast<ptrdiff_t>(s.height) * p;  // one past the surface's memory
    const ptrdiff_t rowbytes = static_cast<ptrdiff_t>(w) * B;
    ptrdiff_t at = static_cast<ptrdiff_t>(y) * p + static_cast<ptrdiff_t>(x) * B;
    for (int r = 0; r < h; r++) {
        if constexpr (R == rowform::before) {
            // With height 200, pitch 320, width 320, w 16 and B 1: lastrow is 63680 and the bound
            // is 63984. A row starting at 63990 (row 199, x 310) moves to 310, which is row 0 at x
            // 310.
            if (at >= lastrow + static_cast<ptrdiff_t>(s.width - w) * B) at -= lastrow;
        }
        // Only a row whose bytes all lie within height x pitch bytes is drawn. Rows that fail the
        // test still advance, so r keeps counting source rows.
        if (at >= 0 && at + rowbytes <= end) drawrow(pixels + at, r);
        if constexpr (R == rowform::aftera) {
            ptrdiff_t q = at + p;
            // The bound is the end of the surface's memory less w bytes. Once the next row would
            // start there, it moves up to the top rows.
            if (q >= static_cast<ptrdiff_t>(s.height) * p - w) q -= lastrow;
            at = q;
        } else if constexpr (R == rowform::afterb) {
            ptrdiff_t q = at + p;
            if (q >= lastrow + s.width - w) q -= lastrow;
            at = q;
        } else {
            // The before form moves an overflowing row up on the next pass, at the test above.
            at += p;
        }
    }
}

// Bytes per source pixel of a sprite for a depth.
template <int B>
constexpr int spritebytes = B == 1 ? 1 : 3;

// Opaque copy of one sprite pixel, skipping the transparent value.
template <int B>
inline void copypixel(unsigned char* d, const unsigned char* s) {
    // In 8-bit mode index 255 is the transparent value. In true colour only three bytes are
    // written, so the fourth byte of a 4-byte pixel keeps its old value.
    if constexpr (B == 1) {
        if (*s != 255) *d = *s;
    } else {
        if (!istransparentkey(s)) d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
}

// 8-bit blend table lookups; both indices may be 0..255.
inline unsigned char M(int a, int b) { return multiplytable[blendentry(a, b)]; }
// Both tables are filled mirrored, whether they come from the cache or are computed, so the order
// of the two arguments does not change the result.
inline unsigned char S(int a, int b) { return screenblendtable[blendentry(a, b)]; }

// Does no bounds check: every caller either clips first or passes offsets that wrapblit has
// already checked.
inline unsigned char* shadaddress(int x, int y, int bpp) {
    return screen.shadpixels + static_cast<ptrdiff_t>(y) * screen.shadpitch + static_cast<ptrdiff_t>(x) * bpp;
}

// ---------------------------------------------------------------------------------------------
// Per-pixel blends

template <int B>
void multiplypixeldepth(int x, int y, int c) {
    // Unclipped: only multiplypixelclipped and glyph callers through glyphpixel check the position
    // before calling.
    unsigned char* d = shadaddress(x, y, B);
    if constexpr (B == 1) {
        *d = M(*d, c & 0xFF);
    } else {
        // The low byte of c goes with d[0]. Each channel is a product shifted by 8, so 255 times
        // 255 gives 254: multiplying by white darkens by one step.
        d[0] = static_cast<unsigned char>((d[0] * (c & 0xFF)) >> 8);
        d[1] = static_cast<unsigned char>((d[1] * ((c >> 8) & 0xFF)) >> 8);
        d[2] = static_cast<unsigned char>((d[2] * ((c >> 16) & 0xFF)) >> 8);
    }
}

// A screen blend of one channel. d 0 with c 0 gives 255 - (65025 >> 8) = 1, and d 255 stays 255
// for any c.
inline unsigned char screenbyte(int d, int c) {
    return static_cast<unsigned char>(255 - (((255 - d) * (255 - c)) >> 8));
}

template <int B>
void screenblendpixeldepth(int x, int y, int c) {
    unsigned char* d = shadaddress(x, y, B);
    // The 8-bit path looks the result up in the palette table instead of blending channels.
    if constexpr (B == 1) {
        *d = S(*d, c & 0xFF);
    } else {
        d[0] = screenbyte(d[0], c & 0xFF);
        d[1] = screenbyte(d[1], (c >> 8) & 0xFF);
        d[2] = screenbyte(d[2], (c >> 16) & 0xFF);
    }
}

// ---------------------------------------------------------------------------------------------
// Blended sprites

template <int B>
void drawspritealphadepth(int x, int y, const unsigned char* sprite) {
    // A sprite is its width byte, its height byte and then its pixels row by row. Alpha sprites
    // use four bytes per pixel, with alpha last.
    int w = sprite[0];
    const unsigned char* src = sprite + 2;
    wrapblit<B, entryform::window, rowform::before>(
        screen.shadpixels, screen.shadpitch, x, y, w, sprite[1], [&](unsigned char* d, int r) {
            const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * 4;
            for (int i = 0; i < w; i++, d += B, s += 4) {
                // The result is ((255 - a) * d + a * s) >> 8. With a = 255 and s = 255 it gives
                // 254, and with a = 0 and d = 255 it also gives 254, so neither end copies
                // exactly.
                int a = s[3];
                for (int k = 0; k < 3; k++)
                    d[k] = static_cast<unsigned char>(((255 - a) * d[k] + a * s[k]) >> 8);
            }
        });
}

template <int B>
void drawspritelightdepth(int x, int y, const unsigned char* sprite) {
    // Screen-blends the sprite over the shadow surface. In 8-bit mode pixel values 0 and 255 are
    // skipped; in true colour the transparent key is skipped.
    int w = sprite[0];
    const unsigned char* src = sprite + 2;
    wrapblit<B, entryform::window, rowform::before>(
        screen.shadpixels, screen.shadpitch, x, y, w, sprite[1], [&](unsigned char* d, int r) {
            const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * spritebytes<B>;
            for (int i = 0; i < w; i++, d += B, s += spritebytes<B>) {
                if constexpr (B == 1) {
                    if (*s != 0 && *s != 255) *d = S(*d, *s);
                } else if (!istransparentkey(s)) {
                    for (int k = 0; k < 3; k++) d[k] = screenbyte(d[k], s[k]);
                }
            }
        });
}

// ---------------------------------------------------------------------------------------------
// Glyph blitters: one per mode and depth

template <int B>
void glyphtintdepth(int x, int y, const unsigned char* glyph, int c) {
    // Tint replaces each covered pixel rather than blending with it: in 8-bit mode the multiply of
    // the colour and the glyph value, in true colour each channel of c scaled by the glyph
    // channel. The low byte of c goes with byte 0.
    int w = glyph[0];
    const unsigned char* src = glyph + 2;
    const int c8 = c & 0xFF;
    const int ck[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
    wrapblit<B, entryform::zero, rowform::before>(
        screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
            const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * spritebytes<B>;
            for (int i = 0; i < w; i++, d += B, s += spritebytes<B>) {
                if constexpr (B == 1) {
                    if (*s != 255) *d = M(c8, *s);
                } else if (!istransparentkey(s)) {
                    for (int k = 0; k < 3; k++) d[k] = static_cast<unsigned char>((ck[k] * s[k]) >> 8);
                }
            }
        });
}

// Dark multiplies each pixel by an ink. In 8-bit mode the ink is the screen blend of the colour
// with the inverse of the glyph value.
template <int B>
void glyphdarkdepth(int x, int y, const unsigned char* glyph, int c) {
    int w = glyph[0];
    const unsigned char* src = glyph + 2;
    if constexpr (B == 1) {
        // The ink of every glyph value for this colour, built once per glyph.
        unsigned char ink[256];
        const int c8 = c & 0xFF;
        // The 256 ink lookups are repeated on every call, so the cost does not depend on the
        // glyph's size.
        for (int v = 0; v < 256; v++) ink[v] = S(c8, inversetable[v]);
        // The 8-bit path walks rows in the aftera form, while the true-colour paths use before.
        wrapblit<1, entryform::window, rowform::aftera>(
            screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
                const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w;
                for (int i = 0; i < w; i++, d++, s++)
                    if (*s != 0 && *s != 255) *d = M(*d, ink[*s]);
            });
    } else {
        const int ck[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
        wrapblit<B, entryform::window, rowform::before>(
            screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
                const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * 3;
                for (int i = 0; i < w; i++, d += B, s += 3) {
                    if (istransparentkey(s)) continue;
                    // The factor is 255 - ((255 - ck) * s >> 8). Glyph value 0 gives 255, which
                    // leaves d almost unchanged. Value 255 with ck 0 gives 255 - 254 = 1, which
                    // makes the pixel nearly black.
                    for (int k = 0; k < 3; k++)
                        d[k] =
                            static_cast<unsigned char>((d[k] * (255 - (((255 - ck[k]) * s[k]) >> 8))) >> 8);
                }
            });
    }
}

template <int B>
void glyphlightdepth(int x, int y, const unsigned char* glyph, int c) {
    int w = glyph[0];
    const unsigned char* src = glyph + 2;
    if constexpr (B == 1) {
        const int c8 = c & 0xFF;
        wrapblit<1, entryform::window, rowform::aftera>(
            screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
                const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w;
                for (int i = 0; i < w; i++, d++, s++)
                    if (*s != 0 && *s != 255) *d = S(*d, M(c8, *s));
            });
    } else {
        const int ck[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
        wrapblit<B, entryform::window, rowform::before>(
            screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
                const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * 3;
                for (int i = 0; i < w; i++, d += B, s += 3) {
                    if (istransparentkey(s)) continue;
                    // Each channel is screen-blended with the colour scaled by the glyph channel.
                    for (int k = 0; k < 3; k++) d[k] = screenbyte(d[k], (ck[k] * s[k]) >> 8);
                }
            });
    }
}

template <int B>
void glyphcoverdepth(int x, int y, const unsigned char* glyph, int c) {
    // Cover first scales the destination by the inverse coverage and then screen-blends the colour
    // scaled by the coverage. With glyph value 255 the old pixel drops to 0 and the result is the
    // colour scaled by 255 >> 8.
    int w = glyph[0];
    const unsigned char* src = glyph + 2;
    if constexpr (B == 1) {
        const int c8 = c & 0xFF;
        // The 8-bit path wraps negative positions by the full width (zero form), as tint does,
        // while its true-colour paths use the window form.
        wrapblit<1, entryform::zero, rowform::aftera>(
            screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
                const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w;
                for (int i = 0; i < w; i++, d++, s++)
                    if (*s != 0 && *s != 255) *d = S(M(*d, inversetable[*s]), M(c8, *s));
            });
    } else {
        const int ck[3] = {c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF};
        wrapblit<B, entryform::window, rowform::before>(
            screen.shadpixels, screen.shadpitch, x, y, w, glyph[1], [&](unsigned char* d, int r) {
                const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * 3;
                for (int i = 0; i < w; i++, d += B, s += 3) {
                    if (istransparentkey(s)) continue;
                    for (int k = 0; k < 3; k++)
                        d[k] = screenbyte((d[k] * (255 - s[k])) >> 8, (ck[k] * s[k]) >> 8);
                }
            });
    }
}

// The blitter of a mode for a depth; null for an unknown mode or depth.
glyphroutine glyphblitter(int mode, int bpp) {
    // Rows are mode - 1; columns are depths 1, 3 and 4.
    static const glyphroutine table[4][3] = {
        {glyphtintdepth<1>, glyphtintdepth<3>, glyphtintdepth<4>},
        {glyphdarkdepth<1>, glyphdarkdepth<3>, glyphdarkdepth<4>},
        {glyphlightdepth<1>, glyphlightdepth<3>, glyphlightdepth<4>},
        {glyphcoverdepth<1>, glyphcoverdepth<3>, glyphcoverdepth<4>},
    };
    // A depth of 2 bytes, or any other value, maps to -1, so no blitter is returned.
    int column = bpp == 1 ? 0 : bpp == 3 ? 1 : bpp == 4 ? 2 : -1;
    if (mode < 1 || mode > 4 || column < 0) return nullptr;
    return table[mode - 1][column];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opaque sprites (slots of the pixel routine table)

template <int B>
void drawspritewrapdepth(int x, int y, const unsigned char* sprite) {
    // Wrapping opaque copy: a sprite that runs past an edge continues at the other side of the
    // surface.
    int w = sprite[0];
    const unsigned char* src = sprite + 2;
    wrapblit<B, entryform::window, rowform::before>(
        screen.shadpixels, screen.shadpitch, x, y, w, sprite[1], [&](unsigned char* d, int r) {
            const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w * spritebytes<B>;
            for (int i = 0; i < w; i++, d += B, s += spritebytes<B>) copypixel<B>(d, s);
        });
}

// Clipped copy: the visible column range is decided once, rows outside the window are skipped.
template <int B>
void drawspritedepth(int x, int y, const unsigned char* sprite) {
    const screenrecord& s = screen;
    int w = sprite[0], h = sprite[1];
    // The sums are taken in long long so that a large x or y with the width or height cannot
    // overflow int. The right and bottom limits are the surface's width and height; only the left
    // and top use the clip.
    if (static_cast<long long>(x) + w <= s.clipleft || static_cast<long long>(y) + h <= s.cliptop ||
        x >= s.width || y >= s.height)
        return;
    // With clipleft 0, x = -5 and w = 16, the copy starts at column 5. With width 320 and x = 310,
    // it stops after 10 columns.
    int i0 = x < s.clipleft ? s.clipleft - x : 0;
    int i1 = w < s.width - x ? w : s.width - x;
    int r0 = y < s.cliptop ? s.cliptop - y : 0;
    int r1 = h < s.height - y ? h : s.height - y;
    for (int r = r0; r < r1; r++) {
        // Each row starts from its own source offset, (r * w + i0) pixels, since i0 columns are
        // skipped on every row.
        const unsigned char* src = sprite + 2 + (static_cast<ptrdiff_t>(r) * w + i0) * spritebytes<B>;
        unsigned char* d = shadaddress(x + i0, y + r, B);
        for (int i = i0; i < i1; i++, d += B, src += spritebytes<B>) copypixel<B>(d, src);
    }
}

// Explicit instantiations for the three depths these templates handle, since their definitions are
// in this file only.
template void drawspritewrapdepth<1>(int, int, const unsigned char*);
template void drawspritewrapdepth<3>(int, int, const unsigned char*);
template void drawspritewrapdepth<4>(int, int, const unsigned char*);
template void drawspritedepth<1>(int, int, const unsigned char*);
template void drawspritedepth<3>(int, int, const unsigned char*);
template void drawspritedepth<4>(int, int, const unsigned char*);

// Both calls dispatch through pixelroutines, so they draw with whatever depth's routines were
// selected last.
void drawspritewrap(int x, int y, const unsigned char* sprite) { pixelroutines.drawspritewrap(x, y, sprite); }
void drawsprite(int x, int y, const unsigned char* sprite) { pixelroutines.drawsprite(x, y, sprite); }

// Draws on the front surface rather than the shadow, with the afterb row form.
void drawspritefront(int x, int y, const unsigned char* sprite) {
    if (screen.bytesperpixel != 1) return;  // an 8-bit routine: no result is defined in true colour
    int w = sprite[0];
    const unsigned char* src = sprite + 2;
    // Walks rows in the afterb form: the next row moves up once its start reaches lastrow + width
    // - w.
    wrapblit<1, entryform::window, rowform::afterb>(
        screen.frontpixels, screen.frontpitch, x, y, w, sprite[1], [&](unsigned char* d, int r) {
            const unsigned char* s = src + static_cast<ptrdiff_t>(r) * w;
            for (int i = 0; i < w; i++) copypixel<1>(d + i, s + i);
        });
}

void drawspritealpha(int x, int y, const unsigned char* sprite) {
    // Any depth other than 3 or 4 bytes draws nothing.
    switch (screen.bytesperpixel) {  // a true-colour routine: nothing is drawn in 8-bit mode
        case 3: drawspritealphadepth<3>(x, y, sprite); break;
        case 4: drawspritealphadepth<4>(x, y, sprite); break;
        default: break;
    }
}

// Depths other than 1, 3 and 4 bytes draw nothing.
void drawspritelight(int x, int y, const unsigned char* sprite) {
    switch (screen.bytesperpixel) {
        case 1: drawspritelightdepth<1>(x, y, sprite); break;
        case 3: drawspritelightdepth<3>(x, y, sprite); break;
        case 4: drawspritelightdepth<4>(x, y, sprite); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Glyph routines by name, for the current depth

static void callglyph(int mode, int x, int y, const unsigned char* sprite, int c) {
    // An unknown mode or depth draws nothing.
    if (glyphroutine g = glyphblitter(mode, screen.bytesperpixel)) g(x, y, sprite, c);
}
void drawglyphtint(int x, int y, const unsigned char* sprite, int c) { callglyph(1, x, y, sprite, c); }
void drawglyphdark(int x, int y, const unsigned char* sprite, int c) { callglyph(2, x, y, sprite, c); }
void drawglyphlight(int x, int y, const unsigned char* sprite, int c) { callglyph(3, x, y, sprite, c); }
void drawglyphcover(int x, int y, const unsigned char* sprite, int c) { callglyph(4, x, y, sprite, c); }

// The visible area is clipleft to width - 1 across and cliptop to height - 1 down.
static inline bool insideclip(int x, int y) {
    return x >= screen.clipleft && x < screen.width && y >= screen.cliptop && y < screen.height;
}

void multiplypixelclipped(int x, int y, int c) {
    if (insideclip(x, y) && multiplypixel) multiplypixel(x, y, c);
}

// Colour 0 is skipped before any position check, so it never reaches the blend routine.
void screenblendpixelclipped(int x, int y, int c) {
    if (c != 0 && insideclip(x, y) && screenblendpixel) screenblendpixel(x, y, c);
}

// ---------------------------------------------------------------------------------------------
// Blended line

// Clipped and stepped like drawline; every pixel, both coordinates truncated, is screen-blended.
// The truncated coordinates are held inside the clip window, where float rounding at a clip
// edge could otherwise put the minor coordinate one pixel outside it.
void screenblendline(float x1, float y1, float x2, float y2, int c) {
    const screenrecord& s = screen;
    // When the routines have not been chosen yet, they are chosen here. This also reapplies the
    // glyph mode, so drawglyph and glyphpixel may change too.
    if (!screenblendpixel) selectblendroutines();  // not chosen yet: take the current depth's
    // Returns when no routine exists for the current depth, or when the clip window is empty.
    if (!screenblendpixel || s.width <= s.clipleft || s.height <= s.cliptop) return;
    // Non-finite endpoints are refused before clipping.
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    const float xl = static_cast<float>(s.clipleft), xr = static_cast<float>(s.width - 1);
    const float yt = static_cast<float>(s.cliptop), yb = static_cast<float>(s.height - 1);
    // Returns when cliplinesegment reports that no part of the segment is visible.
    if (!cliplinesegment(x1, y1, x2, y2, xl, xr, yt, yb)) return;
    x1 = std::fmin(std::fmax(x1, xl), xr), x2 = std::fmin(std::fmax(x2, xl), xr);
    y1 = std::fmin(std::fmax(y1, yt), yb), y2 = std::fmin(std::fmax(y2, yt), yb);
    auto blend = [&](float fx, float fy) {
        int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        ix = ix < s.clipleft ? s.clipleft : (ix > s.width - 1 ? s.width - 1 : ix);
        iy = iy < s.cliptop ? s.cliptop : (iy > s.height - 1 ? s.height - 1 : iy);
        screenblendpixel(ix, iy, c);
    };
    float dx = x2 - x1, dy = y2 - y1;
    // A squared length under 0.1 (under about 0.32 pixels) blends a single pixel.
    if (dx * dx + dy * dy < 0.1f) {
        blend(x1, y1);
        return;
    }
    // Swapping the endpoints when dx + dy < 0 leaves one loop per major axis. For example, dx =
    // -10 and dy = 3 become dx = 10 and dy = -3, which steps along x with slope -0.3.
    if (dx + dy < 0) {
        float t = x1;
        x1 = x2, x2 = t;
        t = y1;
        y1 = y2, y2 = t;
        dx = -dx, dy = -dy;
    }
    // With dx 10 and dy 3 the line steps along x: 11 pixels, each 0.3 lower in y than the last.
    if (dy < dx) {
        float slope = dy / dx;
        for (; x1 <= x2; x1 += 1) {
            blend(x1, y1);
            y1 += slope;
        }
    } else {
        float slope = dx / dy;
        for (; y1 <= y2; y1 += 1) {
            blend(x1, y1);
            x1 += slope;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Routine selection

void setglyphmode(int mode) {
    // The mode is stored even when no blitter exists, so a later depth change can apply it.
    glyphmode = mode;
    glyphroutine blitter = glyphblitter(mode, screen.bytesperpixel);
    // For an unknown mode or depth, the previous drawglyph and glyphpixel remain.
    if (!blitter) return;
    drawglyph = blitter;
    switch (mode) {
        case 2: glyphpixel = multiplypixelclipped; break;
        case 3: glyphpixel = screenblendpixelclipped; break;
        // Modes 1 and 4 use the plain put-pixel routine.
        default: glyphpixel = pixelroutines.putpixel; break;
    }
}

// In a depth other than 1, 3 or 4 bytes the previous routines remain, though setglyphmode still
// runs.
void selectblendroutines() {
    switch (screen.bytesperpixel) {
        case 1: multiplypixel = multiplypixeldepth<1>, screenblendpixel = screenblendpixeldepth<1>; break;
        case 3: multiplypixel = multiplypixeldepth<3>, screenblendpixel = screenblendpixeldepth<3>; break;
        case 4: multiplypixel = multiplypixeldepth<4>, screenblendpixel = screenblendpixeldepth<4>; break;
        default: break;
    }
    setglyphmode(glyphmode);
}

// ---------------------------------------------------------------------------------------------
// Reading sprites

int readsprite(unsigned char* buffer, std::FILE* file, int offset) {
    // The buffer needs room for 2 + 255 * 255 bytes, the largest size the two header bytes can
    // give.
    unsigned char size[2] = {0, 0};
    // A negative offset, a failed seek or a short header leaves a 0 x 0 sprite and returns 0.
    if (offset < 0 || std::fseek(file, offset, SEEK_SET) != 0 || std::fread(size, 1, 2, file) != 2) {
        buffer[0] = buffer[1] = 0;  // no size: an empty sprite
        return 0;
    }
    buffer[0] = size[0], buffer[1] = size[1];
    size_t count = static_cast<size_t>(size[0]) * size[1];
    size_t got = std::fread(buffer + 2, 1, count, file);
    // With a 10 x 10 sprite of which 60 bytes were read, the last 40 are set to 255 and 0 is
    // returned.
    for (size_t i = got; i < count; i++) buffer[2 + i] = 255;  // missing pixels are transparent
    return got == count ? 1 : 0;
}

int loadsprite(unsigned char* buffer, const char* path, int offset) {
    std::FILE* f = std::fopen(path, "rb");
    // When the file cannot be opened, 0 is returned and the buffer is not touched.
    if (!f) return 0;
    int whole = readsprite(buffer, f, offset);
    std::fclose(f);
    return whole;
}
