// The frequency analysis: our FFT against a plain DFT, NAFF on synthetic signals of known terms (with
// and without noise) against the precision the theory gives, and its convergence with the number of
// samples for each window.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "studies/fft.h"
#include "studies/naff.h"
#include "tracking/counterrandom.h"

namespace {

// The DFT summed plainly in long double.
TEST(Fft, EqualsThePlainDiscreteFourierTransform) {
    for (int size : {2, 4, 8, 64, 512}) {
        const fftplan plan = makefftplan(size);
        ASSERT_EQ(plan.size, size);
        std::vector<double> re(size), im(size);
        for (int n = 0; n < size; ++n) {
            re[n] = std::sin(0.37 * n * n + 1) + (n == 1 ? 3 : 0);
            im[n] = std::cos(1.3 * n) - 0.25;
        }
        std::vector<double> xre = re, xim = im;
        fft(plan, xre.data(), xim.data());
        double worst = 0;
        for (int k = 0; k < size; ++k) {
            std::complex<long double> sum = 0;
            for (int n = 0; n < size; ++n) {
                const long double angle = -2 * 3.14159265358979323846264338327950288L * k * n / size;
                sum += std::complex<long double>(re[n], im[n]) * std::polar(1.0L, angle);
            }
            worst = std::max(worst,
                             static_cast<double>(std::abs(sum - std::complex<long double>(xre[k], xim[k]))));
        }
        EXPECT_LT(worst, 1e-13 * size) << size;
    }
    for (int bad : {0, 1, 3, 12, 1 << 27}) EXPECT_EQ(makefftplan(bad).size, 0) << bad;
    EXPECT_EQ(fftsizefor(1000), 1024);
    EXPECT_EQ(fftsizefor(1024), 1024);
    EXPECT_EQ(fftsizefor(1025), 2048);
}

// The SIMD passes give the bits of the butterflies written plainly (same twiddles, same operations in
// the same order), so the transform is the same on every SIMD width.
TEST(Fft, SimdPassesGiveTheBitsOfPlainButterflies) {
    for (int size : {2, 4, 8, 16, 32, 1024}) {
        const fftplan plan = makefftplan(size);
        std::vector<double> re(size), im(size);
        for (int n = 0; n < size; ++n) {
            re[n] = std::sin(1.7 * n + 0.2) / (1 + n);
            im[n] = std::cos(0.9 * n * n);
        }
        std::vector<double> wantre = re, wantim = im;
        for (int k = 0; k < size; ++k)
            if (plan.reversed[k] > k) {
                std::swap(wantre[k], wantre[plan.reversed[k]]);
                std::swap(wantim[k], wantim[plan.reversed[k]]);
            }
        for (int span = 2; span <= size; span *= 2)
            for (int start = 0; start < size; start += span)
                for (int j = 0; j < span / 2; ++j) {
                    const double c = plan.cosines[j * (size / span)], s = plan.sines[j * (size / span)];
                    const int a = start + j, b = a + span / 2;
                    const double tr = wantre[b] * c + wantim[b] * s, ti = wantim[b] * c - wantre[b] * s;
                    wantre[b] = wantre[a] - tr;
                    wantim[b] = wantim[a] - ti;
                    wantre[a] = wantre[a] + tr;
                    wantim[a] = wantim[a] + ti;
                }
        fft(plan, re.data(), im.data());
        for (int k = 0; k < size; ++k) {
            ASSERT_EQ(std::bit_cast<uint64_t>(re[k]), std::bit_cast<uint64_t>(wantre[k])) << size << " " << k;
            ASSERT_EQ(std::bit_cast<uint64_t>(im[k]), std::bit_cast<uint64_t>(wantim[k])) << size << " " << k;
        }
    }
}

struct term {
    double frequency, amplitude, phase;
};

// z_n = sum a e^(i (2 pi nu n + phase)) plus complex Gaussian noise of rms `noise` per component.
void synthesise(const std::vector<term>& terms, int n, double noise, std::vector<double>& re,
                std::vector<double>& im) {
    re.assign(n, 0.0);
    im.assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        long double x = 0, y = 0;
        for (const term& t : terms) {
            const long double angle = 2 * 3.14159265358979323846264338327950288L * t.frequency * i + t.phase;
            x += t.amplitude * std::cos(angle);
            y += t.amplitude * std::sin(angle);
        }
        re[i] = static_cast<double>(x);
        im[i] = static_cast<double>(y);
        if (noise > 0) {
            re[i] += noise * truncatedgaussian({77, static_cast<uint32_t>(i), 0, 0}, 10);
            im[i] += noise * truncatedgaussian({77, static_cast<uint32_t>(i), 0, 1}, 10);
        }
    }
}

