// Pictures of the studies, drawn with cairo as PNG and SVG bytes.
#include "studies/plots.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <new>

#include "studies/plotaxis.h"

// The most bytes appendbytes lets one output string reach. At the largest size_t only memory
// bounds it; a smaller value makes the write that would pass it fail with a write error.
size_t plotstreamlimit = std::numeric_limits<size_t>::max();

namespace {

// Used for full circles (0 to 2 pi) and for turning an edge's angle in degrees into radians.
constexpr double pi = 3.141592653589793;
// Every label selects this face by name, in normal or bold weight.
const char* const fontface = "DejaVu Sans";

// Components in cairo's 0 to 1 range.
struct rgb {
    double r, g, b;
};

// Late losses are bright, early ones dark; survivors are red, outside the ramp.
const rgb ramp[] = {{0.267, 0.005, 0.329},
                    {0.231, 0.322, 0.545},
                    {0.129, 0.569, 0.549},
                    {0.369, 0.788, 0.384},
                    {0.992, 0.906, 0.145}};
// Used for the survivors' dots and for the survivor swatches next to the colour bar and in the
// beam key.
const rgb survivorcolour = {0.85, 0.1, 0.1};

// Maps t in [0, 1] across four segments between the five stops. Example: t = 0.6 gives 2.4, so i =
// 2, f = 0.4, 40 % of the way from stop 2 to stop 3.
rgb rampat(double t) {
    t = std::clamp(t, 0.0, 1.0) * 4;
    // The cap at 3 makes t = 1 land on segment 3 with f = 1, the last stop, so ramp[i + 1] never
    // reads past the table.
    int i = std::min(3, static_cast<int>(t));
    double f = t - i;
    return {ramp[i].r + (ramp[i + 1].r - ramp[i].r) * f, ramp[i].g + (ramp[i + 1].g - ramp[i].g) * f,
            ramp[i].b + (ramp[i + 1].b - ramp[i].b) * f};
}

// The colour of a row that was lost or survived, on a log scale of cells up to logtop.
rgb rowcolour(int64_t lost, double logtop) {
    // The survival sentinel is tested first: it is not a cell count and must not go through the
    // logarithm.
    if (lost == survived) return survivorcolour;
    // Position is log10(cells lost at) / log10(all cells). Example: 1000 cells gives logtop 3, and
    // a loss at cell 100 maps to 2/3. Losses below 1 are raised to 1, giving 0. A one-cell run
    // (logtop 0) maps everything to 0 instead of dividing by zero.
    return rampat(logtop > 0 ? std::log10(std::max<double>(1, static_cast<double>(lost))) / logtop : 0);
}

// cairo's output stream into a string; a failed append (no memory, or the tests' limit) is a
// write error, which cairo reports in the surface's status.
cairo_status_t appendbytes(void* closure, const unsigned char* data, unsigned int length) {
    // The closure is the string given with the stream, made.png or made.svg.
    auto* out = static_cast<std::string*>(closure);
    // Room left is the limit minus the size; the min keeps the subtraction from wrapping when the
    // string is already past the limit. Example: limit 100, size 90, length 20 asks for 20 bytes
    // with 10 left, and fails.
    if (length > plotstreamlimit - std::min(plotstreamlimit, out->size())) return CAIRO_STATUS_WRITE_ERROR;
    // Append can throw, but this is called from cairo's C code, so no exception may leave it; any
    // failure becomes cairo's write error instead.
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::exception&) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Lets unique_ptr destroy surfaces on every path out, including a bad_alloc unwinding through
// drawboth.
struct surfacedeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
// The same for contexts, so a context never outlives the drawon call that made it.
struct contextdeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using surfaceptr = std::unique_ptr<cairo_surface_t, surfacedeleter>;
using contextptr = std::unique_ptr<cairo_t, contextdeleter>;

// A drawing: paints onto cr and returns the status of anything it made on the side (layers).
using drawing = std::function<cairo_status_t(cairo_t*)>;

// Draws the picture onto a surface; the first failure of drawing or context, or success.
cairo_status_t drawon(cairo_surface_t* surface, const drawing& draw) {
    // cairo_create gives back an object even on failure and records the error in its status, which
    // is read next.
    contextptr cr(cairo_create(surface));
    cairo_status_t status = cairo_status(cr.get());
    // The drawing runs only on a working context. Its return carries failures of anything it made
    // on the side, such as a point layer.
    if (status == CAIRO_STATUS_SUCCESS) status = draw(cr.get());
    // Then the context's own status, which keeps the first error any drawing call ran into.
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_status(cr.get());
    // contextptr destroys the context here, before the caller reads or finishes the surface.
    return status;
}

// Draws the same picture onto a PNG and an SVG surface, checking cairo's status after drawing
// and after finishing each; both files whole, or false with one line.
bool drawboth(const char* what, const drawing& draw, plotfiles* files, std::string* error) {
    *files = plotfiles{};
    // Output builds up in `made` and reaches *files only on full success, so a failure leaves the
    // cleared files empty.
    plotfiles made;
    // Names the surface that was being made, for the error line; it becomes SVG only after the PNG
    // was written whole.
    const char* format = "PNG";
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    try {
        // No alpha channel, so each drawing must paint its own background.
        surfaceptr image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, plotwidth, plotheight));
        status = cairo_surface_status(image.get());
        if (status == CAIRO_STATUS_SUCCESS) status = drawon(image.get(), draw);
        // Streams the PNG through appendbytes into made.png. A failed append shows up in this
        // status.
        if (status == CAIRO_STATUS_SUCCESS)
            status = cairo_surface_write_to_png_stream(image.get(), appendbytes, &made.png);
        // Frees the image before the SVG surface is made, so the two never hold memory at once.
        image.reset();
        if (status == CAIRO_STATUS_SUCCESS) {
            format = "SVG";
            // cairo writes SVG bytes into made.svg as it goes; the last ones come when the surface
            // is finished.
            surfaceptr svg(
                cairo_svg_surface_create_for_stream(appendbytes, &made.svg, plotwidth, plotheight));
            status = cairo_surface_status(svg.get());
            if (status == CAIRO_STATUS_SUCCESS) status = drawon(svg.get(), draw);
            // Finishing writes the rest of the file; a write that fails shows in the status.
            cairo_surface_finish(svg.get());
            // Read after finishing, so a write that failed while the file was closed is reported.
            if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(svg.get());
        }
    } catch (const std::bad_alloc&) {
        // Reached when std::function, strings or layer bookkeeping throw while drawing. The
        // unique_ptrs free any surface still held as the stack unwinds.
        status = CAIRO_STATUS_NO_MEMORY;
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        *error =
            std::string("cannot make the ") + what + " (" + format + "): " + cairo_status_to_string(status);
        return false;
    }
    *files = std::move(made);
    return true;
}

// A picture made by `body`, or one line when memory runs out on the way (no files then).
bool guarded(const char* what, plotfiles* files, std::string* error, const std::function<bool()>& body) {
    // The body's own work before drawboth (ranges, orders, label strings) can also throw
    // bad_alloc. Catching it here leaves files cleared and turns it into one line.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        *files = plotfiles{};
        *error = std::string("cannot make the ") + what + ": out of memory";
        return false;
    }
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size, double alignx, double aligny,
          bool bold = false) {
    cairo_select_font_face(cr, fontface, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // The pen moves left by alignx of the advance width (0 left-aligned, 0.5 centred, 1
    // right-aligned). The baseline moves down by aligny of the ink height, so aligny 1 puts the
    // text's top near y, 0.5 centres it on y, and 0 puts its baseline at y.
    cairo_move_to(cr, x - e.x_advance * alignx, y + e.height * aligny);
    // In an SVG the text is drawn as outlines: cairo's glyph symbols are lost by converters
    // (ImageMagick's own renderer draws none of them).
    if (cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_SVG) {
        cairo_text_path(cr, s.c_str());
        cairo_fill(cr);
    } else {
        cairo_show_text(cr, s.c_str());
    }
}

// Turns the page a quarter turn anticlockwise about (x, y), so the text reads bottom to top,
// centred along its length on that point.
void verticaltext(cairo_t* cr, double x, double y, const std::string& s, double size) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -pi / 2);
    text(cr, 0, 0, s, size, 0.5, 0);
    // Undoes the translation and rotation for whatever is drawn next.
    cairo_restore(cr);
}

