// Tests of the study pictures: axes for any data, pictures whole or refused, marks that don't
// mislead, SVG text that converters draw, the beam's picture.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "studies/fmascan.h"
#include "studies/plotaxis.h"
#include "studies/plots.h"
#include "tests/support/sanitizer.h"
#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"
#include "tests/support/testpython.h"

namespace {

const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");

// A decoded picture, top row first, 0xRRGGBB per pixel.
struct picture {
    int width = 0, height = 0;
    std::vector<unsigned> rgb;
    unsigned at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
    // Pixels in [x0, x1) x [y0, y1) darker than mid-grey (text, lines).
    int dark(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                unsigned c = at(x, y);
                n += (c >> 16) + (c >> 8 & 255) + (c & 255) < 3 * 128;
            }
        return n;
    }
    // Pixels within 40 of a colour in every channel.
    int near(int x0, int y0, int x1, int y1, unsigned colour) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                unsigned c = at(x, y);
                bool close = true;
                for (int shift : {16, 8, 0})
                    close = close && std::abs(static_cast<int>(c >> shift & 255) -
                                              static_cast<int>(colour >> shift & 255)) <= 40;
                n += close;
            }
        return n;
    }
};

// The PNG bytes decoded by PIL (an independent reader), or false without it.
bool decode(const testtempdir& dir, const std::string& png, picture* p) {
    writebytes(dir.path / "picture.png", std::vector<uint8_t>(png.begin(), png.end()));
    std::string mode;
    return pilreadrgb(dir.file("picture.png"), p->width, p->height, mode, p->rgb);
}

// A polar grid about the axis, each row lost at the cell `lostat(amplitude, angle)` gives.
datable gridtable(const std::vector<double>& angles, int amplitudes, double maxamplitude,
                  int64_t (*lostat)(double amplitude, double angle)) {
    datable table;
    const particle centre{0, 0, 0, 0, 800};
    for (double angle : angles)
        for (int k = 1; k <= amplitudes; ++k) {
            double a = maxamplitude * k / amplitudes;
            table.add(gridpoint(centre, a, angle), a, angle);
            table.lost.back() = lostat(a, angle);
        }
    return table;
}

survivalinfo infofor(int64_t cells) {
    survivalinfo info;
    info.cells = cells;
    info.math = "exact";
    return info;
}

// Every tick list: bounded, increasing, inside the range, labels distinct; each label, with the
// offset the title names, reads back as its tick to a thousandth of a step.
void expectreadableticks(const axisticks& t, double lo, double hi, const std::string& what) {
    ASSERT_GE(t.at.size(), 2u) << what;
    ASSERT_LE(t.at.size(), static_cast<size_t>(maxticks)) << what;
    ASSERT_EQ(t.labels.size(), t.at.size()) << what;
    const double step = t.at[1] - t.at[0];
    for (size_t i = 0; i < t.at.size(); ++i) {
        EXPECT_GE(t.at[i], lo - step * 1e-6) << what;
        EXPECT_LE(t.at[i], hi + step * 1e-6) << what;
        if (i > 0) {
            EXPECT_NE(t.labels[i], t.labels[i - 1]) << what;
        }
        double shown = std::strtod(t.labels[i].c_str(), nullptr);
        double offset = t.offsettext.empty() ? 0 : std::strtod(t.offsettext.c_str(), nullptr);
        EXPECT_NEAR(shown, t.at[i] - offset, step * 1e-3) << what << ": label " << t.labels[i];
    }
}

