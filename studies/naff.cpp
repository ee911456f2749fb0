// NAFF: windowed coarse peak by FFT, Newton refinement of the peak, joint amplitudes, subtraction.
//
// The sums run over the centred index m = n - (N - 1)/2, in pairs of mirror samples +m and -m, which
// share one sincos; with the symmetric window the weights of the basis functions' overlaps are real.
#include "studies/naff.h"

#include <cmath>

#include "tracking/vecmath.h"

namespace {

constexpr double twopi = 0x1.921fb54442d18p+2;
constexpr double pi = 0x1.921fb54442d18p+1;
// The search stops when the windowed energy of what is left falls below this fraction of the signal's
// (a rest of 1e-13 in amplitude: rounding).
constexpr double restenergy = 1e-26;

// The window-weighted signal in pair form: for pair j with y+ = w z at +m_j and y- = w z at -m_j,
// p = y+ + y- and q = y+ - y- (real and imaginary parts), and the middle sample of an odd N.
struct pairsignal {
    const double *pr, *pi, *qr, *qi;
    double middlere, middleim;
};

pairsignal pairform(const naffplan& plan, const double* re, const double* im, std::vector<double>& store) {
    const int n = plan.samples, pairs = n / 2;
    store.resize(4 * static_cast<size_t>(pairs));
    double *pr = store.data(), *pim = pr + pairs, *qr = pim + pairs, *qi = qr + pairs;
    for (int j = 0; j < pairs; ++j) {
        const int upper = n - 1 - j, lower = j;
        const double w = plan.window[lower];  // the window is symmetric
        const double ur = w * re[upper], ui = w * im[upper], lr = w * re[lower], li = w * im[lower];
        pr[j] = ur + lr;
        pim[j] = ui + li;
        qr[j] = ur - lr;
        qi[j] = ui - li;
    }
    pairsignal s{pr, pim, qr, qi, 0, 0};
    if (n % 2 == 1) {
        const int middle = n / 2;
        s.middlere = plan.window[middle] * re[middle];
        s.middleim = plan.window[middle] * im[middle];
    }
    return s;
}

// S0 = sum y_n e^(-2 pi i nu m_n), and S1, S2 the same weighted by m and m^2.
struct spectrum {
    double s0re = 0, s0im = 0, s1re = 0, s1im = 0, s2re = 0, s2im = 0;
};

spectrum evaluate(const naffplan& plan, const pairsignal& s, double nu, naffwork& work, bool derivatives) {
    const size_t pairs = plan.offsets.size();
    work.phases.resize(pairs);
    work.cosines.resize(pairs);
    work.sines.resize(pairs);
    const double turn = twopi * nu;
    for (size_t j = 0; j < pairs; ++j) work.phases[j] = turn * plan.offsets[j];
    vecmathchosen().sincos(work.phases.data(), work.sines.data(), work.cosines.data(), pairs);
    // Four partial sums of each quantity (pair j into sum j mod 4), added at the end: the additions of
    // one sum wait for each other, those of different sums do not.
    double s0re[4] = {}, s0im[4] = {}, s1re[4] = {}, s1im[4] = {}, s2re[4] = {}, s2im[4] = {};
    for (size_t j = 0; j < pairs; ++j) {
        const size_t l = j & 3;
        const double c = work.cosines[j], sn = work.sines[j];
        // y+ e^(-i theta) + y- e^(i theta) and y+ e^(-i theta) - y- e^(i theta).
        const double a = c * s.pr[j] + sn * s.qi[j], b = c * s.pi[j] - sn * s.qr[j];
        s0re[l] += a;
        s0im[l] += b;
        if (derivatives) {
            const double m = plan.offsets[j], mm = m * m;
            const double cc = c * s.qr[j] + sn * s.pi[j], d = c * s.qi[j] - sn * s.pr[j];
            s1re[l] += m * cc;
            s1im[l] += m * d;
            s2re[l] += mm * a;
            s2im[l] += mm * b;
        }
    }
    const auto total = [](const double(&v)[4]) { return (v[0] + v[1]) + (v[2] + v[3]); };
    spectrum r;
    r.s0re = total(s0re) + s.middlere;
    r.s0im = total(s0im) + s.middleim;
    r.s1re = total(s1re);
    r.s1im = total(s1im);
    r.s2re = total(s2re);
    r.s2im = total(s2im);
    return r;
}

// The peak of |S0(nu)|^2 in [lo, hi], started at nu. With F = |S0|^2, F' = 4 pi Im(conj(S0) S1) and
// F'' = 8 pi^2 (|S1|^2 - Re(conj(S0) S2)): Newton steps on F' while F is concave and the step stays
// inside the bracket, which each evaluation narrows by the sign of F'; else bisection.
double refine(const naffplan& plan, const pairsignal& s, double nu, double lo, double hi, naffwork& work) {
    // After a Newton step this small the next would change nu by about 3 N step^2, below rounding.
    const double converged = 1e-7 / plan.samples;
    for (int iteration = 0; iteration < 60; ++iteration) {
        const spectrum r = evaluate(plan, s, nu, work, true);
        const double slope = r.s0re * r.s1im - r.s0im * r.s1re;  // F' / (4 pi)
        const double curve = (r.s1re * r.s1re + r.s1im * r.s1im) - (r.s0re * r.s2re + r.s0im * r.s2im);
        if (slope > 0)
            lo = nu;
        else if (slope < 0)
            hi = nu;
        else
            return nu;
        if (curve < 0) {
            const double step = -slope / (twopi * curve);
            if (std::fabs(step) < converged) return nu + step;
            if (nu + step > lo && nu + step < hi) {
                nu = nu + step;
                continue;
            }
        }
        nu = lo + 0.5 * (hi - lo);
        if (hi - lo < 1e-16) break;
    }
    return nu;
}

// Solves the real symmetric K x K system g x = b for complex b (columns re, im) by Gaussian elimination
// with partial pivoting; false when it is singular.
bool solve(std::vector<double> g, std::vector<double>& bre, std::vector<double>& bim) {
    const size_t k = bre.size();
    for (size_t col = 0; col < k; ++col) {
        size_t pivot = col;
        for (size_t row = col + 1; row < k; ++row)
            if (std::fabs(g[row * k + col]) > std::fabs(g[pivot * k + col])) pivot = row;
        if (!(std::fabs(g[pivot * k + col]) > 1e-12)) return false;
        if (pivot != col) {
            for (size_t c = 0; c < k; ++c) std::swap(g[col * k + c], g[pivot * k + c]);
            std::swap(bre[col], bre[pivot]);
            std::swap(bim[col], bim[pivot]);
        }
        for (size_t row = col + 1; row < k; ++row) {
            const double f = g[row * k + col] / g[col * k + col];
            for (size_t c = col; c < k; ++c) g[row * k + c] = g[row * k + c] - f * g[col * k + c];
            bre[row] = bre[row] - f * bre[col];
            bim[row] = bim[row] - f * bim[col];
        }
    }
    for (size_t row = k; row-- > 0;) {
        double sre = bre[row], sim = bim[row];
        for (size_t c = row + 1; c < k; ++c) {
            sre = sre - g[row * k + c] * bre[c];
            sim = sim - g[row * k + c] * bim[c];
        }
        bre[row] = sre / g[row * k + row];
        bim[row] = sim / g[row * k + row];
    }
    return true;
}

// The strongest bin of the windowed residual's FFT and the peak refined from it.
double strongestfrequency(const naffplan& plan, const double* re, const double* im, naffwork& work) {
    const int n = plan.samples, size = plan.fft.size;
    work.fftre.assign(size, 0.0);
    work.fftim.assign(size, 0.0);
    for (int i = 0; i < n; ++i) {
        work.fftre[i] = plan.window[i] * re[i];
        work.fftim[i] = plan.window[i] * im[i];
    }
    fft(plan.fft, work.fftre.data(), work.fftim.data());
    int best = 0;
    double bestpower = -1;
    for (int k = 0; k < size; ++k) {
        const double power = work.fftre[k] * work.fftre[k] + work.fftim[k] * work.fftim[k];
        if (power > bestpower) {
            bestpower = power;
            best = k;
        }
    }
    if (!(bestpower > 0)) return NAN;
    // A parabola through the magnitudes of the best bin and its neighbours gives the start.
    const auto magnitude = [&](int k) {
        k = (k + size) % size;
        return std::sqrt(work.fftre[k] * work.fftre[k] + work.fftim[k] * work.fftim[k]);
    };
    const double left = magnitude(best - 1), centre = magnitude(best), right = magnitude(best + 1);
    const double bend = left - 2 * centre + right;
    double shift = bend < 0 ? 0.5 * (left - right) / bend : 0.0;
    shift = std::fmax(-0.5, std::fmin(0.5, shift));
    const pairsignal s = pairform(plan, re, im, work.pairs);
    const double bin = 1.0 / size;
    const double nu = refine(plan, s, (best + shift) * bin, (best - 1) * bin, (best + 1) * bin, work);
    const double wrapped = nu - std::floor(nu);
    return wrapped < 1.0 ? wrapped : 0.0;
}

bool finite(const double* re, const double* im, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(re[i]) || !std::isfinite(im[i])) return false;
    return true;
}

}  // namespace