// A plot frame mapping data ranges to a pixel box. Positions are held within a wide margin of
// the page: cairo's fixed-point coordinates would wrap around far beyond it.
struct frame {
    // The box in page pixels, its top-left corner and size.
    double left, top, width, height;  // pixels
    // The data values at the box's left, right, bottom and top edges. fitaxis gives x0 < x1 and y0
    // < y1, which px and py divide by.
    double x0, x1, y0, y1;            // data
    // A linear map from x0 to left and from x1 to left + width. Example: x0 = 0, x1 = 10, left =
    // 90, width = 760 puts x = 5 at pixel 470.
    double px(double x) const { return std::clamp(left + (x - x0) / (x1 - x0) * width, -1e5, 1e5); }
    // Pixel rows grow downwards, so y0 sits at the box's bottom (top + height) and y1 at its top.
    double py(double y) const { return std::clamp(top + height - (y - y0) / (y1 - y0) * height, -1e5, 1e5); }
    // Edges count as inside. A NaN coordinate fails every comparison and so is never inside.
    bool inside(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// An axis title with the offset its tick labels count from.
std::string titled(const std::string& title, const axisticks& ticks) {
    // Plain labels need no offset in the title.
    if (ticks.offsettext.empty()) return title;
    // A negative offset reads as "+ its magnitude" and a positive one as a true minus sign.
    // Example: offsettext "-3.5" gives "title + 3.5", and "800.25" gives "title − 800.25".
    return title +
           (ticks.offsettext[0] == '-' ? " + " + ticks.offsettext.substr(1) : " \u2212 " + ticks.offsettext);
}

// Box, ticks with labels and axis titles.
void axes(cairo_t* cr, const frame& f, const std::string& xtitle, const std::string& ytitle, int xwanted = 8,
          int ywanted = 6) {
    // The box, the tick marks and the labels are all black, one pixel wide.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, f.left, f.top, f.width, f.height);
    cairo_stroke(cr);
    // The x axis is side by side: its labels lie along the axis, so their widths count against the
    // box's pixel width when spacing ticks.
    const axisticks xt = maketicks(f.x0, f.x1, xwanted, f.width, true);
    // The y axis is stacked: each label needs 16 pixels of the box's height.
    const axisticks yt = maketicks(f.y0, f.y1, ywanted, f.height, false);
    // maketicks can return no ticks; the axis then keeps only its box and title.
    for (size_t i = 0; i < xt.at.size(); ++i) {
        double x = f.px(xt.at[i]);
        // Ticks point 6 pixels into the box from its bottom edge.
        cairo_move_to(cr, x, f.top + f.height);
        cairo_line_to(cr, x, f.top + f.height - 6);
        cairo_stroke(cr);
        // Each label is centred under its tick, with its top 8 pixels below the box.
        text(cr, x, f.top + f.height + 8, xt.labels[i], 12, 0.5, 1);
    }
    for (size_t i = 0; i < yt.at.size(); ++i) {
        double y = f.py(yt.at[i]);
        cairo_move_to(cr, f.left, y);
        cairo_line_to(cr, f.left + 6, y);
        cairo_stroke(cr);
        // Right-aligned 6 pixels left of the box and centred on its tick.
        text(cr, f.left - 6, y, yt.labels[i], 12, 1, 0.5);
    }
    // The title carries the offset the tick labels count from, when there is one.
    text(cr, f.left + f.width / 2, f.top + f.height + 38, titled(xtitle, xt), 14, 0.5, 0);
    // Rotated and centred along the box's height, 48 pixels to its left, clear of the
    // right-aligned tick labels.
    verticaltext(cr, f.left - 48, f.top + f.height / 2, titled(ytitle, yt), 14);
}

// Both surfaces start empty (image surfaces are zero-filled, which shows black in RGB24), so every
// picture paints white first.
void background(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
}

// Draws many points through an image layer the size of the frame, so that an SVG's size does not
// grow with their number; few points are drawn directly. The layer has a pixel per point and is
// painted unscaled: painted scaled, cairo 1.16 crashed finishing the SVG when memory ran out. Given
// `kept`, the layer drawn for the PNG is kept there and painted again into the SVG.
cairo_status_t pointlayer(cairo_t* cr, const frame& f, bool layered,
                          const std::function<void(cairo_t*)>& paint, surfaceptr* kept = nullptr) {
    // Few points go straight onto the page, so the SVG keeps them as vector dots.
    if (!layered) {
        paint(cr);
        return CAIRO_STATUS_SUCCESS;
    }
    // `layer` refers to the caller's kept slot when there is one, or else to the local, which dies
    // on return.
    surfaceptr made;
    surfaceptr& layer = kept ? *kept : made;
    // Built only once: on the PNG pass the kept slot is empty and gets filled; on the SVG pass the
    // same layer is reused, so paint runs once for both files.
    if (!layer) {
        // ARGB32 leaves pixels without a dot transparent, so the white page shows through. The
        // size is rounded up to whole pixels so the frame is covered.
        layer.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(f.width)),
                                               static_cast<int>(std::ceil(f.height))));
        cairo_status_t status = cairo_surface_status(layer.get());
        if (status == CAIRO_STATUS_SUCCESS)
            status = drawon(layer.get(), [&](cairo_t* lc) {
                // paint works in page pixels (from f.px and f.py), so the layer's origin is
                // shifted to the frame's corner. Example: with left = 90 a dot at page x 100 lands
                // at layer x 10.
                cairo_translate(lc, -f.left, -f.top);
                paint(lc);
                return CAIRO_STATUS_SUCCESS;
            });
        if (status != CAIRO_STATUS_SUCCESS) {
            // A layer that failed is dropped, so no broken surface is kept for the SVG pass.
            layer.reset();
            return status;
        }
    }
    // Placed at the frame's corner, one layer pixel to one page pixel.
    cairo_set_source_surface(cr, layer.get(), f.left, f.top);
    cairo_paint(cr);
    return CAIRO_STATUS_SUCCESS;
}

// Above this many points a picture draws them through an image layer.
constexpr size_t layeredpoints = 5000;

// A dot at a pixel position.
void dot(cairo_t* cr, double x, double y, double radius) {
    // Below a one-pixel radius a square of side 2r looks the same and is a cheaper path.
    if (radius < 1) {
        cairo_rectangle(cr, x - radius, y - radius, 2 * radius, 2 * radius);
    } else {
        // A new sub-path keeps the arc from joining the previous dot with a line, since callers
        // fill many dots as one path.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, radius, 0, 2 * pi);
    }
}

// The colour bar of cells survived by lost particles (log scale) and the survivors' swatch.
void colourbar(cairo_t* cr, double barleft, double bartop, double barheight, double cells) {
    // A 24-pixel-wide bar; logtop is log10 of the cells shown, as in rowcolour.
    const double barwidth = 24, logtop = std::log10(cells);
    // One-pixel strips from the top. k = 0 takes the ramp near 1 (the latest losses, bright) and
    // the bottom row takes the dark end, matching the dots' log scale.
    for (int k = 0; k < static_cast<int>(barheight); ++k) {
        rgb c = rampat(1 - (k + 0.5) / barheight);
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_rectangle(cr, barleft, bartop + k, barwidth, 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, barleft, bartop, barwidth, barheight);
    cairo_stroke(cr);
    // A tick at each power of ten up to the number of cells. The relative tolerance of 1e-7 keeps
    // the tick of a decade equal to cells.
    for (double decade = 1; decade <= cells * 1.0000001; decade *= 10) {
        // Height is log10(decade) / logtop of the bar, counted up from the bottom. Example: 1000
        // cells puts 10 one third of the way up. With one cell logtop is 0 and the single tick
        // sits at the bottom.
        double y = bartop + barheight - (logtop > 0 ? std::log10(decade) / logtop : 0) * barheight;
        cairo_move_to(cr, barleft + barwidth, y);
        cairo_line_to(cr, barleft + barwidth + 5, y);
        cairo_stroke(cr);
        char label[32];
        // %g keeps labels short: a million prints as 1e+06.
        std::snprintf(label, sizeof label, "%g", decade);
        text(cr, barleft + barwidth + 8, y, label, 12, 0, 0.5);
    }
    // The bar's title runs up its left side.
    verticaltext(cr, barleft - 10, bartop + barheight / 2, "cells survived before loss (log)", 13);
    cairo_set_source_rgb(cr, survivorcolour.r, survivorcolour.g, survivorcolour.b);
    // The survivors' swatch, 20 pixels under the bar, labelled below it.
    cairo_rectangle(cr, barleft, bartop + barheight + 20, barwidth, 16);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, barleft - 10, bartop + barheight + 50, "survived all", 12, 0, 0.5);
}