TEST(PlotAxes, AnyDataGivesADrawableRangeWithReadableTicks) {
    struct rangecase {
        const char* what;
        std::vector<double> values;
    };
    const double energy2ulps = std::nextafter(std::nextafter(800.0, 1e9), 1e9);
    for (const rangecase& c :
         std::vector<rangecase>{{"a few ulps wide", {800, energy2ulps}},
                                {"two particles at 1e9 m (mm)", {1e12, 1e12}},
                                {"one at 1e9 m, one on the axis", {0, 1e12}},
                                {"the largest drawn", {-1e150, 1e150}},
                                {"one value", {42}},
                                {"none", {}},
                                {"tiny about zero", {1e-300, 2e-300}},
                                {"infinite and not a number with data", {inf, -inf, nan, 3, 7}},
                                {"beyond the limit only", {1e200, -inf}},
                                {"a half plane", {0, 150}}}) {
        valuerange r;
        for (double v : c.values) r.include(v);
        const axisrange a = fitaxis(r.lo, r.hi, 1e-9, 0.05);
        ASSERT_TRUE(std::isfinite(a.lo) && std::isfinite(a.hi) && a.lo < a.hi) << c.what;
        for (double v : c.values)
            if (std::fabs(v) <= plotlimit) {
                EXPECT_TRUE(v >= a.lo && v <= a.hi) << c.what << ": " << v;
            }
        for (bool sidebyside : {true, false})
            expectreadableticks(maketicks(a.lo, a.hi, 8, 640, sidebyside), a.lo, a.hi, c.what);
    }
    // What values were left out is counted, for the picture's note.
    valuerange r;
    for (double v : {1.0, inf, nan, -1e151, 2.0}) r.include(v);
    EXPECT_EQ(r.skipped, 3);
    EXPECT_EQ(r.lo, 1.0);
    EXPECT_EQ(r.hi, 2.0);
    // Ranges the tick code cannot divide give no ticks rather than a loop.
    for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{
             {800, std::nextafter(800.0, 1e9)}, {-1e308, 1e308}, {nan, 1}, {1, -1}, {0, 5e-324}})
        EXPECT_LE(maketicks(lo, hi, 8, 0, true).at.size(), static_cast<size_t>(maxticks)) << lo << " " << hi;
}

TEST(PlotAxes, LabelsThatWouldCrowdAnAxisThinOut) {
    // Long labels on a short axis: fewer, wider steps, each label with room to stand.
    const axisticks t = maketicks(123456.7, 123456.9, 8, 120, true);
    expectreadableticks(t, 123456.7, 123456.9, "crowded");
    const double gap = (t.at[1] - t.at[0]) / 0.2 * 120;
    for (const std::string& l : t.labels) EXPECT_GE(gap, labelwidth(l) + 8) << l;
}

TEST(Plots, DegenerateDataGivesWholePictures) {
    // Each of these once spun forever in the tick loop or drew at coordinates cairo wraps.
    testtempdir dir;
    const double energy2ulps = std::nextafter(std::nextafter(800.0, 1e9), 1e9);
    std::vector<opticsrow> rows(2);
    rows[0].energy = 800, rows[1].energy = energy2ulps;
    for (opticsrow& r : rows) r.found = r.stable = true, r.tune1 = 0.13, r.tune2 = 0.17;
    plotfiles files;
    std::string error;
    ASSERT_TRUE(opticsplot(rows, "exact", "FODO", &files, &error)) << error;
    EXPECT_NE(files.svg.find("</svg>"), std::string::npos);

    for (const std::vector<particle>& beam : std::vector<std::vector<particle>>{
             {{1e9, 0, 1e9, 0, 800}, {1e9, 0, 1e9, 0, 800}},
             {{1e9, 0, 0, 0, 800}, {0, 0, 1e-9, 0, 800}},
             {{inf, nan, 0.01, 0, 800}, {0.02, 0, nan, 1e300, 800}, {0.01, 0.001, 0.01, 0, 800}}}) {
        datable table;
        for (const particle& p : beam) {
            table.addabout(p, particle{});
            table.lost.back() = 3;
        }
        ASSERT_TRUE(survivalmap(table, infofor(10), &files, &error)) << error;
        ASSERT_TRUE(beamsurvivalmap(table, infofor(10), &files, &error)) << error;
        picture p;
        if (decode(dir, files.png, &p)) {
            EXPECT_EQ(p.width, plotwidth);
        }
    }
}