bool makenaffplan(int samples, int order, naffplan* plan, std::string* error) {
    if (samples < fewestnaffsamples || samples > (1 << 24)) {
        *error = "the frequency analysis needs from " + std::to_string(fewestnaffsamples) + " to " +
                 std::to_string(1 << 24) + " samples, not " + std::to_string(samples);
        return false;
    }
    if (order < 0 || order > largestnafforder) {
        *error = "the window order must be from 0 to " + std::to_string(largestnafforder) + ", not " +
                 std::to_string(order);
        return false;
    }
    naffplan p;
    p.samples = samples;
    p.order = order;
    p.window.assign(samples, 1.0);
    // The first half from the formula, the second its mirror image, so the window is exactly symmetric.
    for (int i = 0; i < (samples + 1) / 2; ++i) {
        const double t = static_cast<double>(2 * i + 1 - samples) / samples;
        const double base = 1.0 + vcos(pi * t);
        double w = 1.0;
        for (int k = 0; k < order; ++k) w = w * base;
        p.window[i] = w;
        p.window[samples - 1 - i] = w;
    }
    double sum = 0;
    for (double w : p.window) sum += w;
    for (double& w : p.window) w = w / sum;
    p.offsets.resize(samples / 2);
    for (int j = 0; j < samples / 2; ++j) p.offsets[j] = 0.5 * static_cast<double>(samples - 1 - 2 * j);
    p.fft = makefftplan(fftsizefor(samples));
    *plan = std::move(p);
    return true;
}