// The title of a survival picture: energy, cells, math, and the acceleration when there is one.
void survivaltitle(cairo_t* cr, const char* what, const survivalinfo& info) {
    // 200 bytes; snprintf cuts longer text short instead of overflowing.
    char title[200];
    // "from" when accelerating, since the energy is then only the starting one.
    std::snprintf(title, sizeof title, "%s %s %g MeV: %lld cells, %s math", what,
                  info.accelerate ? "from" : "at", info.energy, static_cast<long long>(info.cells),
                  info.math.c_str());
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, plotwidth / 2.0, 34, title, 18, 0.5, 0, true);
    if (info.accelerate) {
        // %% prints a single percent sign.
        std::snprintf(title, sizeof title,
                      "accelerated once per cell (1 %% more kinetic energy) in cells %lld to %lld",
                      static_cast<long long>(info.acceleratefrom), static_cast<long long>(info.accelerateto));
        // A smaller second line just under the title.
        text(cr, plotwidth / 2.0, 52, title, 12, 0.5, 0);
    }
}

// A line under the picture saying how many rows could not be placed on it.
void skippednote(cairo_t* cr, int64_t skipped, double x, double y) {
    // Nothing is written when every row was placed.
    if (skipped == 0) return;
    char note[200];
    // Plural for any count but 1.
    std::snprintf(note, sizeof note,
                  "%lld particle%s not drawn: coordinates not finite or beyond \u00b11e150",
                  static_cast<long long>(skipped), skipped == 1 ? "" : "s");
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, x, y, note, 12, 0, 0);
}

// Sets up the frame, the dot size and the aperture edges before drawing, so the PNG and SVG passes
// draw the same picture.
bool survivalmapbody(const datable& table, const survivalinfo& info, plotfiles* files, std::string* error) {
    // Data range in mm over the drawable points and the orbit, the same scale on both axes.
    valuerange xr, yr;
    // Rows whose initial x or y in mm is beyond plotlimit or not a number. They are left out of
    // the ranges and the dots and counted for the note.
    int64_t skipped = 0;
    for (const particle& p : table.initial) {
        // Written as a negated <= so that NaN counts as not drawable too.
        if (!(std::fabs(p.x * 1000) <= plotlimit && std::fabs(p.y * 1000) <= plotlimit)) {
            ++skipped;
            continue;
        }
        xr.include(p.x * 1000);
        yr.include(p.y * 1000);
    }
    // The orbit joins the ranges so its cross is inside the box.
    if (info.haveorbit && std::fabs(info.orbit.x * 1000) <= plotlimit &&
        std::fabs(info.orbit.y * 1000) <= plotlimit) {
        xr.include(info.orbit.x * 1000);
        yr.include(info.orbit.y * 1000);
    }
    // A least span of 1e-9 mm turns a single point, or points all at one coordinate, into ±1 mm
    // about it. 5 % padding keeps edge dots off the frame.
    const axisrange xa = fitaxis(xr.lo, xr.hi, 1e-9, 0.05), ya = fitaxis(yr.lo, yr.hi, 1e-9, 0.05);
    // The box takes the data's shape within 640 x 570 pixels (no side under 40 % of its room),
    // centred there; the shorter data range fills its side about its middle.
    const double roomleft = 80, roomtop = 60, roomwidth = 640, roomheight = 570;
    // One scale for both axes, the smaller of the two so both ranges fit. Example: spans 20 mm by
    // 10 mm give min(640/20, 570/10) = 32 px per mm.
    const double scale =
        std::min(roomwidth / (xa.hi - xa.lo), roomheight / (ya.hi - ya.lo));  // pixels per mm
    // With that example the box is 20 × 32 = 640 pixels wide.
    const double boxwidth = std::round(std::clamp((xa.hi - xa.lo) * scale, 0.4 * roomwidth, roomwidth));
    // And 10 × 32 = 320 pixels high, above the 228-pixel floor (40 % of 570), so it stays. A side
    // raised to its floor shows more data about its middle, because its bounds below come from box
    // size / scale.
    const double boxheight = std::round(std::clamp((ya.hi - ya.lo) * scale, 0.4 * roomheight, roomheight));
    // Centres of the fitted ranges, halved before adding as in fitaxis.
    const double cx = xa.lo / 2 + xa.hi / 2, cy = ya.lo / 2 + ya.hi / 2;
    // The box is centred across its room at the room's top. Its data bounds are centre ± half the
    // box / scale, so both axes keep the same millimetres per pixel even where a side was clamped.
    frame f{std::round(roomleft + (roomwidth - boxwidth) / 2),
            roomtop,
            boxwidth,
            boxheight,
            cx - boxwidth / 2 / scale,
            cx + boxwidth / 2 / scale,
            cy - boxheight / 2 / scale,
            cy + boxheight / 2 / scale};
    // At least one cell, so logtop is never negative.
    const double cells = static_cast<double>(std::max<int64_t>(info.cells, 1));
    const double logtop = std::log10(cells);
    // Dot radius is 0.45 × the square root of the box area per particle, held to 1.2–6 pixels.
    // Example: 640 × 570 pixels and 10000 particles give sqrt(36.48) = 6.04, times 0.45 = 2.7
    // pixels.
    double radius =
        std::clamp(0.45 * std::sqrt(boxwidth * boxheight / std::max<double>(1, table.size())), 1.2, 6.0);

    // The edges are walked in the order given; a NaN upper bound marks an angle that lost nothing.
    std::vector<daedge> edges = apertureedges(table, info.cells);
    bool someunlost = false;
    // Whether any angle lost nothing decides whether its circle marks and their key are drawn.
    for (const daedge& e : edges) someunlost = someunlost || std::isnan(e.upper);
    // Edges are measured from the closed orbit when there is one, otherwise from the origin.
    const double ox = info.haveorbit ? info.orbit.x : 0, oy = info.haveorbit ? info.orbit.y : 0;
    // The edge's lower bound along its angle (in degrees), as page mm. False when either
    // coordinate is beyond plotlimit, so such an edge breaks the line.
    auto edgepoint = [&](const daedge& e, double* x, double* y) {
        *x = (ox + e.lower * std::cos(e.angle * pi / 180)) * 1000;
        *y = (oy + e.lower * std::sin(e.angle * pi / 180)) * 1000;
        return std::fabs(*x) <= plotlimit && std::fabs(*y) <= plotlimit;
    };
    // Declared outside the drawing so it lives across both passes and the SVG reuses the PNG's
    // dots.
    surfaceptr keptlayer;  // the PNG's point layer, for the SVG
    return drawboth(
        "survival map",
        [&](cairo_t* cr) {
            background(cr);
            // The clip keeps dots, edges and the cross (whose pixels are only clamped) inside the
            // box; it ends at the restore below.
            cairo_save(cr);
            cairo_rectangle(cr, f.left, f.top, f.width, f.height);
            cairo_clip(cr);
            cairo_status_t status = pointlayer(
                cr, f, table.size() > layeredpoints,
                [&](cairo_t* lc) {
                    for (size_t i = 0; i < table.size(); ++i) {
                        const particle& p = table.initial[i];
                        // Pending rows were never tracked, so they have no colour to show.
                        if (!(std::fabs(p.x * 1000) <= plotlimit && std::fabs(p.y * 1000) <= plotlimit) ||
                            table.lost[i] == pending)
                            continue;
                        rgb c = rowcolour(table.lost[i], logtop);
                        cairo_set_source_rgb(lc, c.r, c.g, c.b);
                        // Each arc is filled on its own at once, so no new sub-path is needed.
                        cairo_arc(lc, f.px(p.x * 1000), f.py(p.y * 1000), radius, 0, 2 * pi);
                        cairo_fill(lc);
                    }
                },
                &keptlayer);
            // The aperture's lower bound about the scan's centre, joining neighbouring angles
            // that lost something; an angle that lost nothing has no edge to draw, only a mark.
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 2);
            // `started` marks an open polyline; a skipped angle ends it, so the line joins only
            // neighbouring angles that both have an edge.
            bool started = false;
            for (const daedge& e : edges) {
                double x, y;
                if (!edgepoint(e, &x, &y) || std::isnan(e.upper)) {
                    started = false;
                    continue;
                }
                if (started)
                    cairo_line_to(cr, f.px(x), f.py(y));
                else
                    cairo_move_to(cr, f.px(x), f.py(y));
                started = true;
            }
            cairo_stroke(cr);
            // Circles at the lower bound of each angle that lost nothing, stroked as one path.
            if (someunlost) {
                cairo_set_line_width(cr, 1.5);
                for (const daedge& e : edges) {
                    double x, y;
                    if (!std::isnan(e.upper) || !edgepoint(e, &x, &y)) continue;
                    cairo_new_sub_path(cr);
                    cairo_arc(cr, f.px(x), f.py(y), 5, 0, 2 * pi);
                }
                cairo_stroke(cr);
            }
            if (info.haveorbit) {
                double x = f.px(info.orbit.x * 1000), y = f.py(info.orbit.y * 1000);
                cairo_set_line_width(cr, 2.5);
                cairo_move_to(cr, x - 9, y);
                cairo_line_to(cr, x + 9, y);
                cairo_move_to(cr, x, y - 9);
                cairo_line_to(cr, x, y + 9);
                cairo_stroke(cr);
                text(cr, x + 8, y + 6, "closed orbit", 12, 0, 1);
            }
            // Restored before the axes, whose labels lie outside the box and would otherwise be
            // clipped.
            cairo_restore(cr);
            axes(cr, f, "initial x (mm)", "initial y (mm)");
            survivaltitle(cr, "Survival map", info);

            // The bar sits right of the room, which ends at x = 720.
            const double barleft = 770, bartop = 90, barheight = 460;
            colourbar(cr, barleft, bartop, barheight, cells);
            // Key for the aperture line drawn in the box.
            text(cr, barleft - 10, bartop + barheight + 66, "black line: DA", 12, 0, 0.5);
            if (someunlost) {
                cairo_set_line_width(cr, 1.5);
                cairo_new_sub_path(cr);
                cairo_arc(cr, barleft - 4, bartop + barheight + 82, 5, 0, 2 * pi);
                cairo_stroke(cr);
                text(cr, barleft + 5, bartop + barheight + 82, "no loss up to", 12, 0, 0.5);
                text(cr, barleft + 5, bartop + barheight + 97, "the scan's edge", 12, 0, 0.5);
            }
            // Bottom-left corner of the page.
            skippednote(cr, skipped, 10, plotheight - 10);
            // A failed point layer fails the whole picture through drawboth.
            return status;
        },
        files, error);
}

