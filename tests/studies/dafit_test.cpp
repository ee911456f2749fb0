// The long-term DA fit and the detuning fit: synthetic data of known parameters, with noise against
// linear error propagation, the bootstrap's spread against the spread of the angles, and degenerate
// input refused with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "studies/dafit.h"
#include "studies/detuning.h"
#include "tracking/counterrandom.h"

namespace {

// The aperture model fitted throughout: D(N) = dinf + b / log10(N)^kappa, which falls towards dinf
// as N grows whenever b and kappa are positive.
double model(double dinf, double b, double kappa, double cells) {
    return dinf + b / std::pow(std::log10(cells), kappa);
}

// Widens the integer grid of logspacedcells to doubles, the type fitda takes for its abscissae.
std::vector<double> cellsupto(int64_t most) {
    std::vector<double> cells;
    for (int64_t n : logspacedcells(most)) cells.push_back(static_cast<double>(n));
    return cells;
}

TEST(DaFit, LogSpacedCellsTenPerDecade) {
    const std::vector<int64_t> cells = logspacedcells(1000);
    // The grid starts at 10 cells and takes ten steps per decade, each rounded from a power of
    // ten: 10^1 up to 10^3 gives 21 entries, 10, 13, 16, 20, ... 1000.
    ASSERT_EQ(cells.size(), 21u);
    for (size_t j = 0; j < cells.size(); ++j)
        EXPECT_EQ(cells[j], std::llround(std::pow(10.0, (10 + static_cast<double>(j)) / 10))) << j;
    // A maximum off the grid is appended after the last grid point below it: 10^3.1 = 1258.9
    // rounds to 1259, then 1500 ends the list.
    const std::vector<int64_t> odd = logspacedcells(1500);
    EXPECT_EQ(odd[odd.size() - 2], 1259);
    EXPECT_EQ(odd.back(), 1500);
    // A maximum below the first grid point of 10 yields that maximum alone.
    EXPECT_EQ(logspacedcells(5), std::vector<int64_t>{5});
}

TEST(DaFit, RecoversTheParametersOfAnExactCurve) {
    // Three shapes: a slow fall, a kappa below 1, and a steep kappa with b larger than dinf.
    struct {
        double dinf, b, kappa;
    } const cases[] = {{0.012, 0.02, 1.8}, {0.3, 0.1, 0.6}, {0.05, 0.5, 4.0}};
    const std::vector<double> cells = cellsupto(1000);
    for (const auto& c : cases) {
        std::vector<double> da;
        for (double n : cells) da.push_back(model(c.dinf, c.b, c.kappa, n));
        dacurve curve;
        std::string error;
        ASSERT_TRUE(fitda(cells, da, &curve, &error)) << error;
        EXPECT_NEAR(curve.kappa, c.kappa, 1e-6 * c.kappa);
        // dinf is judged against b because only b sets the scale by which the curve moves, so a
        // small dinf still has a meaningful tolerance.
        EXPECT_NEAR(curve.dinf, c.dinf, 1e-6 * c.b);
        EXPECT_NEAR(curve.b, c.b, 1e-6 * c.b);
        EXPECT_LT(curve.rms, 1e-9 * c.b);
        // The fitted curve must also carry the right shape well beyond the data, at a million
        // cells.
        EXPECT_NEAR(curve.at(1e6), model(c.dinf, c.b, c.kappa, 1e6), 1e-6 * c.b);
    }
}

// With Gaussian noise of sigma on each point, each parameter lies within 4 standard errors of the
// truth, the standard errors from linear propagation: sigma^2 (J^T J)^-1 with J the model's
// derivatives at the true parameters.
TEST(DaFit, NoisyCurveWithinItsStandardErrors) {
    // The noise of 2e-5 is a thousandth of b, small enough for linear propagation to describe the
    // fit's scatter.
    const double dinf = 0.012, b = 0.02, kappa = 1.8, sigma = 2e-5;
    const std::vector<double> cells = cellsupto(10000);
    double jtj[3][3] = {};
    for (double n : cells) {
        const double x = std::log10(n), u = std::pow(x, -kappa);
        // The model's partial derivatives at the true parameters: 1 for dinf, log10(N)^-kappa for
        // b, and -b ln(log10 N) log10(N)^-kappa for kappa.
        const double j[3] = {1, u, -b * std::log(x) * u};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) jtj[r][c] += j[r] * j[c];
    }
    // The diagonal of the inverse by cofactors.
    const double det = jtj[0][0] * (jtj[1][1] * jtj[2][2] - jtj[1][2] * jtj[2][1]) -
                       jtj[0][1] * (jtj[1][0] * jtj[2][2] - jtj[1][2] * jtj[2][0]) +
                       jtj[0][2] * (jtj[1][0] * jtj[2][1] - jtj[1][1] * jtj[2][0]);
    // Each diagonal element of the inverse is its cofactor, the 2x2 minor left after removing row
    // and column i, divided by the determinant.
    const double error[3] = {sigma * std::sqrt((jtj[1][1] * jtj[2][2] - jtj[1][2] * jtj[2][1]) / det),
                             sigma * std::sqrt((jtj[0][0] * jtj[2][2] - jtj[0][2] * jtj[2][0]) / det),
                             sigma * std::sqrt((jtj[0][0] * jtj[1][1] - jtj[0][1] * jtj[1][0]) / det)};
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        std::vector<double> da;
        // Each seed gives an independent noise sample, keyed by seed and point index, so five fits
        // test the bound rather than one.
        for (size_t i = 0; i < cells.size(); ++i)
            da.push_back(model(dinf, b, kappa, cells[i]) +
                         sigma * truncatedgaussian({seed, static_cast<uint32_t>(i), 0, 0}, 5));
        dacurve curve;
        std::string message;
        ASSERT_TRUE(fitda(cells, da, &curve, &message)) << message;
        EXPECT_NEAR(curve.dinf, dinf, 4 * error[0]) << seed;
        EXPECT_NEAR(curve.b, b, 4 * error[1]) << seed;
        EXPECT_NEAR(curve.kappa, kappa, 4 * error[2]) << seed;
        // A good fit leaves residuals of the size of the noise itself.
        EXPECT_NEAR(curve.rms, sigma, 0.5 * sigma) << seed;
    }
}