// Each picture function, for the failure tests.
struct picturecase {
    const char* name;
    bool (*make)(plotfiles*, std::string*);
};
const picturecase picturecases[] = {
    {"survival map",
     [](plotfiles* f, std::string* e) {
         datable t = gridtable({-90, 0, 90}, 20, 0.1,
                               [](double a, double) -> int64_t { return a > 0.05 ? 7 : survived; });
         return survivalmap(t, infofor(100), f, e);
     }},
    {"beam survival picture",
     [](plotfiles* f, std::string* e) {
         datable t = gridtable({10, 100, 200}, 20, 0.1,
                               [](double a, double) -> int64_t { return a > 0.05 ? 7 : survived; });
         return beamsurvivalmap(t, infofor(100), f, e);
     }},
    {"optics plot",
     [](plotfiles* f, std::string* e) {
         std::vector<opticsrow> rows(5);
         for (size_t i = 0; i < rows.size(); ++i) {
             rows[i].energy = 400 + 100.0 * i;
             rows[i].found = rows[i].stable = true;
             rows[i].tune1 = 0.13, rows[i].tune2 = 0.17, rows[i].orbit.y = 0.01 * i;
         }
         return opticsplot(rows, "exact", "FODO", f, e);
     }},
};

TEST(Plots, AStreamThatFailsGivesAnErrorAndNoPicture) {
    // The output stream refuses bytes past a limit, as a full memory would: at the start, within
    // the PNG, within the SVG and at its very end. No bytes come back, and one line says why.
    for (const picturecase& c : picturecases) {
        plotfiles whole;
        std::string error;
        ASSERT_TRUE(c.make(&whole, &error)) << c.name << ": " << error;
        const size_t png = whole.png.size(), svg = whole.svg.size();
        struct limitcase {
            size_t limit;
            const char* format;
        };
        for (const limitcase& l : {limitcase{0, "PNG"}, limitcase{png / 2, "PNG"}, limitcase{png - 1, "PNG"},
                                   limitcase{svg / 2, "SVG"}, limitcase{svg - 1, "SVG"}}) {
            plotstreamlimit = l.limit;
            plotfiles files{"stale", "stale"};
            error.clear();
            const bool made = c.make(&files, &error);
            plotstreamlimit = std::numeric_limits<size_t>::max();
            EXPECT_FALSE(made) << c.name << " with a limit of " << l.limit;
            EXPECT_TRUE(files.png.empty() && files.svg.empty()) << c.name;
            EXPECT_NE(error.find(std::string("(") + l.format + ")"), std::string::npos) << error;
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        // Failures leave nothing behind that changes the next picture (an SVG's surface number
        // counts up, so only its length is compared).
        plotfiles again;
        ASSERT_TRUE(c.make(&again, &error)) << error;
        EXPECT_EQ(again.png, whole.png) << c.name;
        EXPECT_NEAR(static_cast<double>(again.svg.size()), static_cast<double>(whole.svg.size()), 4)
            << c.name;
    }
}

TEST(Plots, AMemoryLimitGivesAnErrorOrAWholePictureNeverAPart) {
    if (sanitized) GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
    // Pictures of 30000 rows (drawn through image layers); fontconfig and cairo's caches are
    // warmed up in this process, so that a child's new allocations are the picture's own. Each
    // child draws under a limit of its address space a little above what it uses.
    std::vector<double> angles;
    for (int k = 0; k < 30; ++k) angles.push_back(k * 12);
    const datable table =
        gridtable(angles, 1000, 0.1, [](double a, double) -> int64_t { return a > 0.05 ? 7 : survived; });
    plotfiles whole;
    std::string error;
    ASSERT_TRUE(picturecases[0].make(&whole, &error)) << error;
    int refused = 0, made = 0;
    for (size_t extra : {size_t{0}, size_t{1} << 20, size_t{4} << 20, size_t{16} << 20, size_t{256} << 20}) {
        for (auto draw : {survivalmap, beamsurvivalmap}) {
            const int result = runinchild([&] {
                const size_t pages = std::strtoull(readtext("/proc/self/statm").c_str(), nullptr, 10);
                const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + extra);
                const rlimit l{limit, limit};
                if (setrlimit(RLIMIT_AS, &l) != 0) return 4;
                plotfiles files;
                std::string why;
                if (draw(table, infofor(100), &files, &why)) {
                    const bool whole =
                        files.png.size() > 8 && files.svg.size() > 7 &&
                        files.png.compare(files.png.size() - 8, 8, "IEND\xae\x42\x60\x82") == 0 &&
                        files.svg.compare(files.svg.size() - 7, 7, "</svg>\n") == 0;
                    return whole ? 0 : 3;
                }
                const bool clear = files.png.empty() && files.svg.empty() && !why.empty() &&
                                   why.find('\n') == std::string::npos;
                return clear ? 1 : 3;
            });
            EXPECT_TRUE(result == 0 || result == 1)
                << (extra >> 20)
                << " MiB: 3 is a partial picture or an unclear refusal, negative a signal: " << result;
            refused += result == 1;
            made += result == 0;
        }
    }
    EXPECT_GT(refused, 0) << "no limit was tight enough to refuse a picture";
    EXPECT_GT(made, 0) << "no limit was wide enough to make a picture";
}