// One panel of the beam picture: a pair of initial coordinates in display units.
struct beampanel {
    // The data bounds in f start at 0 and are filled from the particles before drawing.
    frame f;
    const char *xtitle, *ytitle;
    // Captureless lambdas convert to these pointers, so each panel carries how it reads a particle
    // in display units.
    double (*x)(const particle&);
    double (*y)(const particle&);
};

bool beamsurvivalbody(const datable& table, const survivalinfo& info, plotfiles* files, std::string* error) {
    const double cells = static_cast<double>(std::max<int64_t>(info.cells, 1));
    const double logtop = std::log10(cells);
    // Three panels of a 2 × 2 grid; the lower-right quarter holds the key and the survival
    // numbers.
    std::vector<beampanel> panels = {{{90, 80, 330, 230, 0, 0, 0, 0},
                                      "initial x (mm)",
                                      "initial y (mm)",
                                      [](const particle& p) { return p.x * 1000; },
                                      [](const particle& p) { return p.y * 1000; }},
                                     {{540, 80, 330, 230, 0, 0, 0, 0},
                                      "initial x (mm)",
                                      "initial x' (mrad)",
                                      [](const particle& p) { return p.x * 1000; },
                                      [](const particle& p) { return p.xp * 1000; }},
                                     {{90, 415, 330, 230, 0, 0, 0, 0},
                                      "initial y (mm)",
                                      "initial y' (mrad)",
                                      [](const particle& p) { return p.y * 1000; },
                                      [](const particle& p) { return p.yp * 1000; }}};
    // Both coordinates within plotlimit; NaN fails.
    auto drawable = [](double a, double b) { return std::fabs(a) <= plotlimit && std::fabs(b) <= plotlimit; };
    // Each panel's axes fit the particles it can show.
    for (beampanel& b : panels) {
        valuerange xr, yr;
        for (const particle& p : table.initial)
            if (drawable(b.x(p), b.y(p))) xr.include(b.x(p)), yr.include(b.y(p));
        const axisrange xa = fitaxis(xr.lo, xr.hi, 1e-9, 0.05), ya = fitaxis(yr.lo, yr.hi, 1e-9, 0.05);
        b.f.x0 = xa.lo, b.f.x1 = xa.hi, b.f.y0 = ya.lo, b.f.y1 = ya.hi;
    }
    // Survivors first, then the lost from the latest to the earliest loss, so that where the
    // losses start shows on top.
    std::vector<size_t> order;
    int64_t skipped = 0, tracked = 0, survivors = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const particle& p = table.initial[i];
        // A particle counts as skipped when any panel cannot show it, pending or not.
        bool whole = true;
        for (const beampanel& b : panels) whole = whole && drawable(b.x(p), b.y(p));
        skipped += !whole;
        // Pending rows get no dot and count toward neither tracked nor survivors.
        if (table.lost[i] == pending) continue;
        order.push_back(i);
        ++tracked;
        survivors += table.lost[i] == survived;
    }
    // Survivors rank highest and come first, then later losses before earlier ones; dots are
    // painted in this order, so the earliest losses end up on top. The stable sort keeps table
    // order among equal ranks.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        auto rank = [&](size_t i) {
            return table.lost[i] == survived ? std::numeric_limits<int64_t>::max() : table.lost[i];
        };
        return rank(a) > rank(b);
    });
    // 0.4 × the square root of one panel's area per drawn point, held to 0.75–4 pixels. Example:
    // 100000 points give sqrt(0.759) × 0.4 = 0.35, raised to 0.75.
    const double radius = std::clamp(
        0.4 * std::sqrt(330.0 * 230.0 / std::max<double>(1, static_cast<double>(order.size()))), 0.75, 4.0);
    // Surviving fractions after the reported counts of cells.
    std::vector<std::string> fractions;
    // One line per reported cell count.
    for (int64_t c : reportedcells(info.cells)) {
        int64_t alive = 0;
        // Alive after c cells means surviving or lost at a later cell than c; a loss at cell c
        // itself counts as not alive.
        for (size_t i : order) alive += table.lost[i] == survived || table.lost[i] > c;
        char line[120];
        std::snprintf(line, sizeof line, "after %lld cell%s: %.4g %%", static_cast<long long>(c),
                      c == 1 ? "" : "s",
                      tracked ? 100.0 * static_cast<double>(alive) / static_cast<double>(tracked) : 0.0);
        fractions.push_back(line);
    }
    // One kept layer per panel, so each panel's SVG reuses its own PNG dots.
    std::vector<surfaceptr> keptlayers(panels.size());  // the PNG's point layers, for the SVG
    return drawboth(
        "beam survival picture",
        [&](cairo_t* cr) {
            background(cr);
            cairo_status_t status = CAIRO_STATUS_SUCCESS;
            for (const beampanel& b : panels) {
                cairo_save(cr);
                cairo_rectangle(cr, b.f.left, b.f.top, b.f.width, b.f.height);
                cairo_clip(cr);
                cairo_status_t s = pointlayer(
                    cr, b.f, order.size() > layeredpoints,
                    [&](cairo_t* lc) {
                        for (size_t i : order) {
                            const particle& p = table.initial[i];
                            const double x = b.x(p), y = b.y(p);
                            if (!drawable(x, y)) continue;
                            rgb c = rowcolour(table.lost[i], logtop);
                            cairo_set_source_rgb(lc, c.r, c.g, c.b);
                            dot(lc, b.f.px(x), b.f.py(y), radius);
                            cairo_fill(lc);
                        }
                    },
                    &keptlayers[&b - panels.data()]);
                // Keeps the first failure but still draws the remaining panels.
                if (status == CAIRO_STATUS_SUCCESS) status = s;
                cairo_restore(cr);
                // After the restore, so labels outside the clip show. Five ticks suit the smaller
                // panels.
                axes(cr, b.f, b.xtitle, b.ytitle, 5, 5);
            }
            survivaltitle(cr, "Beam survival", info);
            // The key and the numbers, in the fourth quarter.
            const double keyleft = 560, keytop = 440, keywidth = 300;
            cairo_set_source_rgb(cr, 0, 0, 0);
            text(cr, keyleft, keytop - 12, "cells survived before loss (log)", 13, 0, 0);
            // The key runs left to right from dark (early loss) to bright (late), the bar of the
            // survival map turned on its side.
            for (int k = 0; k < static_cast<int>(keywidth); ++k) {
                rgb c = rampat((k + 0.5) / keywidth);
                cairo_set_source_rgb(cr, c.r, c.g, c.b);
                cairo_rectangle(cr, keyleft + k, keytop, 1, 18);
                cairo_fill(cr);
            }
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_line_width(cr, 1);
            cairo_rectangle(cr, keyleft, keytop, keywidth, 18);
            cairo_stroke(cr);
            // Decade ticks along the key, placed as on the survival map's bar but horizontally.
            for (double decade = 1; decade <= cells * 1.0000001; decade *= 10) {
                double x = keyleft + (logtop > 0 ? std::log10(decade) / logtop : 0) * keywidth;
                cairo_move_to(cr, x, keytop + 18);
                cairo_line_to(cr, x, keytop + 23);
                cairo_stroke(cr);
                char label[32];
                std::snprintf(label, sizeof label, "%g", decade);
                text(cr, x, keytop + 27, label, 12, 0.5, 1);
            }
            cairo_set_source_rgb(cr, survivorcolour.r, survivorcolour.g, survivorcolour.b);
            cairo_rectangle(cr, keyleft, keytop + 50, 24, 14);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            char line[160];
            std::snprintf(line, sizeof line, "survived all %lld cells: %lld of %lld",
                          static_cast<long long>(info.cells), static_cast<long long>(survivors),
                          static_cast<long long>(tracked));
            text(cr, keyleft + 32, keytop + 57, line, 12, 0, 0.5);
            double y = keytop + 84;
            for (const std::string& f : fractions) {
                text(cr, keyleft, y, "surviving " + f, 12, 0, 0.5);
                y += 16;
                if (y > plotheight - 30) break;
            }
            // Under the right half, below the key.
            skippednote(cr, skipped, 470, plotheight - 10);
            return status;
        },
        files, error);
}

}  // namespace

