// Axes of the study pictures: data ranges made drawable and tick marks, bounded by construction.
#include "studies/plotaxis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A tick step of 1, 2 or 5 times a power of ten giving about `wanted` intervals.
double tickstep(double span, int wanted) {
    double raw = span / wanted;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double f = raw / power;
    return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

// A tick value as printed: six significant digits, rounding noise about zero shown as 0.
std::string number(double v, double step) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", std::fabs(v) < step * 1e-6 ? 0.0 : v);
    return buffer;
}

// The shortest text that reads back within `within` of v (the ticks' own rounding left out).
std::string shortnumber(double v, double within) {
    char buffer[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (std::fabs(std::strtod(buffer, nullptr) - v) <= within) break;
    }
    return buffer;
}

bool distinct(const std::vector<std::string>& labels) {
    for (size_t i = 1; i < labels.size(); ++i)
        if (labels[i] == labels[i - 1]) return false;
    return true;
}

}  // namespace

void valuerange::include(double v) {
    if (!(std::fabs(v) <= plotlimit)) {
        ++skipped;
        return;
    }
    if (!any) lo = hi = v;
    any = true;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

axisrange fitaxis(double lo, double hi, double least, double pad) {
    if (!(std::fabs(lo) <= plotlimit) || !(std::fabs(hi) <= plotlimit) || lo > hi) lo = hi = 0;
    if (!(hi - lo > least)) lo -= 1, hi += 1;
    // Tick steps are about a tenth of the span; a billionth of the magnitude keeps them far above
    // the values' rounding, so the ticks always advance and their labels differ (and 1e-290 keeps
    // the step a normal number).
    const double least_resolvable = std::max(std::max(std::fabs(lo), std::fabs(hi)) * 1e-9, 1e-290);
    if (hi - lo < least_resolvable) {
        double middle = lo / 2 + hi / 2;
        lo = middle - least_resolvable / 2;
        hi = middle + least_resolvable / 2;
    }
    const double margin = (hi - lo) * std::clamp(std::isnan(pad) ? 0.0 : pad, 0.0, 1.0);
    return {lo - margin, hi + margin};
}

axisticks maketicks(double lo, double hi, int wanted, double pixels, bool sidebyside) {
    if (!(lo < hi) || !std::isfinite(hi - lo)) return {};
    // Two intervals at least: a step is then below the span, so some tick falls inside.
    for (wanted = std::clamp(wanted, 2, maxticks / 2); wanted >= 2; --wanted) {
        const double step = tickstep(hi - lo, wanted);
        if (!(step > 0) || !std::isfinite(step)) return {};
        axisticks ticks;
        const double end = hi + step * 1e-9;
        double v = std::ceil(lo / step) * step;
        for (int i = 0; i < maxticks && v <= end; ++i, v += step) {
            if (!ticks.at.empty() && !(v > ticks.at.back())) return {};  // the step is lost in rounding
            ticks.at.push_back(v);
        }
        if (v <= end) continue;  // more than maxticks: fewer intervals
        for (double t : ticks.at) ticks.labels.push_back(number(t, step));
        if (!distinct(ticks.labels)) {
            // Labels count whole steps from the middle tick, which the axis title names to a
            // ten-thousandth of a step (its last digits, and the differences of the ticks, would
            // only show their rounding).
            const size_t middle = ticks.at.size() / 2;
            ticks.offsettext = shortnumber(ticks.at[middle], step * 1e-4);
            ticks.offset = std::strtod(ticks.offsettext.c_str(), nullptr);
            ticks.labels.clear();
            for (size_t i = 0; i < ticks.at.size(); ++i)
                ticks.labels.push_back(
                    number((static_cast<double>(i) - static_cast<double>(middle)) * step, step));
            if (!distinct(ticks.labels)) return {};
        }
        if (pixels > 0 && ticks.at.size() > 1) {
            double gap = step / (hi - lo) * pixels, need = 16;
            if (sidebyside)
                for (const std::string& l : ticks.labels) need = std::max(need, labelwidth(l) + 8);
            if (gap < need && wanted > 2) continue;
        }
        return ticks;
    }
    return {};
}

double labelwidth(const std::string& label) { return 7.6 * static_cast<double>(label.size()); }
