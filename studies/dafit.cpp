// The DA(N) fit by variable projection over kappa, and its bootstrap over the angles.
#include "studies/dafit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tracking/counterrandom.h"
#include "tracking/vecmath.h"

namespace {

// Divides a vlog of N to give log10 N, in preparepoints and in dacurve::at, so that both compute
// the same u for the same N.
constexpr double ln10 = 0x1.26bb1bbb55516p+1;  // ln 10 rounded
// Consecutive grid points differ by the constant factor (fitkappahigh/fitkappalow)^(1/63), about
// 1.116 for 0.05 to 50.
constexpr int kappagrid = 64;                  // coarse points over log kappa before the golden search

// Everything of a set of points that does not depend on kappa: ln(log10 N) per point.
struct fitpoints {
    // One entry per point, in the same order as *da. fitatkappa turns each entry into u =
    // vexp(-kappa * loglog).
    std::vector<double> loglog;
    // Not owned. The bootstrap copies the struct and points this at a resample while keeping
    // loglog, so the pointee must outlive every fit made with it.
    const std::vector<double>* da;
};

struct linearfit {
    double dinf, b, residual;  // residual: sum of squares
};

// For one kappa: D = dinf + b u with u = (log10 N)^-kappa, by least squares about the means.
linearfit fitatkappa(const fitpoints& p, double kappa, std::vector<double>& u) {
    const std::vector<double>& d = *p.da;
    const size_t n = d.size();
    u.resize(n);
    double meanu = 0, meand = 0;
    for (size_t i = 0; i < n; ++i) {
        u[i] = vexp(-kappa * p.loglog[i]);
        meanu += u[i];
        meand += d[i];
    }
    meanu = meanu / n;
    meand = meand / n;
    double suu = 0, sud = 0;
    for (size_t i = 0; i < n; ++i) {
        suu += (u[i] - meanu) * (u[i] - meanu);
        sud += (u[i] - meanu) * (d[i] - meand);
    }
    linearfit f;
    // suu is 0 only when every u is equal. For example, at N = 10 every loglog is 0, so u = 1 for
    // every kappa. The slope is then 0 and dinf falls back to the mean of d.
    f.b = suu > 0 ? sud / suu : 0.0;
    f.dinf = meand - f.b * meanu;
    f.residual = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = d[i] - (f.dinf + f.b * u[i]);
        f.residual += r * r;
    }
    return f;
}

// Formats a value for error messages with six significant digits, so fitkappahigh prints as "50".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The fit with the points' kappa-free part precomputed.
bool fitprepared(const fitpoints& p, dacurve* curve, std::string* error) {
    std::vector<double> u;
    // The coarse grid is evenly spaced in log kappa, so small and large kappas are sampled alike
    // before the golden search narrows the best one.
    const double lo = vlog(fitkappalow), hi = vlog(fitkappahigh);
    const double step = (hi - lo) / (kappagrid - 1);
    int best = 0;
    double bestresidual = HUGE_VAL;
    for (int i = 0; i < kappagrid; ++i) {
        const double r = fitatkappa(p, vexp(lo + step * i), u).residual;
        if (r < bestresidual) {
            bestresidual = r;
            best = i;
        }
    }
    // Golden-section search over log kappa between the best grid point's neighbours.
    double a = lo + step * std::max(best - 1, 0), c = lo + step * std::min(best + 1, kappagrid - 1);
    constexpr double golden = 0.3819660112501051;  // (3 - sqrt 5)/2
    double x1 = a + golden * (c - a), x2 = c - golden * (c - a);
    double f1 = fitatkappa(p, vexp(x1), u).residual, f2 = fitatkappa(p, vexp(x2), u).residual;
    // Each pass keeps about 0.618 of the bracket and reuses one of the two residuals, so it costs
    // only one fitatkappa.
    while (c - a > 1e-9) {
        // The smaller residual at x1 means the minimum lies in [a, x2]. The old x1 then falls at
        // the new x2's golden position, so only a new x1 is computed.
        if (f1 <= f2) {
            c = x2;
            x2 = x1;
            f2 = f1;
            x1 = a + golden * (c - a);
            f1 = fitatkappa(p, vexp(x1), u).residual;
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = c - golden * (c - a);
            f2 = fitatkappa(p, vexp(x2), u).residual;
        }
    }
    const double kappa = vexp(f1 <= f2 ? x1 : x2);
    // Refits at the chosen kappa to get dinf, b and the residual, since the search loop kept
    // residuals only.
    const linearfit f = fitatkappa(p, kappa, u);
    // The negated test also rejects a b that is not a number.
    if (!(f.b > 0)) {
        *error = "the DA does not fall with the number of cells (b = " + number(f.b) +
                 "): the long-term fit needs a falling DA";
        return false;
    }
    // Tests the coarse grid index rather than the final kappa: a minimum in the first or last grid
    // cell means the range, not the data, bounded kappa.
    if (best == 0 || best == kappagrid - 1) {
        *error = "the data do not determine kappa: the best fit lies at kappa = " + number(kappa) +
                 ", the end of the range searched (" + number(fitkappalow) + " to " + number(fitkappahigh) +
                 ")";
        return false;
    }
    curve->dinf = f.dinf;
    curve->b = f.b;
    curve->kappa = kappa;
    // Divides by the number of points, not by the degrees of freedom.
    curve->rms = std::sqrt(f.residual / p.loglog.size());
    return true;
}