// The body's allocations fall under guarded, and drawing failures come back through drawboth.
bool survivalmap(const datable& table, const survivalinfo& info, plotfiles* files, std::string* error) {
    return guarded("survival map", files, error, [&] { return survivalmapbody(table, info, files, error); });
}

bool opticsplot(const std::vector<opticsrow>& rows, const std::string& math, const std::string& lattice,
                plotfiles* files, std::string* error) {
    return guarded("optics plot", files, error, [&] {
        // The orbit range holds 0, so the orbit axis always shows the axis line at zero.
        valuerange er, orr;
        orr.include(0);
        for (const opticsrow& r : rows) {
            // Every row's energy sets the x range, whether or not an orbit was found.
            er.include(r.energy);
            if (!r.found) continue;
            for (double v : {r.orbit.x * 1000, r.orbit.y * 1000}) orr.include(v);
        }
        // A least span of 0 widens a single energy to ±1 MeV, with no padding, because the 3 %
        // margin pe is added next. Example: 100 to 900 MeV gives pe = 24 and an axis from 76 to
        // 924.
        const axisrange ea = fitaxis(er.lo, er.hi, 0, 0), oa = fitaxis(orr.lo, orr.hi, 1e-9, 0.08);
        const double pe = (ea.hi - ea.lo) * 0.03;
        // Tunes per cell lie in [0, 0.5], so the tune panel is fixed to that.
        frame tunes{90, 60, 760, 260, ea.lo - pe, ea.hi + pe, 0, 0.5};
        frame orbit{90, 390, 760, 240, ea.lo - pe, ea.hi + pe, oa.lo, oa.hi};
        auto drawable = [](const opticsrow& r, double v) {
            return std::fabs(r.energy) <= plotlimit && std::fabs(v) <= plotlimit;
        };
        // A polyline through the rows in the order given, broken where a row has no value, with a
        // 2.5-pixel dot on each point.
        auto curve = [&](cairo_t* cr, const frame& f,
                         const std::function<bool(const opticsrow&, double*)>& value, rgb c) {
            cairo_set_source_rgb(cr, c.r, c.g, c.b);
            cairo_set_line_width(cr, 2);
            // Cleared at any row without a value, so the next point starts a new piece instead of
            // bridging the gap.
            bool drawing = false;
            for (const opticsrow& r : rows) {
                double v;
                if (!value(r, &v) || !drawable(r, v)) {
                    drawing = false;
                    continue;
                }
                if (drawing)
                    cairo_line_to(cr, f.px(r.energy), f.py(v));
                else
                    cairo_move_to(cr, f.px(r.energy), f.py(v));
                drawing = true;
            }
            cairo_stroke(cr);
            for (const opticsrow& r : rows) {
                double v;
                if (!value(r, &v) || !drawable(r, v)) continue;
                // Each dot is filled at once, so the arc starts no line from the previous one.
                cairo_arc(cr, f.px(r.energy), f.py(v), 2.5, 0, 2 * pi);
                cairo_fill(cr);
            }
        };
        const rgb blue = {0.12, 0.35, 0.75}, orange = {0.9, 0.45, 0.05};
        return drawboth(
            "optics plot",
            [&](cairo_t* cr) {
                background(cr);
                curve(
                    cr, tunes, [](const opticsrow& r, double* v) { return r.stable && (*v = r.tune1, true); },
                    blue);
                curve(
                    cr, tunes, [](const opticsrow& r, double* v) { return r.stable && (*v = r.tune2, true); },
                    orange);
                // Orbits in mm, with x and y drawn in the same colours as tunes 1 and 2.
                curve(
                    cr, orbit,
                    [](const opticsrow& r, double* v) { return r.found && (*v = r.orbit.x * 1000, true); },
                    blue);
                curve(
                    cr, orbit,
                    [](const opticsrow& r, double* v) { return r.found && (*v = r.orbit.y * 1000, true); },
                    orange);
                // Energies without a stable orbit, shaded in the tune panel.
                for (size_t i = 0; i < rows.size(); ++i) {
                    // A row whose energy is beyond plotlimit or NaN has no place on the axis.
                    if (rows[i].stable || !(std::fabs(rows[i].energy) <= plotlimit)) continue;
                    double a =
                        tunes.px(i > 0 ? (rows[i - 1].energy + rows[i].energy) / 2 : rows[i].energy - pe);
                    double b = tunes.px(i + 1 < rows.size() ? (rows[i].energy + rows[i + 1].energy) / 2
                                                            : rows[i].energy + pe);
                    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.3);
                    // min and fabs keep the band right when energies are given in descending
                    // order.
                    cairo_rectangle(cr, std::min(a, b), tunes.top, std::fabs(b - a), tunes.height);
                    cairo_fill(cr);
                }
                // Axes are drawn after the curves and shading, so the frame lies on top.
                axes(cr, tunes, "kinetic energy (MeV)", "tune per cell");
                axes(cr, orbit, "kinetic energy (MeV)", "closed orbit (mm)");
                cairo_set_source_rgb(cr, 0, 0, 0);
                text(cr, plotwidth / 2.0, 34, "Optics of " + lattice + " against energy (" + math + " math)",
                     18, 0.5, 0, true);
                auto legend = [&](double x, double y, rgb c, const char* label) {
                    cairo_set_source_rgb(cr, c.r, c.g, c.b);
                    cairo_rectangle(cr, x, y - 5, 18, 10);
                    cairo_fill(cr);
                    cairo_set_source_rgb(cr, 0, 0, 0);
                    text(cr, x + 24, y, label, 12, 0, 0.5);
                };
                // The legend colours match the curves drawn above.
                legend(600, 75, blue, "tune 1 (lower)");
                legend(600, 93, orange, "tune 2 (higher)");
                legend(110, 405, blue, "x");
                legend(110, 423, orange, "y");
                // Key for the grey bands.
                text(cr, 100, 80, "grey: no stable closed orbit", 12, 0, 0.5);
                return CAIRO_STATUS_SUCCESS;
            },
            files, error);
    });
}

// Same guard as the survival map, around the three-panel body.
bool beamsurvivalmap(const datable& table, const survivalinfo& info, plotfiles* files, std::string* error) {
    return guarded("beam survival picture", files, error,
                   [&] { return beamsurvivalbody(table, info, files, error); });
}

