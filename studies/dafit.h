// The long-term dynamic aperture: D(N) = Dinf + b / (log10 N)^kappa fitted to the DA after N cells,
// extrapolated to 1e5, 1e6 and 1e7 cells, with confidence intervals from a bootstrap over the angles.
//
// The fit: for a given kappa the model is linear in Dinf and b, solved exactly by least squares, so
// only the residual sum against kappa is minimised (golden-section search over log kappa in
// [fitkappalow, fitkappahigh], then refined to 1e-9 relative). This needs no starting guess and
// finds the same minimum on every machine.
//
// The intervals: the DA points after different numbers of cells come from the same particles, so they
// are strongly correlated and a likelihood built from their scatter about the curve says little. What
// varies if the scan were repeated is which angles it sampled; so the angles are resampled with
// replacement (fitbootstraps times, with our counter-based generator and a fixed seed, so the
// intervals are the same on every machine), each resample's DA per number of cells taken as the
// scan takes it (the mean or the minimum over its angles), refitted, and the central 68 % and 95 % of
// each parameter's and extrapolation's values reported (percentile intervals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// kappa is searched in this range; a best kappa at either end is reported as undetermined.
constexpr double fitkappalow = 0.05;
constexpr double fitkappahigh = 50.0;
// Resamples of the bootstrap, and its fixed seed.
constexpr int fitbootstraps = 400;
constexpr uint64_t fitbootstrapseed = 20240527;

// The fitted curve.
struct dacurve {
    double dinf = 0, b = 0, kappa = 0;  // m, m, 1
    double rms = 0;                     // m: rms residual of the points about the curve
    double at(double cells) const;      // D(cells), m
};

// Fits the curve to points (cells[i], da[i]), cells > 1 (log10 N > 0) and the DA in metres; false with
// a one-line *error when there are fewer than 4 points or 3 distinct numbers of cells, a value is
// not finite or cells <= 1, the DA does not fall with the number of cells (b <= 0: flat or rising
// data), or the best kappa lies at the end of its range (the data do not determine it).
bool fitda(const std::vector<double>& cells, const std::vector<double>& da, dacurve* curve,
           std::string* error);

// How the DA of a set of angles is taken at each number of cells.
enum class daoverangles { mean, minimum };

// The extrapolations reported.
constexpr double fitextrapolations[3] = {1e5, 1e6, 1e7};

// A value and its percentile intervals over the bootstrap.
struct fitvalue {
    double value = 0;              // from the fit of all the angles
    double low68 = 0, high68 = 0;  // the central 68 % of the resamples' values
    double low95 = 0, high95 = 0;  // the central 95 %
};

struct dafit {
    dacurve curve;
    fitvalue dinf, b, kappa;
    fitvalue extrapolated[3];  // D at fitextrapolations, m
    int resamples = 0;         // bootstrap resamples whose fit succeeded (the others are left out)
};

// The DA per angle: aperture[a][j] is angle a's DA after cells[j] cells (m). Fits the mean or
// minimum over the angles and bootstraps over the angles; false with a one-line *error when the fit of
// all the angles fails, there are fewer than 3 angles, or fewer than half the resamples can be fitted.
bool fitdawithintervals(const std::vector<double>& cells, const std::vector<std::vector<double>>& aperture,
                        daoverangles over, dafit* fit, std::string* error);

// The numbers of cells evenly spaced in log N, ten per decade, from 10 up to most: round(10^(j/10))
// for j = 10, 11, ... while at most `most`, then `most` itself if it is not the last already.
std::vector<int64_t> logspacedcells(int64_t most);