// The black strokes of width 2 in an SVG (the aperture line) and their straight segments.
int aperturesegments(const std::string& svg) {
    int segments = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
        const std::string element = svg.substr(at, svg.find("/>", at) - at);
        if (element.find("stroke-width:2;") == std::string::npos ||
            element.find("stroke:rgb(0%,0%,0%)") == std::string::npos)
            continue;
        for (size_t l = element.find(" L "); l != std::string::npos; l = element.find(" L ", l + 1))
            ++segments;
    }
    return segments;
}

TEST(Plots, AnAngleThatLostNothingIsMarkedInsteadOfCarryingTheApertureLine) {
    testtempdir dir;
    // Three angles; in the second case the middle one loses nothing up to the scan's edge.
    auto everywhere = [](double a, double) -> int64_t { return a > 0.05 ? 7 : survived; };
    auto notat45 = [](double a, double angle) -> int64_t { return a > 0.05 && angle != 45 ? 7 : survived; };
    plotfiles lost, unlost;
    std::string error;
    ASSERT_TRUE(survivalmap(gridtable({0, 45, 90}, 20, 0.1, everywhere), infofor(100), &lost, &error))
        << error;
    ASSERT_TRUE(survivalmap(gridtable({0, 45, 90}, 20, 0.1, notat45), infofor(100), &unlost, &error))
        << error;
    EXPECT_EQ(aperturesegments(lost.svg), 2);  // 0 to 45 to 90 degrees
    EXPECT_EQ(aperturesegments(unlost.svg), 0);
    // The key under the colour bar says so only when it happened.
    picture a, b;
    if (!decode(dir, lost.png, &a) || !decode(dir, unlost.png, &b))
        GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed; the key is not read";
    EXPECT_EQ(a.dark(755, 625, 900, 660), 0);
    EXPECT_GT(b.dark(755, 625, 900, 660), 60);
}

TEST(Plots, TheTitleNamesTheAcceleration) {
    testtempdir dir;
    datable table =
        gridtable({0, 90}, 10, 0.1, [](double a, double) -> int64_t { return a > 0.05 ? 7 : survived; });
    survivalinfo plain = infofor(100), accelerated = plain;
    accelerated.accelerate = true, accelerated.acceleratefrom = 0, accelerated.accelerateto = 99;
    for (auto make : {survivalmap, beamsurvivalmap}) {
        plotfiles without, with;
        std::string error;
        ASSERT_TRUE(make(table, plain, &without, &error)) << error;
        ASSERT_TRUE(make(table, accelerated, &with, &error)) << error;
        picture a, b;
        if (!decode(dir, without.png, &a) || !decode(dir, with.png, &b))
            GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed; the title is not read";
        // The line under the title.
        EXPECT_EQ(a.dark(150, 43, 750, 57), 0);
        EXPECT_GT(b.dark(150, 43, 750, 57), 100);
    }
}

