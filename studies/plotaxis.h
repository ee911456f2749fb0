// Axes of the study pictures: data ranges made drawable and tick marks, bounded by construction
// whatever the data (tiny, huge, infinite or not a number).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Largest magnitude a picture shows: beyond it values are left out (and counted), so that every
// span, padding and pixel position stays finite.
constexpr double plotlimit = 1e150;

// Most tick marks an axis ever gets.
constexpr int maxticks = 16;

// The bounds of the values given, leaving out those not finite or beyond plotlimit.
struct valuerange {
    double lo = 0, hi = 0;
    bool any = false;     // some value was taken
    int64_t skipped = 0;  // values left out
    void include(double v);
};

// A drawable axis range from data bounds lo <= hi (finite, within plotlimit): a span of at most
// `least` becomes 1 either side; a span too narrow for its tick marks to differ in double
// precision is widened about its middle to a billionth of its magnitude (at least 1e-290); then
// `pad` (a fraction of
// the span) is added at both ends. The result has lo < hi, both finite.
struct axisrange {
    double lo, hi;
};
axisrange fitaxis(double lo, double hi, double least, double pad);

// Tick marks of an axis: positions, their labels and the offset the labels are counted from (0
// for plain labels; otherwise the axis title says "- OFFSET"). Labels plus the offset give the
// ticks to a thousandth of a step.
struct axisticks {
    std::vector<double> at;
    std::vector<std::string> labels;
    double offset = 0;
    std::string offsettext;  // the offset as printed, empty for none
};

// Steps of 1, 2 or 5 times a power of ten giving about `wanted` intervals from lo to hi, at most
// maxticks of them, fewer when their labels would crowd an axis `pixels` long (0: no limit): side
// by side (an x axis) each label needs its width and 8 pixels, stacked (a y axis) 16 pixels.
// Empty when the range cannot be divided so (lo < hi not finite, or narrower than its ticks'
// resolution in double precision; fitaxis never gives such a range).
axisticks maketicks(double lo, double hi, int wanted, double pixels, bool sidebyside);

// The width of a tick label in pixels at 12 points, an estimate good enough to space them.
double labelwidth(const std::string& label);