// Angles with their own Dinf around a common curve: the fit of the mean over angles gives the mean
// Dinf, and the bootstrap's 68 % interval of Dinf is about the standard error of a mean of n angles,
// std(Dinf_a)/sqrt(n); the minimum over angles gives the smallest angle's curve.
TEST(DaFit, BootstrapOverAnglesMeasuresTheSpreadOfTheAngles) {
    const std::vector<double> cells = cellsupto(1000);
    constexpr int angles = 40;
    const double b = 0.02, kappa = 1.5;
    std::vector<std::vector<double>> aperture(angles);
    double mean = 0, squares = 0, smallest = HUGE_VAL;
    for (int a = 0; a < angles; ++a) {
        // Dinf varies by up to 30 % around 0.01 with the angle, between 0.007 and 0.013, while b
        // and kappa are shared.
        const double dinf = 0.01 * (1 + 0.3 * std::sin(2.1 * a + 0.4));
        mean += dinf / angles;
        squares += dinf * dinf / angles;
        smallest = std::fmin(smallest, dinf);
        for (double n : cells) aperture[a].push_back(model(dinf, b, kappa, n));
    }
    // The sample standard deviation with the n-1 correction, divided by sqrt(40), is the standard
    // error of the mean Dinf.
    const double spread = std::sqrt((squares - mean * mean) * angles / (angles - 1)) / std::sqrt(angles);
    dafit fit;
    std::string error;
    ASSERT_TRUE(fitdawithintervals(cells, aperture, daoverangles::mean, &fit, &error)) << error;
    // Averaging curves that differ only in dinf yields the model curve with the mean dinf, so the
    // fit must return it exactly.
    EXPECT_NEAR(fit.dinf.value, mean, 1e-8);
    EXPECT_NEAR(fit.kappa.value, kappa, 1e-5);
    EXPECT_EQ(fit.resamples, fitbootstraps);  // every resample is a clean curve
    EXPECT_LE(fit.dinf.low95, fit.dinf.low68);
    EXPECT_LT(fit.dinf.low68, mean);
    EXPECT_GT(fit.dinf.high68, mean);
    EXPECT_LE(fit.dinf.high68, fit.dinf.high95);
    // Half the 68 % width of a bootstrap over angles should match one standard error, within a
    // quarter of it.
    EXPECT_NEAR((fit.dinf.high68 - fit.dinf.low68) / 2, spread, 0.25 * spread);
    for (int e = 0; e < 3; ++e) {
        // The extrapolations at the cell counts in fitextrapolations follow from the curve of the
        // mean Dinf.
        EXPECT_NEAR(fit.extrapolated[e].value, model(mean, b, kappa, fitextrapolations[e]), 1e-7);
        EXPECT_LT(fit.extrapolated[e].low68, fit.extrapolated[e].value);
        EXPECT_GT(fit.extrapolated[e].high68, fit.extrapolated[e].value);
    }
    dafit minimum;
    ASSERT_TRUE(fitdawithintervals(cells, aperture, daoverangles::minimum, &minimum, &error)) << error;
    // All angles share b and kappa, so the pointwise minimum over angles is the curve of the
    // smallest Dinf.
    EXPECT_NEAR(minimum.dinf.value, smallest, 1e-8);
    EXPECT_GE(minimum.dinf.low95, smallest - 1e-8);  // a resample's minimum is never below the smallest angle
    std::printf("Dinf %.6f m, 68 %% [%.6f, %.6f], 95 %% [%.6f, %.6f]; standard error of the mean %.6f m\n",
                fit.dinf.value, fit.dinf.low68, fit.dinf.high68, fit.dinf.low95, fit.dinf.high95, spread);
}