bool seedsplot(const std::vector<seedresult>& seeds, const std::vector<seedsummary>& summary,
               const std::string& title, plotfiles* files, std::string* error) {
    // Everything below, including the range scan, runs under guarded.
    return guarded("seeds plot", files, error, [&] {
        // x: log10 of the cells; y: each seed's minimum over angles of the lower bound, in mm.
        valuerange xr, yr;
        // The y range holds 0, so apertures are read from zero.
        yr.include(0);
        for (const seedsummary& s : summary) {
            // x is log10 of the cells; cell counts of 0 or less give no finite log, and include
            // skips them.
            xr.include(std::log10(static_cast<double>(s.cells)));
            // Each summary's values, in mm, set the y range.
            for (double v : {s.minofmin * 1000, s.maxofmin * 1000, s.meanofmean * 1000}) yr.include(v);
        }
        // With no usable summary, the x axis is still given a place.
        if (!xr.any) xr.include(0);
        // A least span of 0.5 decades widens a single cell count to ±1 decade around it.
        const axisrange xa = fitaxis(xr.lo, xr.hi, 0.5, 0.04), ya = fitaxis(yr.lo, yr.hi, 1e-9, 0.06);
        const frame f{90, 70, 760, 540, xa.lo, xa.hi, ya.lo, ya.hi};
        // Turns a cell count and an aperture in metres into a pixel point; false when the mm value
        // is beyond plotlimit or NaN.
        auto point = [&](int64_t cells, double metres, double* x, double* y) {
            const double lx = std::log10(static_cast<double>(cells)), v = metres * 1000;
            if (!(std::fabs(v) <= plotlimit)) return false;
            *x = f.px(lx);
            *y = f.py(v);
            return true;
        };
        return drawboth(
            "seeds plot",
            [&](cairo_t* cr) {
                background(cr);
                // The envelope over seeds, shaded between the smallest and largest minimum.
                cairo_set_source_rgba(cr, 0.12, 0.35, 0.75, 0.15);
                // The envelope goes forward along the largest minimum and back along the smallest,
                // closing a polygon that is filled.
                bool started = false;
                double x, y;
                for (const seedsummary& s : summary)
                    if (point(s.cells, s.maxofmin, &x, &y)) {
                        started ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
                        started = true;
                    }
                // The countdown form stops cleanly at size 0.
                for (size_t i = summary.size(); i-- > 0;)
                    if (point(summary[i].cells, summary[i].minofmin, &x, &y)) cairo_line_to(cr, x, y);
                // Filled only when some point was placed, so an empty path is never filled.
                if (started) cairo_fill(cr);
                // Every seed's curve, thin and grey.
                cairo_set_source_rgba(cr, 0.3, 0.3, 0.3, 0.7);
                cairo_set_line_width(cr, 1);
                // Each seed's own curve, drawn from its aperture summaries.
                for (const seedresult& s : seeds) {
                    bool drawing = false;
                    for (const aperturesummary& a : s.summaries)
                        if (point(a.cells, a.minlower, &x, &y)) {
                            drawing ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
                            drawing = true;
                        }
                    cairo_stroke(cr);
                }
                // The envelope's edges and the mean over seeds.
                auto curve = [&](double seedsummary::*value, double width, double r, double g, double b) {
                    cairo_set_source_rgb(cr, r, g, b);
                    cairo_set_line_width(cr, width);
                    bool drawing = false;
                    for (const seedsummary& s : summary)
                        if (point(s.cells, s.*value, &x, &y)) {
                            drawing ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
                            drawing = true;
                        }
                    cairo_stroke(cr);
                };
                curve(&seedsummary::minofmin, 2.5, 0.12, 0.35, 0.75);
                curve(&seedsummary::maxofmin, 2.5, 0.12, 0.35, 0.75);
                curve(&seedsummary::meanofmin, 2.5, 0.9, 0.45, 0.05);
                axes(cr, f, "cells tracked (log10)", "dynamic aperture, minimum over angles (mm)");
                cairo_set_source_rgb(cr, 0, 0, 0);
                text(cr, plotwidth / 2.0, 34, title, 18, 0.5, 0, true);
                // Count of seeds drawn, with the colour key.
                text(cr, 110, 90,
                     std::to_string(seeds.size()) +
                         " seeds: grey each seed, blue the envelope (min and max), orange the mean",
                     12, 0, 0.5);
                return CAIRO_STATUS_SUCCESS;
            },
            files, error);
    });
}

