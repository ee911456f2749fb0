// The normal form of a one-cell (or one-turn) 4x4 transfer matrix of coupled x-y motion: its
// eigentunes, the normalising matrix W and each normal mode's lattice functions; and the periodic
// dispersion.
//
// Coordinates are (x, x', y, y'); S is the symplectic form with blocks [[0, 1], [-1, 0]]. For a stable
// symplectic M with distinct tunes, W is symplectic (W^T S W = S) and W^-1 M W is the block rotation
// diag(R(mu1), R(mu2)), R(mu) = [[cos mu, sin mu], [-sin mu, cos mu]] (Courant and Snyder's sense,
// so that an uncoupled W holds sqrt(beta), -alpha/sqrt(beta) and 1/sqrt(beta)). Each mode's pair of
// columns is fixed up to a rotation by M alone; the phase convention picks it: in the mode's own
// plane (x when its beta in x is at least its beta in y, else y), the second column's position entry
// is 0 and the first column's is positive. W is then unique.
//
// Lattice functions in Wolski's form: mode k's B^k = W T_k W^T (T_k projects onto the mode's pair of
// columns); its diagonal blocks hold beta and -alpha of the mode in x and in y, the same numbers as
// Mais and Ripken's beta_kx, alpha_kx, beta_ky, alpha_ky. The beam's second moments are
// sum_k emittance_k B^k.
#pragma once

#include <string>

struct normalform {
    // The modes in ascending order of their folded tunes min(nu, 1 - nu), numbered as voxda-optics
    // numbers its tune1 and tune2 (which are these folded tunes).
    double tune[2] = {};        // mu_k / 2 pi in (0, 1): the rotation W^-1 M W makes per cell
    double foldedtune[2] = {};  // min(tune, 1 - tune), in (0, 0.5)
    double w[4][4] = {};        // columns 2k and 2k + 1 span mode k
    double betax[2] = {}, alphax[2] = {}, betay[2] = {}, alphay[2] = {};  // m, 1, m, 1
};

// The normal form of m; false with a one-line *error when the motion is unstable (an eigenvalue off
// the unit circle, or a pair at +-1), the two tunes are equal to 1e-9 (then the modes are not defined
// by the matrix), or an entry is not finite.
bool computenormalform(const double m[4][4], normalform* form, std::string* error);

// Normalised coordinates n = W^-1 v of a deviation v = (x, x', y, y') from the closed orbit (W^-1 =
// -S W^T S); mode k is (n[2k], n[2k+1]), its action J_k = (n[2k]^2 + n[2k+1]^2)/2 (m rad), and
// n[2k] - i n[2k+1] turns by e^(2 pi i tune[k]) per cell, so the frequency analysis of that signal
// gives tune[k].
void normalisedcoordinates(const normalform& form, const double v[4], double n[4]);
// The deviation v = W n of normalised coordinates n.
void physicalcoordinates(const normalform& form, const double n[4], double v[4]);

// The periodic dispersion d (the closed orbit's derivative against relative momentum, (D_x, D_x',
// D_y, D_y')) from the one-cell matrix m and the derivative g of the one-cell map against relative
// momentum at the closed orbit: d = m d + g, i.e. (1 - m) d = g. False when 1 - m is singular (an
// integer tune).
bool periodicdispersion(const double m[4][4], const double g[4], double d[4]);
