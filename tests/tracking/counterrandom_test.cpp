// The counter-based generator: Philox4x32-10 against its authors' known answers, the uniforms and
// Box-Muller against exact arithmetic (MPFR), and the truncated Gaussians' statistics against the
// truncated normal distribution's analytic moments and distribution function.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "tracking/counterrandom.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The known-answer vectors the authors publish with their generators (counter, key, result).
TEST(CounterRandom, PhiloxGivesThePublishedKnownAnswers) {
    struct {
        std::array<uint32_t, 4> counter;
        std::array<uint32_t, 2> key;
        std::array<uint32_t, 4> expected;
    } const cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
        {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
         {0xffffffff, 0xffffffff},
         {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
        {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
         {0xa4093822, 0x299f31d0},
         {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
    };
    for (const auto& c : cases) EXPECT_EQ(philox4x32(c.counter, c.key), c.expected);
}

// The key's fields land where the header says: seed in the key, draw, kind, element and cell in the
// counter words 0 to 3.
TEST(CounterRandom, KeyAndCounterLayout) {
    const randomkey key{0x0123456789abcdefULL, 7, 11, 3};
    EXPECT_EQ(randombits(key, 5), philox4x32({5, 3, 11, 7}, {0x89abcdef, 0x01234567}));
}

TEST(CounterRandom, UniformsAreCellCentresInsideTheOpenInterval) {
    EXPECT_EQ(uniformopen(0), 0x1p-53);
    EXPECT_EQ(uniformopen(~0ULL), 1 - 0x1p-53);
    EXPECT_EQ(uniformopen(1ULL << 63), 0.5 + 0x1p-53);
    EXPECT_EQ(uniformopen(0xfff), 0x1p-53);  // the low 12 bits are dropped
    // Every value is exactly (top 52 bits + 1/2) 2^-52.
    for (uint32_t draw = 0; draw < 1000; ++draw) {
        const std::array<uint32_t, 4> w = randombits({99, 1, 2, 3}, draw);
        const uint64_t bits = static_cast<uint64_t>(w[0]) << 32 | w[1];
        const double u = uniformopen(bits);
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_EQ(std::ldexp(u, 53), 2.0 * static_cast<double>(bits >> 12) + 1);
    }
}

// Uniform pairs fill the unit square evenly: a 16 x 16 chi-square with 255 degrees of freedom
// (mean 255, standard deviation 22.6) stays below 255 + 5 deviations.
TEST(CounterRandom, UniformPairsFillTheSquareEvenly) {
    constexpr int side = 16, draws = 256000;
    std::vector<int> counts(side * side, 0);
    for (int i = 0; i < draws; ++i) {
        double u1, u2;
        uniformpair({2024, static_cast<uint32_t>(i / 64), static_cast<uint32_t>(i % 64), 0}, 0, &u1, &u2);
        ++counts[static_cast<int>(u1 * side) * side + static_cast<int>(u2 * side)];
    }
    const double expected = static_cast<double>(draws) / (side * side);
    double chi2 = 0;
    for (int c : counts) chi2 += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi2, 255 + 5 * 22.6);
    EXPECT_GT(chi2, 255 - 5 * 22.6);
}

// Box-Muller with our functions against the same formula in 200-bit arithmetic: the result is within
// a few rounding errors of the radius (the rounding of 2 pi u2 is one of them).
TEST(CounterRandom, BoxMullerMatchesExactArithmetic) {
    mpfr_t u, r, a, c;
    mpfr_inits2(200, u, r, a, c, static_cast<mpfr_ptr>(nullptr));
    double worst = 0;
    for (uint32_t i = 0; i < 4000; ++i) {
        double u1, u2;
        uniformpair({5, i, 0, 1}, 0, &u1, &u2);
        if (i == 0) u1 = 0x1p-53;  // the smallest uniform: the largest radius, 8.57
        if (i == 1) u1 = 1 - 0x1p-53;
        mpfr_set_d(u, u1, MPFR_RNDN);
        mpfr_log(r, u, MPFR_RNDN);
        mpfr_mul_si(r, r, -2, MPFR_RNDN);
        mpfr_sqrt(r, r, MPFR_RNDN);
        mpfr_const_pi(a, MPFR_RNDN);
        mpfr_mul_d(a, a, 2 * u2, MPFR_RNDN);
        mpfr_cos(c, a, MPFR_RNDN);
        mpfr_mul(c, c, r, MPFR_RNDN);
        const double exact = mpfr_get_d(c, MPFR_RNDN), radius = mpfr_get_d(r, MPFR_RNDN);
        const double g = boxmuller(u1, u2);
        worst = std::max(worst, std::fabs(g - exact) / (radius * 0x1p-52));
        if (i == 0) {
            EXPECT_NEAR(radius, 8.5717, 1e-4);
        }
    }
    mpfr_clears(u, r, a, c, static_cast<mpfr_ptr>(nullptr));
    EXPECT_LT(worst, 8.0);  // in units of 2^-52 times the radius
}

// Distribution function of the standard normal truncated at +-a, and its second and fourth moments.
struct truncatednormal {
    double a, mass, phi;
    explicit truncatednormal(double a_)
        : a(a_), mass(std::erf(a_ / std::sqrt(2.0))), phi(std::exp(-a_ * a_ / 2) / std::sqrt(2 * M_PI)) {}
    double cdf(double x) const { return 0.5 + 0.5 * std::erf(x / std::sqrt(2.0)) / mass; }
    double second() const { return 1 - 2 * a * phi / mass; }
    double fourth() const { return 3 - 2 * (a * a * a + 3 * a) * phi / mass; }
};

std::vector<double> gaussians(uint64_t seed, double truncate, int count) {
    std::vector<double> g(count);
    for (int i = 0; i < count; ++i)
        g[i] = truncatedgaussian({seed, static_cast<uint32_t>(i / 400), static_cast<uint32_t>(i / 4 % 100),
                                  static_cast<uint32_t>(i % 4)},
                                 truncate);
    return g;
}

// Over many keys: the mean is 0 and the rms the truncated normal's, each within 4 standard errors;
// nothing lies beyond the truncation and the tails reach to within 0.1 sigma of it (at least a dozen
// values expected there); the whole distribution matches
// (Kolmogorov-Smirnov distance below its 0.1 % critical value 1.95/sqrt(n)).
TEST(CounterRandom, TruncatedGaussiansHaveTheTruncatedNormalsStatistics) {
    constexpr int n = 400000;
    for (double a : {3.0, 1.5, 4.0}) {
        const std::vector<double> g = gaussians(17, a, n);
        const truncatednormal t(a);
        double sum = 0, squares = 0, largest = 0;
        for (double x : g) {
            sum += x;
            squares += x * x;
            largest = std::max(largest, std::fabs(x));
        }
        const double mean = sum / n, second = squares / n;
        EXPECT_LT(std::fabs(mean), 4 * std::sqrt(t.second() / n)) << a;
        const double rms = std::sqrt(second), expectedrms = std::sqrt(t.second());
        const double rmserror = std::sqrt((t.fourth() - t.second() * t.second()) / n) / (2 * expectedrms);
        EXPECT_NEAR(rms, expectedrms, 4 * rmserror) << a;
        EXPECT_LE(largest, a);
        EXPECT_GT(largest, a - 0.1) << a;
        std::vector<double> sorted = g;
        std::sort(sorted.begin(), sorted.end());
        double distance = 0;
        for (int i = 0; i < n; ++i) {
            const double f = t.cdf(sorted[i]);
            distance =
                std::max({distance, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
        }
        EXPECT_LT(distance, 1.95 / std::sqrt(n)) << a;
        std::printf("truncated at %g: mean %.5f, rms %.5f (expected %.5f +- %.5f), largest %.4f, KS %.5f\n",
                    a, mean, rms, expectedrms, rmserror, largest, distance);
    }
}

// Without truncation the rms is 1 and the tails go beyond 4 sigmas.
TEST(CounterRandom, UntruncatedGaussiansAreStandardNormal) {
    constexpr int n = 200000;
    const std::vector<double> g = gaussians(3, inf, n);
    double squares = 0, largest = 0;
    for (double x : g) {
        squares += x * x;
        largest = std::max(largest, std::fabs(x));
    }
    EXPECT_NEAR(std::sqrt(squares / n), 1.0, 4 * std::sqrt(2.0 / n) / 2);
    EXPECT_GT(largest, 4.0);
}

// Keys that differ in one field give unrelated numbers: correlation within 4/sqrt(n) of zero, and no
// two of the keys give the same number.
TEST(CounterRandom, NeighbouringKeysAreIndependent) {
    constexpr int n = 50000;
    const randomkey base{1000, 0, 0, 0};
    struct {
        const char* field;
        randomkey (*next)(randomkey);
    } const neighbours[] = {
        {"seed", [](randomkey k) { return ++k.seed, k; }},
        {"cell", [](randomkey k) { return ++k.cell, k; }},
        {"element", [](randomkey k) { return ++k.element, k; }},
        {"kind", [](randomkey k) { return ++k.kind, k; }},
    };
    std::set<uint64_t> seen;
    for (const auto& nb : neighbours) {
        double sxy = 0, sxx = 0, syy = 0;
        for (int i = 0; i < n; ++i) {
            randomkey k = base;
            k.seed += static_cast<uint64_t>(i) << 20;  // a fresh key per pair
            k.cell = static_cast<uint32_t>(i % 97);
            const double x = truncatedgaussian(k, 3), y = truncatedgaussian(nb.next(k), 3);
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
            seen.insert(std::bit_cast<uint64_t>(x));
        }
        EXPECT_LT(std::fabs(sxy / std::sqrt(sxx * syy)), 4 / std::sqrt(n)) << nb.field;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));  // the base keys of the four passes are the same
}

// A number depends on its key alone: a table filled by three threads in interleaved order equals the
// one filled in order.
TEST(CounterRandom, TableIndependentOfOrderAndThreads) {
    constexpr int n = 30000;
    const std::vector<double> inorder = gaussians(42, 3, n);
    std::vector<double> threaded(n);
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (int i = n - 1 - t; i >= 0; i -= 3)
                threaded[i] =
                    truncatedgaussian({42, static_cast<uint32_t>(i / 400), static_cast<uint32_t>(i / 4 % 100),
                                       static_cast<uint32_t>(i % 4)},
                                      3);
        });
    for (std::thread& w : workers) w.join();
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(threaded[i]), std::bit_cast<uint64_t>(inorder[i]));
}

// A truncation is the first of the key's draws inside it: draw 0 when that is inside.
TEST(CounterRandom, TruncationRedrawsWithTheNextCounter) {
    int redrawn = 0;
    for (uint32_t cell = 0; cell < 2000; ++cell) {
        const randomkey key{8, cell, 1, 2};
        uint32_t draw = 0;
        double u1, u2, g;
        do {
            uniformpair(key, draw++, &u1, &u2);
            g = boxmuller(u1, u2);
        } while (std::fabs(g) > 2.0);
        redrawn += draw > 1;
        ASSERT_EQ(std::bit_cast<uint64_t>(truncatedgaussian(key, 2.0)), std::bit_cast<uint64_t>(g));
    }
    EXPECT_GT(redrawn, 50);  // about 4.6 % of 2000
    EXPECT_TRUE(std::isnan(truncatedgaussian({}, 0.05)));
    EXPECT_TRUE(std::isnan(truncatedgaussian({}, -1)));
    EXPECT_TRUE(std::isnan(truncatedgaussian({}, NAN)));
    EXPECT_FALSE(std::isnan(truncatedgaussian({}, smallesttruncation)));
}

}  // namespace