namespace {

// The diffusion index's colours: -12 (regular) dark to -2 (chaotic) bright.
constexpr double diffusionlow = -12, diffusionhigh = -2;
// For rows that were lost or have no finite value.
const rgb nocolour = {0.7, 0.7, 0.7};

rgb diffusioncolour(double d) {
    if (!std::isfinite(d)) return nocolour;
    // Maps -12 to 0 and -2 to 1; values beyond those are held at the ends by rampat. Example: -7
    // gives 0.5, the middle stop.
    return rampat((d - diffusionlow) / (diffusionhigh - diffusionlow));
}

// The part of the line a x + b y = c inside the frame's data box (Liang and Barsky's clipping of
// a long segment along it); false when it misses the box.
bool clipline(const frame& f, double a, double b, double c, double* xa, double* ya, double* xb, double* yb) {
    // A point on the line and its direction.
    const double norm2 = a * a + b * b;
    // (px, py) = c (a, b) / (a² + b²) is the line's point nearest the origin, since a px + b py =
    // c. (-b, a) runs along the line.
    const double px = a * c / norm2, py = b * c / norm2, dx = -b, dy = a;
    // Parameters limited to ±1e9 give a segment far longer than any tune-plane box.
    double t0 = -1e9, t1 = 1e9;
    // Liang–Barsky form: the point at t is inside the box when p[k] t ≤ q[k] for the four edges
    // left, right, bottom and top.
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {px - f.x0, f.x1 - px, py - f.y0, f.y1 - py};
    for (int k = 0; k < 4; ++k) {
        // Parallel to an edge: the line lies wholly outside when it is beyond that edge, otherwise
        // that edge sets no limit.
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        // Edges the line enters through raise t0; edges it leaves through lower t1.
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    // An empty interval misses the box; touching only a corner (t0 = t1) counts as a miss too.
    if (!(t0 < t1)) return false;
    *xa = px + t0 * dx;
    *ya = py + t0 * dy;
    *xb = px + t1 * dx;
    *yb = py + t1 * dy;
    return true;
}

// Resonance lines m nu1 + n nu2 = p of order |m| + |n| up to `order` across the frame (each
// family once: n > 0, or n = 0 and m > 0), lower orders darker and wider, each labelled "m,n"
// somewhere along it (spread, so that lines crossing the middle keep their labels apart).
void resonancelines(cairo_t* cr, const frame& f, int order) {
    cairo_save(cr);
    cairo_rectangle(cr, f.left, f.top, f.width, f.height);
    cairo_clip(cr);
    int drawn = 0;
    // Highest order first, so the darker, wider low-order lines are drawn over the rest.
    for (int k = order; k >= 1; --k)
        for (int m = -k; m <= k; ++m) {
            // n = k - |m| is never negative and makes |m| + |n| = k.
            const int n = k - std::abs(m);
            // m < 0 with n = 0 is the same family as -m, already drawn.
            if (n == 0 && m < 0) continue;
            double lo = 1e300, hi = -1e300;
            // A linear function takes its extremes at the box's corners. The integers p between lo
            // and hi are the lines that cross the box. Example: m = n = 1 over tunes 0.1–0.4 by
            // 0.2–0.45 spans 0.3–0.85, which holds no integer, so no line.
            for (double x : {f.x0, f.x1})
                for (double y : {f.y0, f.y1}) {
                    lo = std::min(lo, m * x + n * y);
                    hi = std::max(hi, m * x + n * y);
                }
            for (double p = std::ceil(lo); p <= hi; ++p) {
                double xa, ya, xb, yb;
                if (!clipline(f, m, n, p, &xa, &ya, &xb, &yb)) continue;
                // Grey from 0.2 at order 1 to 0.7 at the highest order. The max avoids dividing by
                // zero when order is 1. Example: order 3, k = 2 gives 0.45.
                const double shade = 0.2 + 0.5 * (k - 1) / std::max(1, order - 1);
                cairo_set_source_rgb(cr, shade, shade, shade);
                // Orders up to 3 are wider.
                cairo_set_line_width(cr, k <= 3 ? 1.5 : 0.8);
                cairo_move_to(cr, f.px(xa), f.py(ya));
                cairo_line_to(cr, f.px(xb), f.py(yb));
                cairo_stroke(cr);
                // Successive labels sit at 0.1 + 0.8 × frac(0.618 × count) along their lines: 0.1,
                // 0.594, 0.289 and so on, so they seldom meet.
                const double t = 0.1 + 0.8 * std::fmod(0.618034 * drawn++, 1.0);
                char label[40];
                std::snprintf(label, sizeof label, "%d,%d", m, n);
                // The label is centred on its point, in 9-point text.
                text(cr, f.px(xa + t * (xb - xa)), f.py(ya + t * (yb - ya)), label, 9, 0.5, 0.5);
            }
        }
    cairo_restore(cr);
}

bool fmaplotbody(const fmaresult& result, const normalbeam& beam, const fmainfo& info, plotfiles* files,
                 std::string* error) {
    const datable& table = result.table;
    const size_t rows = table.size();
    // Values are row-major, fmacolumns per row. The code reads columns 0 and 1 as the two tunes
    // and column 4 as the diffusion value.
    auto value = [&](size_t i, size_t k) { return result.values[i * fmacolumns + k]; };
    // Only surviving rows with both tunes finite appear in the tune panels.
    auto hastunes = [&](size_t i) {
        return table.lost[i] == survived && std::isfinite(value(i, 0)) && std::isfinite(value(i, 1));
    };
    // The detuning panel shows the orbits the fit took, and its axes span them.
    std::vector<uint8_t> fitted(rows, 0);
    // Flags the rows the detuning fit used.
    for (size_t i : result.fitrows) fitted[i] = 1;
    // Panel ranges.
    valuerange t1, t2, xr, yr, jr, tr, ar;
    int64_t skipped = 0;
    std::vector<double> sigmas(rows), action(rows);
    for (size_t i = 0; i < rows; ++i) {
        const particle& p = table.initial[i];
        double j[2];
        // The two actions are summed and scaled by 1e6, the µm rad of the detuning axis.
        actionsof(beam, p, j);
        action[i] = (j[0] + j[1]) * 1e6;
        sigmas[i] = sigmaamplitude(beam, p);
        // Only the initial-plane panel's range leaves rows out, and only those rows are counted as
        // skipped.
        if (std::fabs(p.x * 1000) <= plotlimit && std::fabs(p.y * 1000) <= plotlimit) {
            xr.include(p.x * 1000);
            yr.include(p.y * 1000);
        } else {
            ++skipped;
        }
        if (!hastunes(i)) continue;
        // Amplitudes of all rows with tunes set the footprint colour scale.
        ar.include(sigmas[i]);
        // The detuning panel's ranges come from fitted rows only.
        if (!fitted[i] || std::fabs(action[i]) > plotlimit) continue;
        jr.include(action[i]);
        tr.include(value(i, 0));
        tr.include(value(i, 1));
    }
    // The tune plane spans the central 96 % of each tune: a chaotic orbit's may lie anywhere.
    for (int k = 0; k < 2; ++k) {
        std::vector<double> measured;
        for (size_t i = 0; i < rows; ++i)
            if (hastunes(i) && std::fabs(value(i, k)) <= plotlimit) measured.push_back(value(i, k));
        std::sort(measured.begin(), measured.end());
        // Sorted tunes with 2 % dropped at each end: 1000 tunes use indices 20 and 979. Under 50
        // tunes size/50 is 0, so the full extremes are kept.
        if (!measured.empty()) {
            (k ? t2 : t1).include(measured[measured.size() / 50]);
            (k ? t2 : t1).include(measured[measured.size() - 1 - measured.size() / 50]);
        }
        (k ? t2 : t1).include(beam.form.foldedtune[k]);
        // With no fitted rows, the empty detuning panel is centred on the eigentunes.
        if (!jr.any) tr.include(beam.form.foldedtune[k]);  // an empty panel about the eigentunes
    }
    // Fallbacks give each panel a range when no row filled it.
    if (!xr.any) xr.include(0), yr.include(0);
    if (!jr.any) jr.include(0);
    if (!ar.any) ar.include(0);
    // Amplitude and action axes always start from 0.
    ar.include(0);
    jr.include(0);
    // A tune span under 1e-6 widens to ±1; actions use 1e-12 µm rad.
    const axisrange a1 = fitaxis(t1.lo, t1.hi, 1e-6, 0.08), a2 = fitaxis(t2.lo, t2.hi, 1e-6, 0.08),
                    ax = fitaxis(xr.lo, xr.hi, 1e-9, 0.05), ay = fitaxis(yr.lo, yr.hi, 1e-9, 0.05),
                    aj = fitaxis(jr.lo, jr.hi, 1e-12, 0.05), at = fitaxis(tr.lo, tr.hi, 1e-6, 0.1);
    // Tune plane, initial plane, footprint and detuning fill the 2 × 2 grid. The two tune panels
    // share axes.
    const frame tunes{80, 70, 330, 240, a1.lo, a1.hi, a2.lo, a2.hi};
    const frame plane{540, 70, 330, 240, ax.lo, ax.hi, ay.lo, ay.hi};
    const frame footprint{80, 400, 330, 230, a1.lo, a1.hi, a2.lo, a2.hi};
    const frame detune{540, 400, 330, 230, aj.lo, aj.hi, at.lo, at.hi};
    // All four panels draw through layers once rows pass the point limit.
    const bool layered = rows > layeredpoints;
    // The largest amplitude maps to the bright end of the footprint colours; 1 when none is
    // positive.
    const double amplitudetop = ar.hi > 0 ? ar.hi : 1;
    const rgb blue = {0.12, 0.35, 0.75}, orange = {0.9, 0.45, 0.05};
    return drawboth(
        "frequency map",
        [&](cairo_t* cr) {
            background(cr);
            // Drawn first so the points lie over the resonance lines.
            resonancelines(cr, tunes, info.resonanceorder);
            // Each layer's status is checked in turn, and the first failure ends the drawing.
            cairo_status_t status = pointlayer(cr, tunes, layered, [&](cairo_t* c) {
                for (size_t i = 0; i < rows; ++i) {
                    // Points outside the trimmed tune range are not drawn.
                    if (!hastunes(i) || !tunes.inside(value(i, 0), value(i, 1))) continue;
                    const rgb col = diffusioncolour(value(i, 4));
                    cairo_set_source_rgb(c, col.r, col.g, col.b);
                    dot(c, tunes.px(value(i, 0)), tunes.py(value(i, 1)), 1.6);
                    cairo_fill(c);
                }
            });
            if (status != CAIRO_STATUS_SUCCESS) return status;
            status = pointlayer(cr, plane, layered, [&](cairo_t* c) {
                for (size_t i = 0; i < rows; ++i) {
                    const particle& p = table.initial[i];
                    if (!plane.inside(p.x * 1000, p.y * 1000)) continue;
                    // Lost rows show grey in the initial plane.
                    const rgb col = table.lost[i] == survived ? diffusioncolour(value(i, 4)) : nocolour;
                    cairo_set_source_rgb(c, col.r, col.g, col.b);
                    dot(c, plane.px(p.x * 1000), plane.py(p.y * 1000), 1.8);
                    cairo_fill(c);
                }
            });
            if (status != CAIRO_STATUS_SUCCESS) return status;
            status = pointlayer(cr, footprint, layered, [&](cairo_t* c) {
                for (size_t i = 0; i < rows; ++i) {
                    if (!hastunes(i) || !footprint.inside(value(i, 0), value(i, 1))) continue;
                    // Colour by amplitude over the largest one; a non-finite amplitude is grey.
                    const rgb col = std::isfinite(sigmas[i]) ? rampat(sigmas[i] / amplitudetop) : nocolour;
                    cairo_set_source_rgb(c, col.r, col.g, col.b);
                    dot(c, footprint.px(value(i, 0)), footprint.py(value(i, 1)), 1.6);
                    cairo_fill(c);
                }
            });
            if (status != CAIRO_STATUS_SUCCESS) return status;
            status = pointlayer(cr, detune, layered, [&](cairo_t* c) {
                // Two passes, one per tune, each filled as a single path in its one colour.
                for (int k = 0; k < 2; ++k) {
                    const rgb col = k ? orange : blue;
                    cairo_set_source_rgb(c, col.r, col.g, col.b);
                    for (size_t i = 0; i < rows; ++i) {
                        // Only fitted rows, with action on x and the tune on y.
                        if (!fitted[i] || !detune.inside(action[i], value(i, k))) continue;
                        dot(c, detune.px(action[i]), detune.py(value(i, k)), 1.6);
                    }
                    cairo_fill(c);
                }
            });
            if (status != CAIRO_STATUS_SUCCESS) return status;
            // Axes after all layers, so frames and labels lie on top.
            axes(cr, tunes, "tune 1 (first N cells)", "tune 2", 6, 5);
            axes(cr, plane, "initial x (mm)", "initial y (mm)", 6, 5);
            axes(cr, footprint, "tune 1", "tune 2", 6, 5);
            axes(cr, detune, "action J\u2081 + J\u2082 (\u00b5m rad), the orbits fitted", "tune", 6, 5);
            cairo_set_source_rgb(cr, 0, 0, 0);
            char line[240];
            // The title gives the cells as twice half of info.cells.
            std::snprintf(line, sizeof line, "Frequency map of %s at %g MeV: 2 \u00d7 %lld cells, %s math",
                          info.lattice.c_str(), info.energy, static_cast<long long>(info.cells / 2),
                          info.math.c_str());
            text(cr, plotwidth / 2.0, 26, line, 16, 0.5, 0, true);
            // The diffusion colours, a bar across the top of the two upper panels' gap.
            const double barleft = 300, bartop = 38, barwidth = 300;
            for (int k = 0; k < static_cast<int>(barwidth); ++k) {
                const rgb c = rampat((k + 0.5) / barwidth);
                cairo_set_source_rgb(cr, c.r, c.g, c.b);
                cairo_rectangle(cr, barleft + k, bartop, 1, 10);
                cairo_fill(cr);
            }
            cairo_set_source_rgb(cr, 0, 0, 0);
            std::snprintf(line, sizeof line, "diffusion log\u2081\u2080|\u0394\u03bd|: %g", diffusionlow);
            text(cr, barleft - 6, bartop + 5, line, 11, 1, 0.5);
            std::snprintf(line, sizeof line, "%g (grey: lost, or no tunes)", diffusionhigh);
            text(cr, barleft + barwidth + 6, bartop + 5, line, 11, 0, 0.5);
            std::snprintf(line, sizeof line, "resonances m\u03bd\u2081 + n\u03bd\u2082 = p up to order %d",
                          info.resonanceorder);
            text(cr, tunes.left, tunes.top - 6, line, 11, 0, 0);
            std::snprintf(line, sizeof line, "tune footprint, colour: amplitude 0 to %.3g \u03c3",
                          amplitudetop);
            text(cr, footprint.left, footprint.top - 6, line, 11, 0, 0);
            // The fitted tune slopes when the fit succeeded, otherwise the fit's own note.
            if (result.fitted) {
                const detuning& f = result.fit;
                std::snprintf(line, sizeof line,
                              "\u2202\u03bd\u2081/\u2202J: %.4g, %.4g  \u2202\u03bd\u2082/\u2202J: %.4g, "
                              "%.4g (1/m rad)",
                              f.slope[0][0], f.slope[0][1], f.slope[1][0], f.slope[1][1]);
            } else {
                std::snprintf(line, sizeof line, "%s", result.fitnote.c_str());
            }
            text(cr, detune.left, detune.top - 6, line, 10, 0, 0);
            auto legend = [&](double x, double y, rgb c, const char* label) {
                cairo_set_source_rgb(cr, c.r, c.g, c.b);
                cairo_rectangle(cr, x, y - 4, 14, 8);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                text(cr, x + 18, y, label, 11, 0, 0.5);
            };
            // Legend inside the detuning panel's top-left corner.
            legend(detune.left + 10, detune.top + 14, blue, "tune 1");
            legend(detune.left + 10, detune.top + 30, orange, "tune 2");
            // Only rows whose initial x or y could not be placed are counted.
            skippednote(cr, skipped, 20, plotheight - 8);
            return CAIRO_STATUS_SUCCESS;
        },
        files, error);
}

}  // namespace

bool fmaplot(const fmaresult& result, const normalbeam& beam, const fmainfo& info, plotfiles* files,
             std::string* error) {
    // Guarded like the other pictures.
    return guarded("frequency map", files, error,
                   [&] { return fmaplotbody(result, beam, info, files, error); });
}

namespace {

bool longtermplotbody(const longtermda& result, const survivalinfo& info, plotfiles* files,
                      std::string* error) {
    valuerange dr;
    // DA values in mm set the y range.
    for (double d : result.da) dr.include(d * 1000);
    const bool fitted = result.fitted;
    // The log axis runs to 10^7 cells, past the extrapolation points.
    const double lastcells = 1e7;
    if (fitted) {
        // The extrapolated 95 % intervals and D infinity join the range, so their bars and line
        // are in view.
        for (const fitvalue& v : result.fit.extrapolated)
            for (double d : {v.low95, v.high95}) dr.include(d * 1000);
        dr.include(result.fit.dinf.value * 1000);
    }
    // With nothing to show, the axis is placed about 0.
    if (!dr.any) dr.include(0);
    const axisrange da = fitaxis(dr.lo, dr.hi, 1e-9, 0.08);
    // x is log10 of cells from 0.9 to 7.1, a tenth of a decade clear of 1 and of log10(1e7).
    const frame f{90, 70, 760, 540, 0.9, std::log10(lastcells) + 0.1, da.lo, da.hi};
    const rgb blue = {0.12, 0.35, 0.75}, orange = {0.9, 0.45, 0.05};
    return drawboth(
        "plot of the DA against cells",
        [&](cairo_t* cr) {
            background(cr);
            cairo_save(cr);
            cairo_rectangle(cr, f.left, f.top, f.width, f.height);
            cairo_clip(cr);
            // The fitted curve, its asymptote and the extrapolation bars are drawn only when there
            // is a fit.
            if (fitted) {
                cairo_set_source_rgb(cr, orange.r, orange.g, orange.b);
                cairo_set_line_width(cr, 2);
                for (int k = 0; k <= 300; ++k) {
                    // 301 samples, evenly spaced in log10 of cells from 1 (10 cells) to 7.
                    const double lg = 1 + k * (std::log10(lastcells) - 1) / 300;
                    // py clamps to ±1e5 pixels, so a curve that shoots off near small N is drawn
                    // within cairo's coordinate range.
                    const double y = f.py(result.fit.curve.at(std::pow(10.0, lg)) * 1000);
                    if (k == 0)
                        cairo_move_to(cr, f.px(lg), y);
                    else
                        cairo_line_to(cr, f.px(lg), y);
                }
                cairo_stroke(cr);
                // D infinity, dashed.
                const double dash[] = {6, 4};
                // 6 pixels on, 4 off; dashing is turned off again after this one line.
                cairo_set_dash(cr, dash, 2, 0);
                cairo_set_line_width(cr, 1);
                cairo_move_to(cr, f.left, f.py(result.fit.dinf.value * 1000));
                cairo_line_to(cr, f.left + f.width, f.py(result.fit.dinf.value * 1000));
                cairo_stroke(cr);
                cairo_set_dash(cr, nullptr, 0, 0);
                // At each of the three extrapolation points: a thin bar for 95 %, a thick one for
                // 68 %, and a dot at the value.
                for (int k = 0; k < 3; ++k) {
                    const fitvalue& v = result.fit.extrapolated[k];
                    const double x = f.px(std::log10(fitextrapolations[k]));
                    cairo_set_line_width(cr, 1.5);
                    cairo_move_to(cr, x, f.py(v.low95 * 1000));
                    cairo_line_to(cr, x, f.py(v.high95 * 1000));
                    cairo_stroke(cr);
                    cairo_set_line_width(cr, 6);
                    cairo_move_to(cr, x, f.py(v.low68 * 1000));
                    cairo_line_to(cr, x, f.py(v.high68 * 1000));
                    cairo_stroke(cr);
                    dot(cr, x, f.py(v.value * 1000), 4);
                    cairo_fill(cr);
                }
            }
            cairo_set_source_rgb(cr, blue.r, blue.g, blue.b);
            // Measured points come last, on top of the fit.
            for (size_t j = 0; j < result.cells.size(); ++j) {
                dot(cr, f.px(std::log10(result.cells[j])), f.py(result.da[j] * 1000), 3);
                cairo_fill(cr);
            }
            // Restored before the axes so their labels are not clipped.
            cairo_restore(cr);
            axes(cr, f, "log\u2081\u2080 cells", "dynamic aperture, mean over angles (mm)");
            cairo_set_source_rgb(cr, 0, 0, 0);
            char line[300];
            std::snprintf(line, sizeof line, "Dynamic aperture against cells at %g MeV, %s math", info.energy,
                          info.math.c_str());
            text(cr, plotwidth / 2.0, 30, line, 18, 0.5, 0, true);
            // The fitted parameters in mm with the cell count the fit started from, or the
            // result's note when there is no fit.
            if (fitted) {
                const dafit& fit = result.fit;
                std::snprintf(
                    line, sizeof line,
                    "D(N) = D\u221e + b / (log\u2081\u2080 N)^\u03ba: D\u221e = %.4g mm, b = %.4g mm, "
                    "\u03ba = %.3g (from %lld cells); bars: 68 %% and 95 %% (bootstrap over angles)",
                    fit.dinf.value * 1000, fit.b.value * 1000, fit.kappa.value,
                    static_cast<long long>(result.fitfrom));
            } else {
                std::snprintf(line, sizeof line, "%s", result.note.c_str());
            }
            text(cr, plotwidth / 2.0, 52, line, 12, 0.5, 0);
            return CAIRO_STATUS_SUCCESS;
        },
        files, error);
}

}  // namespace

// Guarded like the other pictures.
bool longtermplot(const longtermda& result, const survivalinfo& info, plotfiles* files, std::string* error) {
    return guarded("plot of the DA against cells", files, error,
                   [&] { return longtermplotbody(result, info, files, error); });
}