TEST(DaFit, DegenerateInputFailsWithAMessage) {
    const std::vector<double> cells = cellsupto(1000);
    std::vector<double> falling;
    for (double n : cells) falling.push_back(model(0.01, 0.02, 1.5, n));
    // One curve falls, and the others are flat, rise by 1e-4 per point, scatter without a trend,
    // or hold one NaN.
    std::vector<double> flat(cells.size(), 0.01), rising, noise, withnan = falling;
    for (size_t i = 0; i < cells.size(); ++i) {
        rising.push_back(0.01 + 1e-4 * static_cast<double>(i));
        noise.push_back(0.01 + 1e-4 * truncatedgaussian({3, static_cast<uint32_t>(i), 0, 0}, 3));
    }
    withnan[4] = NAN;
    std::vector<double> fewcells(cells.begin(), cells.begin() + 3), few(falling.begin(), falling.begin() + 3);
    // Four points but only the counts 10 and 100, too few distinct abscissae for three parameters.
    std::vector<double> twocells = {10, 10, 100, 100}, two = {0.03, 0.03, 0.02, 0.02};
    std::vector<double> badcells = cells;
    // One cell makes log10(N) zero, so the model's denominator vanishes.
    badcells[0] = 1;
    struct {
        const char* what;
        const std::vector<double>* cells;
        const std::vector<double>* da;
        const char* message;
    } const cases[] = {
        {"three points", &fewcells, &few, "at least 4 points"},
        {"two numbers of cells", &twocells, &two, "3 different numbers of cells"},
        {"flat", &cells, &flat, "does not fall"},
        {"rising", &cells, &rising, "does not fall"},
        {"not a number", &cells, &withnan, "not a finite number"},
        {"one cell", &badcells, &falling, "above 1"},
    };
    for (const auto& c : cases) {
        dacurve curve;
        std::string error;
        EXPECT_FALSE(fitda(*c.cells, *c.da, &curve, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // Noise without a trend either does not fall or leaves kappa at the end of its range.
    dacurve curve;
    std::string error;
    // The seeded noise gives the fit no trend to find; which of the two messages comes depends on
    // that sample.
    EXPECT_FALSE(fitda(cells, noise, &curve, &error));
    EXPECT_TRUE(error.find("does not fall") != std::string::npos ||
                error.find("do not determine kappa") != std::string::npos)
        << error;
    dafit fit;
    const std::vector<std::vector<double>> twoangles = {falling, falling};
    // Two angles are refused even with clean curves, since a bootstrap over angles needs at least
    // three.
    EXPECT_FALSE(fitdawithintervals(cells, twoangles, daoverangles::mean, &fit, &error));
    EXPECT_NE(error.find("at least 3 angles"), std::string::npos) << error;
}

// Tunes linear in the actions, with and without noise; collinear actions and too few points refused.
TEST(Detuning, RecoversTheCoefficients) {
    // Cross terms are symmetric and the direct terms negative, in the magnitudes of tune shift per
    // unit action.
    const double tune0[2] = {0.1312, 0.1747}, slope[2][2] = {{-1200.0, 350.0}, {350.0, -800.0}};  // 1/(m rad)
    for (double noise : {0.0, 1e-7}) {
        std::vector<double> j1, j2, q1, q2;
        int index = 0;
        // A 7 x 7 grid of actions gives 49 points whose two actions are uncorrelated, so each
        // slope's error depends only on its own action's spread.
        for (int a = 0; a <= 6; ++a)
            for (int c = 0; c <= 6; ++c, ++index) {
                const double x = 2e-6 * a, y = 1.5e-6 * c;
                j1.push_back(x);
                j2.push_back(y);
                q1.push_back(tune0[0] + slope[0][0] * x + slope[0][1] * y +
                             noise * truncatedgaussian({9, static_cast<uint32_t>(index), 0, 0}, 4));
                // The key's last field differs between the two tunes, so their noise is drawn
                // separately.
                q2.push_back(tune0[1] + slope[1][0] * x + slope[1][1] * y +
                             noise * truncatedgaussian({9, static_cast<uint32_t>(index), 0, 1}, 4));
            }
        detuning fit;
        std::string error;
        ASSERT_TRUE(fitdetuning(j1, j2, q1, q2, &fit, &error)) << error;
        // For the actions 0..6 steps the variance is 4 steps squared; with 49 points, 49 * 4 *
        // (2e-6)^2 is the squared-deviation sum of j1, and 2.25e-12 is j2's step squared.
        EXPECT_EQ(fit.points, 49);
        // Standard errors of a slope: noise / sqrt(sum of squared deviations of its action).
        const double se[2] = {noise / std::sqrt(49 * 4 * 4e-12), noise / std::sqrt(49 * 4 * 2.25e-12)};
        for (int i = 0; i < 2; ++i) {
            // Without noise the fit must be exact up to rounding; slopes near a thousand get a
            // tolerance of 1e-6.
            EXPECT_NEAR(fit.tune0[i], tune0[i], noise > 0 ? 4 * noise : 1e-15);
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(fit.slope[i][k], slope[i][k], noise > 0 ? 4 * se[k] : 1e-6);
            EXPECT_NEAR(fit.rms[i], noise, noise > 0 ? 0.3 * noise : 1e-15);
        }
    }
    // twice is exactly double line, so every point lies on one line through the origin of the
    // action plane and the two slopes cannot be told apart.
    std::vector<double> line = {0, 1e-6, 2e-6, 3e-6, 4e-6}, twice = {0, 2e-6, 4e-6, 6e-6, 8e-6};
    std::vector<double> tunes = {0.1, 0.1, 0.1, 0.1, 0.1};
    detuning fit;
    std::string error;
    EXPECT_FALSE(fitdetuning(line, twice, tunes, tunes, &fit, &error));
    EXPECT_NE(error.find("one line"), std::string::npos) << error;
    const std::vector<double> three = {0, 1e-6, 2e-6};
    // Three points are too few for the three coefficients per tune plus a residual.
    EXPECT_FALSE(fitdetuning(three, three, three, three, &fit, &error));
    EXPECT_NE(error.find("at least 4"), std::string::npos) << error;
    std::vector<double> withnan = tunes;
    withnan[2] = NAN;
    // A NaN in a tune is refused before any fitting.
    EXPECT_FALSE(fitdetuning(line, tunes, withnan, tunes, &fit, &error));
    EXPECT_NE(error.find("finite"), std::string::npos) << error;
}

}  // namespace