naffplan plan(int samples, int order) {
    naffplan p;
    std::string error;
    EXPECT_TRUE(makenaffplan(samples, order, &p, &error)) << error;
    return p;
}

double wrapped(double a, double b) {  // distance of two frequencies on the circle
    const double d = std::fabs(a - b);
    return std::fmin(d, 1 - d);
}

// A single term is found to rounding: anywhere in [0, 1) (on a bin, between bins, next to 0 and 1),
// for powers of two, other even and odd numbers of samples, and every window.
TEST(Naff, SingleTermToRounding) {
    const double frequencies[] = {0.25, 0.3117, 0.0004, 0.9996, 0.5, 0.131180267885, 0.7};
    for (int samples : {1024, 1000, 777, 64})
        for (int order : {0, 1, 3}) {
            const naffplan p = plan(samples, order);
            naffwork work;
            for (double nu : frequencies) {
                std::vector<double> re, im;
                synthesise({{nu, 0.02, 1.1}}, samples, 0, re, im);
                const std::vector<naffterm> t = naff(p, re.data(), im.data(), 1, &work);
                ASSERT_EQ(t.size(), 1u);
                EXPECT_LT(wrapped(t[0].frequency, nu), 2e-15) << nu << " " << samples << " " << order;
                EXPECT_GE(t[0].frequency, 0.0);
                EXPECT_LT(t[0].frequency, 1.0);
                EXPECT_NEAR(t[0].re, 0.02 * std::cos(1.1), 1e-14);
                EXPECT_NEAR(t[0].im, 0.02 * std::sin(1.1), 1e-14);
                EXPECT_EQ(nafffrequency(p, re.data(), im.data(), &work), t[0].frequency);
            }
        }
}

// Three terms and noise over 1024 samples with the Hann window: each frequency within a few times the
// Cramer-Rao bound of its own amplitude (the best any method can do with that noise), plus the
// leakage of the others; amplitudes within a few noise sizes.
TEST(Naff, ThreeTermsWithNoise) {
    const std::vector<term> terms = {{0.31234567891, 1.0, 0.3}, {0.2071234, 0.1, -2.0}, {0.4123, 0.03, 1.0}};
    constexpr int n = 1024;
    const naffplan p = plan(n, 1);
    naffwork work;
    for (double noise : {0.0, 1e-5, 1e-3}) {
        std::vector<double> re, im;
        synthesise(terms, n, noise, re, im);
        const std::vector<naffterm> found = naff(p, re.data(), im.data(), 3, &work);
        ASSERT_EQ(found.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            // Frequency bound for a complex tone of amplitude a in complex white noise of variance
            // 2 noise^2: sigma_nu = sqrt(12 noise^2 / (a^2 N^3)) / (2 pi); the Hann window loses ~1.5x.
            const double bound = std::sqrt(12.0) * noise / (terms[k].amplitude * std::pow(n, 1.5) * 2 * M_PI);
            const double tolerance = 6 * 1.5 * bound + 1e-10;
            EXPECT_LT(wrapped(found[k].frequency, terms[k].frequency), tolerance)
                << "term " << k << " noise " << noise;
            // The amplitude is the value at n = 0, half the signal away from the window's centre: a
            // frequency error dnu turns its phase by pi N dnu.
            const std::complex<double> expected = std::polar(terms[k].amplitude, terms[k].phase);
            EXPECT_LT(std::abs(std::complex<double>(found[k].re, found[k].im) - expected),
                      terms[k].amplitude * M_PI * n * tolerance + 10 * noise / std::sqrt(n))
                << "term " << k << " noise " << noise;
        }
        std::printf("noise %g: frequency errors %.2e %.2e %.2e\n", noise,
                    wrapped(found[0].frequency, terms[0].frequency),
                    wrapped(found[1].frequency, terms[1].frequency),
                    wrapped(found[2].frequency, terms[2].frequency));
    }
}