TEST(Plots, AHalfPlaneScanFillsAHalfPlaneBox) {
    testtempdir dir;
    std::vector<double> angles;
    for (int k = -90; k <= 90; k += 10) angles.push_back(k);
    plotfiles files;
    std::string error;
    ASSERT_TRUE(survivalmap(
        gridtable(angles, 30, 0.15, [](double a, double) -> int64_t { return a > 0.1 ? 7 : survived; }),
        infofor(100), &files, &error))
        << error;
    picture p;
    if (!decode(dir, files.png, &p)) GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    // The box's sides are the columns left of the colour bar that are dark almost all the way down.
    std::vector<int> sides;
    for (int x = 0; x < 740; ++x)
        if (p.dark(x, 120, x + 1, 580) > 440) sides.push_back(x);
    ASSERT_GE(sides.size(), 2u);
    const int width = sides.back() - sides.front();
    // x from 0 to 150 mm against y from -150 to 150 mm, at the same scale: half as wide as tall.
    EXPECT_NEAR(width, 570 / 2, 20) << sides.front() << " to " << sides.back();
}

// A converter's rendering of an SVG, decoded, or false when it is not installed.
bool converted(const testtempdir& dir, const std::string& svg, const std::string& command, picture* p) {
    writebytes(dir.path / "in.svg", std::vector<uint8_t>(svg.begin(), svg.end()));
    std::filesystem::remove(dir.path / "out.png");
    if (runcommand(command + " 2>/dev/null") != 0) return false;
    std::string mode;
    return pilreadrgb(dir.file("out.png"), p->width, p->height, mode, p->rgb);
}

TEST(Plots, SvgTextIsDrawnByTheCommonConverters) {
    testtempdir dir;
    if (pilpython().empty()) GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    int tried = 0;
    for (const picturecase& c : picturecases) {
        plotfiles files;
        std::string error;
        ASSERT_TRUE(c.make(&files, &error)) << error;
        picture own;
        ASSERT_TRUE(decode(dir, files.png, &own));
        const int title = own.dark(100, 10, 800, 42);
        ASSERT_GT(title, 500) << c.name;
        // ImageMagick's own renderer and librsvg's: the title drawn as in our PNG, give or take
        // antialiasing, where blank paper would be nothing.
        for (const std::string& command :
             {"/usr/bin/convert msvg:" + dir.file("in.svg") + " " + dir.file("out.png"),
              "rsvg-convert -d 72 -p 72 -o " + dir.file("out.png") + " " + dir.file("in.svg")}) {
            picture p;
            if (!converted(dir, files.svg, command, &p)) continue;
            ++tried;
            ASSERT_EQ(p.width, plotwidth) << command;
            EXPECT_GT(p.dark(100, 10, 800, 42), title / 2) << c.name << ": " << command;
            EXPECT_LT(p.dark(100, 10, 800, 42), title * 2) << c.name << ": " << command;
        }
    }
    if (tried < 6)
        GTEST_SKIP() << "ImageMagick's SVG reader (imagemagick, libmagickcore-6.q16-6-extra) or rsvg-convert "
                        "(librsvg2-bin) is not installed; "
                     << tried << " of 6 renderings checked";
}

TEST(Plots, TheBeamPictureColoursEachPlaneBySurvival) {
    testtempdir dir;
    // Survivors near the core, particles lost in the first cell outside it, in all four coordinates.
    datable table;
    for (int k = 0; k < 40; ++k) {
        const double s = k % 2 ? 1 : 3, phase = k * 0.7;
        table.addabout({0.01 * s * std::cos(phase), 0.001 * s * std::sin(phase), 0.01 * s * std::sin(phase),
                        0.001 * s * std::cos(phase), 800},
                       particle{});
        table.lost.back() = k % 2 ? survived : 1;
    }
    plotfiles files;
    std::string error;
    ASSERT_TRUE(beamsurvivalmap(table, infofor(1000), &files, &error)) << error;
    picture p;
    if (!decode(dir, files.png, &p)) GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    const unsigned red = 0xD91A1A, firstcell = 0x440154;
    struct panel {
        int left, top;
    };
    for (const panel& q : {panel{90, 80}, panel{540, 80}, panel{90, 415}}) {
        EXPECT_GT(p.near(q.left, q.top, q.left + 330, q.top + 230, red), 20) << q.left << "," << q.top;
        EXPECT_GT(p.near(q.left, q.top, q.left + 330, q.top + 230, firstcell), 20) << q.left << "," << q.top;
    }
}