double nafffrequency(const naffplan& plan, const double* re, const double* im, naffwork* work) {
    if (!finite(re, im, plan.samples)) return NAN;
    return strongestfrequency(plan, re, im, *work);
}

std::vector<naffterm> naff(const naffplan& plan, const double* re, const double* im, int terms,
                           naffwork* work) {
    std::vector<naffterm> found;
    const int n = plan.samples;
    if (terms < 1 || !finite(re, im, n)) return found;
    naffwork& w = *work;
    w.residualre.assign(re, re + n);
    w.residualim.assign(im, im + n);
    std::vector<double> frequencies, bre, bim;
    std::vector<double> original;  // the signal in pair form, for the projections onto the terms
    const size_t pairs = plan.offsets.size();
    const auto energy = [&](const std::vector<double>& x, const std::vector<double>& y) {
        double e = 0;
        for (int i = 0; i < n; ++i) e += plan.window[i] * (x[i] * x[i] + y[i] * y[i]);
        return e;
    };
    const double signalenergy = energy(w.residualre, w.residualim);
    for (int t = 0; t < terms; ++t) {
        // A rest at the level of rounding holds no more terms.
        if (t > 0 && !(energy(w.residualre, w.residualim) > restenergy * signalenergy)) break;
        const double nu = strongestfrequency(plan, w.residualre.data(), w.residualim.data(), w);
        if (std::isnan(nu)) break;
        // A frequency within a bin of one found already cannot be told from it by this window.
        bool distinct = true;
        for (double f : frequencies) {
            const double d = std::fabs(nu - f);
            if (std::fmin(d, 1 - d) < 1.0 / n) distinct = false;
        }
        if (!distinct) break;
        frequencies.push_back(nu);
        // Amplitudes of all the terms so far, fitted together: G x = b with the basis functions'
        // overlaps G_jk = sum w cos(2 pi (nu_k - nu_j) m) and projections b_j = S0(nu_j) of the signal.
        const size_t k = frequencies.size();
        const pairsignal s = pairform(plan, re, im, original);
        const spectrum r = evaluate(plan, s, nu, w, false);
        bre.push_back(r.s0re);
        bim.push_back(r.s0im);
        const double middleweight = n % 2 == 1 ? plan.window[n / 2] : 0.0;
        double total = middleweight;
        for (size_t j = 0; j < pairs; ++j) total += 2 * plan.window[j];
        std::vector<double> g(k * k, total);
        w.phases.resize(pairs);
        w.cosines.resize(pairs);
        for (size_t a = 0; a < k; ++a)
            for (size_t b = a + 1; b < k; ++b) {
                const double turn = twopi * (frequencies[b] - frequencies[a]);
                for (size_t j = 0; j < pairs; ++j) w.phases[j] = turn * plan.offsets[j];
                vecmathchosen().cos(w.phases.data(), w.cosines.data(), pairs);
                double sum = middleweight;
                for (size_t j = 0; j < pairs; ++j) sum += 2 * plan.window[j] * w.cosines[j];
                g[a * k + b] = g[b * k + a] = sum;
            }
        std::vector<double> xre = bre, xim = bim;
        if (!solve(g, xre, xim)) {
            frequencies.pop_back();
            bre.pop_back();
            bim.pop_back();
            break;
        }
        found.assign(k, naffterm{});
        w.residualre.assign(re, re + n);
        w.residualim.assign(im, im + n);
        for (size_t a = 0; a < k; ++a) {
            // Subtract x_a e^(2 pi i nu_a m) from the signal; the amplitude at n = 0 is x_a e^(2 pi i nu_a
            // m_0).
            const double turn = twopi * frequencies[a];
            w.phases.resize(pairs);
            w.sines.resize(pairs);
            w.cosines.resize(pairs);
            for (size_t j = 0; j < pairs; ++j) w.phases[j] = turn * plan.offsets[j];
            vecmathchosen().sincos(w.phases.data(), w.sines.data(), w.cosines.data(), pairs);
            for (size_t j = 0; j < pairs; ++j) {
                const double c = w.cosines[j], sn = w.sines[j];
                const size_t upper = n - 1 - j, lower = j;
                w.residualre[upper] -= xre[a] * c - xim[a] * sn;
                w.residualim[upper] -= xre[a] * sn + xim[a] * c;
                w.residualre[lower] -= xre[a] * c + xim[a] * sn;
                w.residualim[lower] -= xim[a] * c - xre[a] * sn;
            }
            if (n % 2 == 1) {
                w.residualre[n / 2] -= xre[a];
                w.residualim[n / 2] -= xim[a];
            }
            double s0, c0;
            vsincos(-turn * (0.5 * (n - 1)), &s0, &c0);
            found[a] = {frequencies[a], xre[a] * c0 - xim[a] * s0, xre[a] * s0 + xim[a] * c0};
        }
    }
    return found;
}
