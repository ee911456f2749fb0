// The pictures' axes: data values (any doubles: tiny spans, huge, infinite, not a number) made
// into a drawable range and its tick marks. Input: a byte of settings (ticks wanted, side by side,
// the axis' length), then doubles, 8 bytes each, little-endian: the first two are a raw range
// given to the tick code as it is, the rest data values, whose range is fitted and ticked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fuzz/fuzztarget.h"
#include "studies/plotaxis.h"

namespace {

// The invariants of any tick list: bounded, increasing, inside the range, one label per tick,
// labels short and distinct; an offset only when it is named.
void checkticks(const axisticks& t, double lo, double hi) {
    FUZZ_CHECK(t.at.size() <= static_cast<size_t>(maxticks));
    FUZZ_CHECK(t.labels.size() == t.at.size());
    const double slack = std::max((hi - lo) * 1e-6, std::max(std::fabs(lo), std::fabs(hi)) * 1e-15);
    for (size_t i = 0; i < t.at.size(); ++i) {
        FUZZ_CHECK(std::isfinite(t.at[i]));
        FUZZ_CHECK(t.at[i] >= lo - slack && t.at[i] <= hi + slack);
        FUZZ_CHECK(!t.labels[i].empty() && t.labels[i].size() <= 24);
        if (i > 0) FUZZ_CHECK(t.at[i] > t.at[i - 1] && t.labels[i] != t.labels[i - 1]);
    }
    if (t.offsettext.empty())
        FUZZ_CHECK(t.offset == 0);
    else
        FUZZ_CHECK(std::strtod(t.offsettext.c_str(), nullptr) == t.offset);
}

}  // namespace

VOXDA_FUZZ_TARGET(plotaxis) {
    const uint32_t settings = fuzztake(data, size, 2);
    const int wanted = static_cast<int>(settings % 12) - 1;  // -1 ... 10, clamped by the code
    const bool sidebyside = settings & 16;
    const double pixels = static_cast<double>(settings >> 5 & 1023);  // 0: no limit
    std::vector<double> values;
    while (size >= 8) {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(data[k]) << (8 * k);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        data += 8, size -= 8;
    }
    // A raw range: the tick code alone, bounded whatever it is given.
    if (values.size() >= 2) {
        const double lo = values[0], hi = values[1];
        axisticks raw = maketicks(lo, hi, wanted, pixels, sidebyside);
        if (!raw.at.empty()) checkticks(raw, lo, hi);
    }
    // Data values: the range around them is drawable and always gets ticks.
    valuerange range;
    int64_t outside = 0;
    for (double v : values) {
        range.include(v);
        outside += !(std::fabs(v) <= plotlimit);
    }
    FUZZ_CHECK(range.skipped == outside);
    FUZZ_CHECK(range.any == (static_cast<int64_t>(values.size()) > outside));
    const double least = values.empty() ? 1e-9 : std::fabs(values[0]) * 1e-300;
    const double pad = values.size() < 2 ? 0.05 : std::fmod(std::fabs(values[1]), 0.5);
    const axisrange a = fitaxis(range.lo, range.hi, least, pad);
    FUZZ_CHECK(std::isfinite(a.lo) && std::isfinite(a.hi) && a.lo < a.hi && std::isfinite(a.hi - a.lo));
    for (double v : values)
        if (std::fabs(v) <= plotlimit) FUZZ_CHECK(v >= a.lo && v <= a.hi);
    axisticks t = maketicks(a.lo, a.hi, wanted, pixels, sidebyside);
    FUZZ_CHECK(!t.at.empty());
    checkticks(t, a.lo, a.hi);
    return 0;
}
