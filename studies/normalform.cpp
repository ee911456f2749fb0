// Normal form of a 4x4 symplectic matrix, in real arithmetic throughout.
//
// The eigenvalues come in pairs e^(+-i mu_k); t_k = 2 cos mu_k solves t^2 - c1 t + c2 - 2 = 0 (c1 the
// trace, c2 the sum of the principal 2x2 minors). A = M + M^-1 (M^-1 = -S M^T S) is t_k times the
// identity on mode k's invariant plane, so P_k = (A - t_j)/(t_k - t_j) projects onto it. From a vector
// a of that plane, M a = cos mu a - sin mu a' gives the second column a'; the sign of sin mu is the one
// that makes a^T S a' positive, and scaling both by its square root makes the pair symplectic.
#include "studies/normalform.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double twopi = 0x1.921fb54442d18p+2;

// S v for S = diag([[0, 1], [-1, 0]], [[0, 1], [-1, 0]]).
void applys(const double v[4], double out[4]) {
    out[0] = v[1];
    out[1] = -v[0];
    out[2] = v[3];
    out[3] = -v[2];
}

double dot4(const double a[4], const double b[4]) {
    return ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

}  // namespace

bool computenormalform(const double m[4][4], normalform* form, std::string* error) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j])) {
                *error = "the transfer matrix has an entry that is not finite";
                return false;
            }
    const double c1 = ((m[0][0] + m[1][1]) + m[2][2]) + m[3][3];
    double c2 = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) c2 = c2 + (m[a][a] * m[b][b] - m[a][b] * m[b][a]);
    const double disc = c1 * c1 - 4 * (c2 - 2);
    if (!(disc >= 0)) {
        *error = "unstable motion: the eigenvalues leave the unit circle (coupled complex quadruplet)";
        return false;
    }
    const double root = std::sqrt(disc);
    // Mode 1 has the larger cos mu, so the smaller folded tune.
    const double t[2] = {(c1 + root) / 2, (c1 - root) / 2};
    for (double tk : t)
        if (!(std::fabs(tk) < 2)) {
            *error = "unstable motion: 2 cos mu = " + number(tk) + " lies outside (-2, 2)";
            return false;
        }
    if (!(t[0] - t[1] > 1e-9)) {
        *error = "the two modes have the same tune " + number(std::acos(t[0] / 2) / twopi) +
                 ": the normal modes are not defined by the matrix";
        return false;
    }
    // A = M + M^-1. With (S v)_i = sign_i v_partner(i), M^-1 = -S M^T S has the entries
    // sign_i sign_j M_partner(j),partner(i) (for a 2x2 block: [[d, -b], [-c, a]]).
    const int partner[4] = {1, 0, 3, 2};
    const double sign[4] = {1, -1, 1, -1};
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a[i][j] = m[i][j] + sign[i] * sign[j] * m[partner[j]][partner[i]];
    normalform f;
    for (int k = 0; k < 2; ++k) {
        const double other = t[1 - k];
        const double scale = 1 / (t[k] - other);
        // The column of P_k with the largest norm: a vector of mode k's plane.
        double best[4] = {}, bestnorm = -1;
        for (int col = 0; col < 4; ++col) {
            double v[4];
            for (int i = 0; i < 4; ++i) v[i] = (a[i][col] - (i == col ? other : 0.0)) * scale;
            const double norm = dot4(v, v);
            if (norm > bestnorm) {
                bestnorm = norm;
                for (int i = 0; i < 4; ++i) best[i] = v[i];
            }
        }
        const double c = t[k] / 2;
        double s = std::sqrt(1 - c * c);
        double mv[4], second[4], sv[4];
        for (int i = 0; i < 4; ++i)
            mv[i] = ((m[i][0] * best[0] + m[i][1] * best[1]) + m[i][2] * best[2]) + m[i][3] * best[3];
        for (int i = 0; i < 4; ++i) second[i] = (c * best[i] - mv[i]) / s;
        applys(second, sv);
        double sigma = dot4(best, sv);
        if (!(std::fabs(sigma) > 0)) {
            *error = "the transfer matrix is not symplectic: a normal mode has no area";
            return false;
        }
        if (sigma < 0) {
            s = -s;
            sigma = -sigma;
            for (double& v : second) v = -v;
        }
        const double norm = std::sqrt(sigma);
        double first[4];
        for (int i = 0; i < 4; ++i) {
            first[i] = best[i] / norm;
            second[i] = second[i] / norm;
        }
        double mu = std::atan2(s, c);
        if (mu < 0) mu += twopi;
        f.tune[k] = mu / twopi;
        f.foldedtune[k] = std::fmin(f.tune[k], 1 - f.tune[k]);
        // The phase: in the mode's own plane p, the second column's position entry 0, the first's positive.
        const double bx = first[0] * first[0] + second[0] * second[0];
        const double by = first[2] * first[2] + second[2] * second[2];
        const int p = bx >= by ? 0 : 2;
        const double r = std::hypot(first[p], second[p]);
        const double cphi = first[p] / r, sphi = -second[p] / r;
        for (int i = 0; i < 4; ++i) {
            f.w[i][2 * k] = first[i] * cphi - second[i] * sphi;
            f.w[i][2 * k + 1] = first[i] * sphi + second[i] * cphi;
        }
        f.w[p][2 * k + 1] = 0.0;
        const double(*w)[4] = f.w;
        f.betax[k] = w[0][2 * k] * w[0][2 * k] + w[0][2 * k + 1] * w[0][2 * k + 1];
        f.alphax[k] = -(w[0][2 * k] * w[1][2 * k] + w[0][2 * k + 1] * w[1][2 * k + 1]);
        f.betay[k] = w[2][2 * k] * w[2][2 * k] + w[2][2 * k + 1] * w[2][2 * k + 1];
        f.alphay[k] = -(w[2][2 * k] * w[3][2 * k] + w[2][2 * k + 1] * w[3][2 * k + 1]);
    }
    *form = f;
    return true;
}

