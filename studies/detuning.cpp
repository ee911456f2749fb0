// Least squares about the means: the slopes from the 2x2 normal equations of the centred actions, then
// the intercepts.
#include "studies/detuning.h"

#include <cmath>

// Fits each tune as tune0 + slope[0]·action1 + slope[1]·action2. *fit is written only after every
// check has passed, so a refused input leaves it untouched and sets only *error.
bool fitdetuning(const std::vector<double>& action1, const std::vector<double>& action2,
                 const std::vector<double>& tune1, const std::vector<double>& tune2, detuning* fit,
                 std::string* error) {
    const size_t n = action1.size();
    if (action2.size() != n || tune1.size() != n || tune2.size() != n) {
        *error = "the detuning fit needs as many tunes as actions";
        return false;
    }
    if (n < 4) {
        *error = "the detuning fit needs at least 4 particles with tunes, not " + std::to_string(n);
        return false;
    }
    // Any non-finite value, or a negative action, refuses the whole fit and names the index of the
    // first such point.
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(action1[i]) || !std::isfinite(action2[i]) || !std::isfinite(tune1[i]) ||
            !std::isfinite(tune2[i]) || action1[i] < 0 || action2[i] < 0) {
            *error = "the detuning fit needs finite tunes and finite, non-negative actions (point " +
                     std::to_string(i) + ")";
            return false;
        }
    double m1 = 0, m2 = 0, mt[2] = {0, 0};
    const std::vector<double>* tunes[2] = {&tune1, &tune2};
    for (size_t i = 0; i < n; ++i) {
        m1 += action1[i];
        m2 += action2[i];
        for (int t = 0; t < 2; ++t) mt[t] += (*tunes[t])[i];
    }
    m1 = m1 / n;
    m2 = m2 / n;
    for (double& m : mt) m = m / n;
    // Centring on the means removes the intercepts, leaving a 2x2 system for the slopes alone.
    double s11 = 0, s12 = 0, s22 = 0, s1t[2] = {0, 0}, s2t[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        const double a = action1[i] - m1, b = action2[i] - m2;
        s11 += a * a;
        s12 += a * b;
        s22 += b * b;
        for (int t = 0; t < 2; ++t) {
            const double v = (*tunes[t])[i] - mt[t];
            s1t[t] += a * v;
            s2t[t] += b * v;
        }
    }
    // The relative threshold refuses actions that are nearly proportional (s12² ≈ s11·s22). The
    // negated comparisons also refuse NaN sums.
    const double det = s11 * s22 - s12 * s12;
    if (!(det > 1e-12 * s11 * s22) || !(s11 > 0) || !(s22 > 0)) {
        *error =
            "the actions of the particles lie on one line: the detuning against each action separately "
            "needs particles spread over both";
        return false;
    }
    detuning f;
    f.points = static_cast<int>(n);
    for (int t = 0; t < 2; ++t) {
        // Cramer's rule. For example, with s11=2, s22=1, s12=0, s1t=4 and s2t=3: det=2,
        // slope[t][0]=4/2=2 and slope[t][1]=2·3/2=3.
        f.slope[t][0] = (s22 * s1t[t] - s12 * s2t[t]) / det;
        f.slope[t][1] = (s11 * s2t[t] - s12 * s1t[t]) / det;
        // The intercept makes the fitted plane pass through the point of means.
        f.tune0[t] = mt[t] - f.slope[t][0] * m1 - f.slope[t][1] * m2;
        double squares = 0;
        for (size_t i = 0; i < n; ++i) {
            const double r =
                (*tunes[t])[i] - (f.tune0[t] + f.slope[t][0] * action1[i] + f.slope[t][1] * action2[i]);
            squares += r * r;
        }
        // The rms residual divides by n, not by n minus the three fitted parameters.
        f.rms[t] = std::sqrt(squares / n);
    }
    *fit = f;
    return true;
}