// ln(log10 N) for every point, after the checks that make it finite.
bool preparepoints(const std::vector<double>& cells, const std::vector<double>& da, fitpoints* p,
                   std::string* error) {
    if (cells.size() != da.size()) {
        *error = "the fit needs as many DA values as numbers of cells";
        return false;
    }
    // The model has three parameters (dinf, b, kappa), and the golden search needs a residual that
    // varies.
    if (cells.size() < 4) {
        *error = "the fit needs at least 4 points (numbers of cells), not " + std::to_string(cells.size());
        return false;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        // cells above 1 make log10 N positive, so the outer vlog in loglog is finite.
        if (!std::isfinite(cells[i]) || !(cells[i] > 1)) {
            *error = "the numbers of cells must be finite and above 1, not " + number(cells[i]);
            return false;
        }
        if (!std::isfinite(da[i])) {
            *error = "the DA after " + number(cells[i]) + " cells is not a finite number";
            return false;
        }
    }
    const auto [lowest, highest] = std::minmax_element(da.begin(), da.end());
    // The spread is judged relative to the values' size. For example, 1.0 and 1.0 + 1e-13 count as
    // flat, and the fit is refused before b could come out as a meaningless tiny slope.
    if (!(*highest - *lowest > 1e-12 * std::fmax(std::fabs(*lowest), std::fabs(*highest)))) {
        *error =
            "the DA does not fall with the number of cells (it is flat): the long-term fit needs a falling "
            "DA";
        return false;
    }
    std::vector<double> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    // Counts distinct numbers of cells after sorting. For example, {10, 10, 100, 100} has four
    // points but only 2 distinct values, and is refused.
    if (std::unique(sorted.begin(), sorted.end()) - sorted.begin() < 3) {
        *error = "the fit needs at least 3 different numbers of cells";
        return false;
    }
    p->loglog.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) p->loglog[i] = vlog(vlog(cells[i]) / ln10);
    // Keeps only a pointer, so p is valid only while the caller's da lives.
    p->da = &da;
    return true;
}

// The value at fraction q (0 ... 1) of sorted values, interpolated linearly between neighbours.
double percentile(const std::vector<double>& sorted, double q) {
    // For 400 sorted values and q = 0.025: position 9.975, below 9, t 0.975. The result lies
    // between sorted[9] and sorted[10]. The vector must not be empty; the bootstrap guarantees at
    // least fitbootstraps/2 values.
    const double position = q * (sorted.size() - 1);
    const size_t below = static_cast<size_t>(position);
    // Reached when q = 1, where position is the last index and there is no upper neighbour.
    if (below + 1 >= sorted.size()) return sorted.back();
    const double t = position - below;
    return sorted[below] + t * (sorted[below + 1] - sorted[below]);
}

// Takes the values by copy because it sorts them. v->value is left for the caller to set.
void intervals(std::vector<double> values, fitvalue* v) {
    std::sort(values.begin(), values.end());
    v->low68 = percentile(values, 0.15865525393145705);  // (1 - erf(1/sqrt 2)) / 2
    v->high68 = percentile(values, 0.84134474606854293);
    v->low95 = percentile(values, 0.025);
    v->high95 = percentile(values, 0.975);
}

// The DA over a set of angles (indices into aperture) after each number of cells.
std::vector<double> overangles(const std::vector<std::vector<double>>& aperture,
                               const std::vector<size_t>& angles, size_t points, daoverangles over) {
    // The bootstrap draws angles with replacement, so an index repeated in angles counts once per
    // draw in the mean. For the minimum, a repeat changes nothing.
    std::vector<double> d(points);
    for (size_t j = 0; j < points; ++j) {
        double v = over == daoverangles::mean ? 0.0 : HUGE_VAL;
        for (size_t a : angles)
            v = over == daoverangles::mean ? v + aperture[a][j] : std::fmin(v, aperture[a][j]);
        d[j] = over == daoverangles::mean ? v / angles.size() : v;
    }
    return d;
}

}  // namespace

// The same model as fitatkappa's u, so the curve evaluates the points exactly as they were fitted.
double dacurve::at(double cells) const { return dinf + b * vexp(-kappa * vlog(vlog(cells) / ln10)); }