// The error of the main frequency from a second term's leakage falls as N^-(2p+2) for the window of
// order p (Laskar): the slope of log error against log N, fitted over the largest error in a few
// neighbouring N at each size (the leakage oscillates with N).
TEST(Naff, PrecisionImprovesWithSamplesAsTheWindowPromises) {
    struct {
        int order;
        int first, last;  // powers of two
        double expected;  // -(2p + 2)
    } const cases[] = {{0, 7, 11, -2}, {1, 7, 11, -4}, {2, 6, 9, -6}};
    const std::vector<term> terms = {{0.2718281828, 1.0, 0.0}, {0.3141592654, 0.3, 0.5}};
    for (const auto& c : cases) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        int points = 0;
        for (int e = c.first; e <= c.last; ++e) {
            double worst = 0;
            for (int extra = 0; extra < 8; ++extra) {
                const int n = (1 << e) + extra * (1 << e) / 64;
                const naffplan p = plan(n, c.order);
                naffwork work;
                std::vector<double> re, im;
                synthesise(terms, n, 0, re, im);
                worst = std::max(worst,
                                 wrapped(nafffrequency(p, re.data(), im.data(), &work), terms[0].frequency));
            }
            const double x = std::log(1 << e), y = std::log(worst);
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            ++points;
            std::printf("order %d, N %d: error %.3e\n", c.order, 1 << e, worst);
        }
        const double slope = (points * sxy - sx * sy) / (points * sxx - sx * sx);
        EXPECT_NEAR(slope, c.expected, 0.8) << "order " << c.order;
    }
}

TEST(Naff, BadInputs) {
    naffplan p;
    std::string error;
    EXPECT_FALSE(makenaffplan(8, 1, &p, &error));
    EXPECT_NE(error.find("samples"), std::string::npos) << error;
    EXPECT_FALSE(makenaffplan(1024, 7, &p, &error));
    EXPECT_NE(error.find("window order"), std::string::npos) << error;
    EXPECT_FALSE(makenaffplan(1024, -1, &p, &error));
    ASSERT_TRUE(makenaffplan(64, 1, &p, &error));
    naffwork work;
    std::vector<double> re(64, 0.0), im(64, 0.0);
    EXPECT_TRUE(naff(p, re.data(), im.data(), 3, &work).empty());  // nothing to find in silence
    EXPECT_TRUE(std::isnan(nafffrequency(p, re.data(), im.data(), &work)));
    synthesise({{0.1, 1, 0}}, 64, 0, re, im);
    im[17] = NAN;
    EXPECT_TRUE(naff(p, re.data(), im.data(), 1, &work).empty());
    EXPECT_TRUE(std::isnan(nafffrequency(p, re.data(), im.data(), &work)));
    // A pure tone has one term: the rest after subtracting it is rounding noise at the same frequency,
    // which is not reported twice.
    synthesise({{0.1, 1, 0}}, 64, 0, re, im);
    EXPECT_EQ(naff(p, re.data(), im.data(), 4, &work).size(), 1u);
}

}  // namespace
