// Detuning with amplitude: the tunes against the normal-mode actions, nu_i = nu_i0 + sum_j
// (d nu_i / d J_j) J_j, fitted by linear least squares to small-amplitude particles' tunes.
#pragma once

#include <string>
#include <vector>

struct detuning {
    double tune0[2] = {};     // the tunes extrapolated to zero amplitude
    double slope[2][2] = {};  // slope[i][j] = d nu_i / d J_j, 1/(m rad)
    double rms[2] = {};       // rms residual of tune i about its plane
    int points = 0;
};

// Fits both tunes against both actions (m rad) over the points given (the caller picks the particles:
// regular orbits at small amplitude). False with a one-line *error when the columns differ in length,
// a value is not finite or an action negative, there are fewer than 4 points, or the actions do not
// span the plane (all on one line through their mean, e.g. a scan along one direction only).
bool fitdetuning(const std::vector<double>& action1, const std::vector<double>& action2,
                 const std::vector<double>& tune1, const std::vector<double>& tune2, detuning* fit,
                 std::string* error);