bool fitda(const std::vector<double>& cells, const std::vector<double>& da, dacurve* curve,
           std::string* error) {
    fitpoints p;
    // Fits only when preparation succeeded. p.da points at the caller's da, which outlives this
    // call.
    return preparepoints(cells, da, &p, error) && fitprepared(p, curve, error);
}

bool fitdawithintervals(const std::vector<double>& cells, const std::vector<std::vector<double>>& aperture,
                        daoverangles over, dafit* fit, std::string* error) {
    const size_t angles = aperture.size(), points = cells.size();
    if (angles < 3) {
        *error = "the bootstrap over angles needs at least 3 angles, not " + std::to_string(angles);
        return false;
    }
    for (const std::vector<double>& row : aperture)
        if (row.size() != points) {
            *error = "every angle needs a DA for each number of cells";
            return false;
        }
    std::vector<size_t> all(angles);
    for (size_t a = 0; a < angles; ++a) all[a] = a;
    // The fit of all the angles comes first. Its failure ends the call, since the intervals would
    // have no central value.
    const std::vector<double> da = overangles(aperture, all, points, over);
    fitpoints p;
    dafit result;
    if (!preparepoints(cells, da, &p, error) || !fitprepared(p, &result.curve, error)) return false;
    // extrapolated[e] collects D at fitextrapolations[e], one value per successful resample.
    std::vector<double> dinfs, bs, kappas, extrapolated[3];
    // Reused across resamples: every slot is overwritten on each one.
    std::vector<size_t> drawn(angles);
    for (int r = 0; r < fitbootstraps; ++r) {
        // Resample r draws its angles from the key (seed, r, draw pair): two angles per draw.
        for (size_t i = 0; i < angles; i += 2) {
            double u1, u2;
            uniformpair({fitbootstrapseed, static_cast<uint32_t>(r), static_cast<uint32_t>(i / 2), 0}, 0, &u1,
                        &u2);
            // Scales a uniform draw to an angle index. For example, 5 angles and u1 = 0.73 give
            // index 3. The min guards a draw that would reach the count. With an odd number of
            // angles, the last pair's u2 goes unused.
            drawn[i] = std::min(static_cast<size_t>(u1 * angles), angles - 1);
            if (i + 1 < angles) drawn[i + 1] = std::min(static_cast<size_t>(u2 * angles), angles - 1);
        }
        const std::vector<double> resampled = overangles(aperture, drawn, points, over);
        fitpoints q = p;
        q.da = &resampled;
        dacurve c;
        std::string ignored;
        // A resample whose fit fails is left out, and its error text is dropped. resamples records
        // how many remain.
        if (!fitprepared(q, &c, &ignored)) continue;
        dinfs.push_back(c.dinf);
        bs.push_back(c.b);
        kappas.push_back(c.kappa);
        for (int e = 0; e < 3; ++e) extrapolated[e].push_back(c.at(fitextrapolations[e]));
    }
    result.resamples = static_cast<int>(dinfs.size());
    // With 400 resamples, 199 successful fits are refused and 200 are accepted.
    if (result.resamples < fitbootstraps / 2) {
        *error = "only " + std::to_string(result.resamples) + " of " + std::to_string(fitbootstraps) +
                 " bootstrap resamples of the angles could be fitted: the intervals would mean little";
        return false;
    }
    // Central values come from the fit of all the angles. The resamples supply only the interval
    // bounds.
    result.dinf.value = result.curve.dinf;
    result.b.value = result.curve.b;
    result.kappa.value = result.curve.kappa;
    intervals(dinfs, &result.dinf);
    intervals(bs, &result.b);
    intervals(kappas, &result.kappa);
    for (int e = 0; e < 3; ++e) {
        result.extrapolated[e].value = result.curve.at(fitextrapolations[e]);
        intervals(extrapolated[e], &result.extrapolated[e]);
    }
    *fit = result;
    return true;
}

// For j = 10, 11, ... this gives 10, 13, 16, 20, 25, 32, 40, 50, 63, 79, 100, and so on.
std::vector<int64_t> logspacedcells(int64_t most) {
    std::vector<int64_t> cells;
    for (int j = 10;; ++j) {
        // 10^(j/10), rounded to the nearest integer (never near a half for these j).
        const int64_t n = static_cast<int64_t>(std::floor(vexp(j * (ln10 / 10)) + 0.5));
        if (n > most) break;
        cells.push_back(n);
    }
    // For example, most = 150 ends ..., 126 and then appends 150. A most from 1 to 9 yields just
    // {most}. A most below 1 yields an empty list.
    if (most >= 1 && (cells.empty() || cells.back() != most)) cells.push_back(most);
    return cells;
}