// The detuning fit takes the regular orbits near the eigentunes, the smaller half of their actions;
// its panel draws those and spans them: the orbits left out (far tunes, chaos, larger actions,
// losses) change nothing in it.
TEST(Plots, TheDetuningPanelDrawsOnlyTheOrbitsTheFitTook) {
    testtempdir dir;
    darequest request;
    normalbeam beam;
    std::string error;
    ASSERT_TRUE(requestbeam(request, &beam, &error)) << error;
    const double nan = std::nan("");
    fmaresult all;
    std::vector<size_t> expected;
    auto add = [&](double sigmas, int64_t lost, double tune1, double diffusion) {
        const double angle = all.table.size() % 2 ? 20 : 70;  // both modes' actions vary
        const particle p = normalgridpoint(beam, sigmas, angle);
        double j[2];
        actionsof(beam, p, j);
        all.table.add(p, sigmas, angle);
        all.table.lost.back() = lost;
        const double shift = -20 * (j[0] + j[1]);
        const double v[fmacolumns] = {tune1 + shift, beam.form.foldedtune[1] + shift, nan, nan, diffusion, 1,
                                      1e-15};
        all.values.insert(all.values.end(), v, v + fmacolumns);
    };
    for (int k = 1; k <= 8; ++k) {
        expected.push_back(all.table.size());
        add(0.1 * k, survived, beam.form.foldedtune[0], -9);  // the smaller half of the actions
    }
    for (int k = 1; k <= 8; ++k) add(2 + 0.1 * k, survived, beam.form.foldedtune[0], -9);
    add(0.35, survived, 0.3, -9);                      // a tune far from the mode's own
    add(0.45, survived, beam.form.foldedtune[0], -3);  // chaotic
    add(0.55, 12, nan, nan);                           // lost
    fitfmadetuning(beam, &all);
    ASSERT_EQ(all.fitrows, expected);
    ASSERT_TRUE(all.fitted) << all.fitnote;
    EXPECT_NEAR(all.fit.slope[0][0], -20, 1e-6);
    EXPECT_NEAR(all.fit.slope[1][1], -20, 1e-6);

    // The same map with the fitted rows alone.
    fmaresult fitted;
    fitted.fit = all.fit;
    fitted.fitted = true;
    for (size_t i : expected) {
        fitted.table.add(all.table.initial[i], all.table.amplitude[i], all.table.angle[i]);
        fitted.table.lost.back() = survived;
        fitted.values.insert(fitted.values.end(), all.values.begin() + i * fmacolumns,
                             all.values.begin() + (i + 1) * fmacolumns);
        fitted.fitrows.push_back(fitted.table.size() - 1);
    }
    fmainfo info;
    info.energy = 800;
    info.cells = 2048;
    info.math = "exact";
    info.lattice = "FODO";
    info.sigmas = true;
    plotfiles a, b;
    ASSERT_TRUE(fmaplot(all, beam, info, &a, &error)) << error;
    ASSERT_TRUE(fmaplot(fitted, beam, info, &b, &error)) << error;
    picture pa, pb;
    if (!decode(dir, a.png, &pa) || !decode(dir, b.png, &pb))
        GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    int differ = 0, drawn = 0;
    const unsigned blue = 0x1F59BF;
    for (int y = 380; y < plotheight; ++y)
        for (int x = 500; x < plotwidth; ++x) differ += pa.at(x, y) != pb.at(x, y);
    drawn = pa.near(540, 400, 870, 630, blue);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(drawn, 8);
}

}  // namespace