void normalisedcoordinates(const normalform& form, const double v[4], double n[4]) {
    // W^-1 v = -S W^T S v: (S v)_i = sign_i v_partner(i) as above.
    const double sv[4] = {v[1], -v[0], v[3], -v[2]};
    double t[4];
    for (int j = 0; j < 4; ++j)
        t[j] = ((form.w[0][j] * sv[0] + form.w[1][j] * sv[1]) + form.w[2][j] * sv[2]) + form.w[3][j] * sv[3];
    n[0] = -t[1];
    n[1] = t[0];
    n[2] = -t[3];
    n[3] = t[2];
}

void physicalcoordinates(const normalform& form, const double n[4], double v[4]) {
    for (int i = 0; i < 4; ++i)
        v[i] = ((form.w[i][0] * n[0] + form.w[i][1] * n[1]) + form.w[i][2] * n[2]) + form.w[i][3] * n[3];
}

bool periodicdispersion(const double m[4][4], const double g[4], double d[4]) {
    // (1 - m) d = g by Gaussian elimination with partial pivoting.
    double a[4][5];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) a[i][j] = (i == j ? 1.0 : 0.0) - m[i][j];
        a[i][4] = g[i];
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 4; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
        if (!(std::fabs(a[pivot][col]) > 1e-12)) return false;
        if (pivot != col)
            for (int j = 0; j < 5; ++j) std::swap(a[col][j], a[pivot][j]);
        for (int row = col + 1; row < 4; ++row) {
            const double f = a[row][col] / a[col][col];
            for (int j = col; j < 5; ++j) a[row][j] = a[row][j] - f * a[col][j];
        }
    }
    for (int row = 3; row >= 0; --row) {
        double s = a[row][4];
        for (int j = row + 1; j < 4; ++j) s = s - a[row][j] * d[j];
        d[row] = s / a[row][row];
    }
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(d[i])) return false;
    return true;
}
