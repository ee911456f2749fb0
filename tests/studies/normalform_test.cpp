// The normal form of 4x4 one-cell matrices: built from known Twiss parameters and known symplectic
// normalising matrices (the oracle is the construction), the 45-degree FODO whose modes are u and v,
// the demo's cell, normalised coordinates of a tracked point, and the periodic dispersion of a kick
// against its closed-orbit formula.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "studies/naff.h"
#include "studies/normalform.h"
#include "studies/optics.h"

namespace {

using matrix = double[4][4];

void multiply(const double a[4][4], const double b[4][4], double out[4][4]) {
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
        }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = r[i][j];
}

const matrix S = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}};

// The inverse of a symplectic matrix, -S A^T S.
void symplecticinverse(const double a[4][4], double out[4][4]) {
    double t[4][4], r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t[i][j] = a[j][i];
    multiply(S, t, r);
    multiply(r, S, r);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = -r[i][j];
}

void blockrotation(double mu1, double mu2, double out[4][4]) {
    const matrix r = {{std::cos(mu1), std::sin(mu1), 0, 0},
                      {-std::sin(mu1), std::cos(mu1), 0, 0},
                      {0, 0, std::cos(mu2), std::sin(mu2)},
                      {0, 0, -std::sin(mu2), std::cos(mu2)}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = r[i][j];
}

double largestdifference(const double a[4][4], const double b[4][4]) {
    double d = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
    return d;
}

// W symplectic, W^-1 M W the rotation by its tunes, and the phase convention held.
void expectnormalising(const double m[4][4], const normalform& f) {
    double wt[4][4], product[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) wt[i][j] = f.w[j][i];
    multiply(wt, S, product);
    multiply(product, f.w, product);
    EXPECT_LT(largestdifference(product, S), 1e-12);
    double inverse[4][4], rotated[4][4], rotation[4][4];
    symplecticinverse(f.w, inverse);
    multiply(inverse, m, rotated);
    multiply(rotated, f.w, rotated);
    blockrotation(2 * M_PI * f.tune[0], 2 * M_PI * f.tune[1], rotation);
    EXPECT_LT(largestdifference(rotated, rotation), 1e-12);
    for (int k = 0; k < 2; ++k) {
        const int p = f.betax[k] >= f.betay[k] ? 0 : 2;
        EXPECT_EQ(f.w[p][2 * k + 1], 0.0) << k;
        EXPECT_GT(f.w[p][2 * k], 0.0) << k;
        EXPECT_NEAR(f.foldedtune[k], std::fmin(f.tune[k], 1 - f.tune[k]), 1e-15);
    }
    EXPECT_LE(f.foldedtune[0], f.foldedtune[1]);
}

// The 2x2 Courant-Snyder matrix of beta, alpha and phase advance mu.
void twissblock(double beta, double alpha, double mu, double m[4][4], int plane) {
    const double gamma = (1 + alpha * alpha) / beta, c = std::cos(mu), s = std::sin(mu);
    const int o = 2 * plane;
    m[o][o] = c + alpha * s;
    m[o][o + 1] = beta * s;
    m[o + 1][o] = -gamma * s;
    m[o + 1][o + 1] = c - alpha * s;
}

TEST(NormalForm, UncoupledMatrixGivesItsTwissParameters) {
    struct {
        double betax, alphax, tunex, betay, alphay, tuney;
    } const cases[] = {
        {12.3, -1.7, 0.2718, 4.5, 0.6, 0.3141},  // x is mode 1
        {3.0, 0.0, 0.41, 20.0, 2.5, 0.08},       // y is mode 1
        {7.0, 0.4, 0.7, 2.0, -0.3, 0.2},         // a phase advance above pi: folded tune 0.3
    };
    for (const auto& c : cases) {
        double m[4][4] = {};
        twissblock(c.betax, c.alphax, 2 * M_PI * c.tunex, m, 0);
        twissblock(c.betay, c.alphay, 2 * M_PI * c.tuney, m, 1);
        normalform f;
        std::string error;
        ASSERT_TRUE(computenormalform(m, &f, &error)) << error;
        expectnormalising(m, f);
        const double foldx = std::fmin(c.tunex, 1 - c.tunex), foldy = std::fmin(c.tuney, 1 - c.tuney);
        const int x = foldx < foldy ? 0 : 1, y = 1 - x;
        EXPECT_NEAR(f.tune[x], c.tunex, 1e-14);
        EXPECT_NEAR(f.tune[y], c.tuney, 1e-14);
        EXPECT_NEAR(f.betax[x], c.betax, 1e-12 * c.betax);
        EXPECT_NEAR(f.alphax[x], c.alphax, 1e-12);
        EXPECT_NEAR(f.betay[y], c.betay, 1e-12 * c.betay);
        EXPECT_NEAR(f.alphay[y], c.alphay, 1e-12);
        EXPECT_EQ(f.betay[x], 0.0);
        EXPECT_EQ(f.betax[y], 0.0);
        // Courant and Snyder's W: sqrt(beta), 0; -alpha/sqrt(beta), 1/sqrt(beta).
        EXPECT_NEAR(f.w[0][2 * x], std::sqrt(c.betax), 1e-13);
        EXPECT_NEAR(f.w[1][2 * x], -c.alphax / std::sqrt(c.betax), 1e-13);
        EXPECT_NEAR(f.w[1][2 * x + 1], 1 / std::sqrt(c.betax), 1e-13);
    }
}

// A product of symplectic factors that couple the planes: shears, a rotation of the x-y plane and a
// skew kick.
void couplednormaliser(double out[4][4]) {
    const double c = std::cos(0.4), s = std::sin(0.4);
    const matrix shear = {
        {1.7, 0, 0, 0}, {-0.8, 1 / 1.7, 0, 0}, {0, 0, 0.6, 0.3}, {0, 0, 0.5, (1 + 0.3 * 0.5) / 0.6}};
    const matrix turn = {{c, 0, s, 0}, {0, c, 0, s}, {-s, 0, c, 0}, {0, -s, 0, c}};
    const matrix skew = {{1, 0, 0, 0}, {0, 1, 0.35, 0}, {0, 0, 1, 0}, {0.35, 0, 0, 1}};
    multiply(shear, turn, out);
    multiply(out, skew, out);
}

// B^k = W T_k W^T does not depend on the phase of mode k's columns: the same for any normaliser.
void modeb(const double w[4][4], int k, double b[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) b[i][j] = w[i][2 * k] * w[j][2 * k] + w[i][2 * k + 1] * w[j][2 * k + 1];
}

TEST(NormalForm, CoupledMatrixFromAKnownNormaliser) {
    double w0[4][4], inverse[4][4], rotation[4][4], m[4][4];
    couplednormaliser(w0);
    symplecticinverse(w0, inverse);
    blockrotation(2 * M_PI * 0.2213, 2 * M_PI * 0.8618, rotation);  // mode 2 folds to 0.1382: it is mode 1
    multiply(w0, rotation, m);
    multiply(m, inverse, m);
    normalform f;
    std::string error;
    ASSERT_TRUE(computenormalform(m, &f, &error)) << error;
    expectnormalising(m, f);
    EXPECT_NEAR(f.tune[0], 0.8618, 1e-12);
    EXPECT_NEAR(f.tune[1], 0.2213, 1e-12);
    for (int k = 0; k < 2; ++k) {
        double expected[4][4], got[4][4];
        modeb(w0, 1 - k, expected);
        modeb(f.w, k, got);
        EXPECT_LT(largestdifference(expected, got), 1e-11) << k;
        EXPECT_NEAR(f.betax[k], expected[0][0], 1e-11);
        EXPECT_NEAR(f.alphax[k], -expected[0][1], 1e-11);
        EXPECT_NEAR(f.betay[k], expected[2][2], 1e-11);
        EXPECT_NEAR(f.alphay[k], -expected[2][3], 1e-11);
        EXPECT_GT(f.betax[k], 0.01);  // coupled: both planes take part in both modes
        EXPECT_GT(f.betay[k], 0.01);
    }
}

// A thin-lens FODO with unequal lenses turned by 45 degrees: its modes are u = (x + y)/sqrt 2 and
// v = (x - y)/sqrt 2, each with half of the FODO's beta and alpha in x and in y.
TEST(NormalForm, RotatedFodoHasModesAlongTheDiagonals) {
    const double length = 2.0, k1 = 1 / 3.0, k2 = -1 / 3.6;  // drift m, lens strengths 1/m
    const auto fodo = [&](double sign, double out[2][2]) {
        // drift, lens 2, drift, lens 1 (lens 1 acts first)
        double m[2][2] = {{1, 0}, {-sign * k1, 1}};
        const auto apply = [&](const double a[2][2]) {
            double r[2][2];
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) r[i][j] = a[i][0] * m[0][j] + a[i][1] * m[1][j];
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) m[i][j] = r[i][j];
        };
        const double drift[2][2] = {{1, length}, {0, 1}}, lens2[2][2] = {{1, 0}, {-sign * k2, 1}};
        apply(drift);
        apply(lens2);
        apply(drift);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) out[i][j] = m[i][j];
    };
    double mu[2][2], mv[2][2];
    fodo(1, mu);
    fodo(-1, mv);
    const double r = 1 / std::sqrt(2.0);
    const matrix t = {
        {r, 0, r, 0}, {0, r, 0, r}, {r, 0, -r, 0}, {0, r, 0, -r}};  // (x, y) -> (u, v), its own inverse
    matrix muv = {{mu[0][0], mu[0][1], 0, 0},
                  {mu[1][0], mu[1][1], 0, 0},
                  {0, 0, mv[0][0], mv[0][1]},
                  {0, 0, mv[1][0], mv[1][1]}};
    double m[4][4];
    multiply(t, muv, m);
    multiply(m, t, m);
    normalform f;
    std::string error;
    ASSERT_TRUE(computenormalform(m, &f, &error)) << error;
    expectnormalising(m, f);
    // Each plane's Twiss parameters from its 2x2 matrix: cos mu = trace/2, beta = m12 / sin mu > 0.
    struct plane {
        double tune, beta, alpha;
    } planes[2];
    const double(*blocks[2])[2] = {mu, mv};
    for (int i = 0; i < 2; ++i) {
        const double(*b)[2] = blocks[i];
        double phase = std::acos((b[0][0] + b[1][1]) / 2);
        if (b[0][1] < 0) phase = 2 * M_PI - phase;
        planes[i] = {phase / (2 * M_PI), b[0][1] / std::sin(phase),
                     (b[0][0] - b[1][1]) / (2 * std::sin(phase))};
    }
    for (int k = 0; k < 2; ++k) {
        const int which = std::fabs(f.tune[k] - planes[0].tune) < 1e-12 ? 0 : 1;  // u or v
        ASSERT_NEAR(f.tune[k], planes[which].tune, 1e-12);
        EXPECT_NEAR(f.betax[k], planes[which].beta / 2, 1e-12);
        EXPECT_NEAR(f.betay[k], planes[which].beta / 2, 1e-12);
        EXPECT_NEAR(f.alphax[k], planes[which].alpha / 2, 1e-12);
        EXPECT_NEAR(f.alphay[k], planes[which].alpha / 2, 1e-12);
        const double side = which == 0 ? 1 : -1;  // y = x along u, y = -x along v
        for (int col = 2 * k; col < 2 * k + 2; ++col) {
            EXPECT_NEAR(f.w[2][col], side * f.w[0][col], 1e-12);
            EXPECT_NEAR(f.w[3][col], side * f.w[1][col], 1e-12);
        }
    }
    EXPECT_NE(f.tune[0], f.tune[1]);
}

// The demo's cell at 800 MeV is such a FODO turned by 45 degrees: its one-cell matrix (central
// differences) gives modes with equal beta in x and y, along u and v, and voxda-optics' tunes.
TEST(NormalForm, DemoCellModesAreTheDiagonals) {
    particle orbit;
    ASSERT_TRUE(closedorbitfromreference(800, {mathmode::exact}, &orbit));
    double m[4][4];
    cellmatrix(orbit, {mathmode::exact}, m);
    normalform f;
    std::string error;
    ASSERT_TRUE(computenormalform(m, &f, &error)) << error;
    const std::vector<opticsrow> rows = opticsscan({800}, {mathmode::exact});
    ASSERT_TRUE(rows[0].stable);
    EXPECT_NEAR(f.foldedtune[0], rows[0].tune1, 1e-9);
    EXPECT_NEAR(f.foldedtune[1], rows[0].tune2, 1e-9);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(f.betay[k] / f.betax[k], 1.0, 1e-6) << k;
        const double side = f.w[2][2 * k] / f.w[0][2 * k];
        EXPECT_NEAR(std::fabs(side), 1.0, 1e-6) << k;
        EXPECT_NEAR(f.w[3][2 * k + 1], side * f.w[1][2 * k + 1], 1e-6 * std::fabs(f.w[1][2 * k + 1])) << k;
        std::printf("mode %d: tune %.10f, beta %.6f m in x and %.6f m in y, alpha %.6f, %s\n", k + 1,
                    f.tune[k], f.betax[k], f.betay[k], f.alphax[k],
                    side > 0 ? "u = (x + y)/sqrt 2" : "v = (x - y)/sqrt 2");
    }
    EXPECT_LT(f.w[2][0] / f.w[0][0] * (f.w[2][2] / f.w[0][2]), 0.0);  // one mode along u, the other along v
}

// A point tracked through a coupled matrix: in normalised coordinates each mode keeps its action and
// its signal n[2k] - i n[2k+1] turns at the mode's tune, which the frequency analysis finds; and the
// coordinates convert back to the point.
TEST(NormalForm, NormalisedCoordinatesTurnAtTheTunes) {
    double w0[4][4], inverse[4][4], rotation[4][4], m[4][4];
    couplednormaliser(w0);
    symplecticinverse(w0, inverse);
    blockrotation(2 * M_PI * 0.2213, 2 * M_PI * 0.8618, rotation);
    multiply(w0, rotation, m);
    multiply(m, inverse, m);
    normalform f;
    std::string error;
    ASSERT_TRUE(computenormalform(m, &f, &error)) << error;
    constexpr int cells = 1024;
    naffplan plan;
    ASSERT_TRUE(makenaffplan(cells, 1, &plan, &error)) << error;
    std::vector<double> re[2], im[2];
    double v[4] = {1e-3, -2e-4, 5e-4, 3e-4}, n[4], back[4], first[2] = {};
    for (int cell = 0; cell < cells; ++cell) {
        normalisedcoordinates(f, v, n);
        physicalcoordinates(f, n, back);
        for (int i = 0; i < 4; ++i) ASSERT_NEAR(back[i], v[i], 1e-15) << cell;
        for (int k = 0; k < 2; ++k) {
            re[k].push_back(n[2 * k]);
            im[k].push_back(-n[2 * k + 1]);
            const double action = (n[2 * k] * n[2 * k] + n[2 * k + 1] * n[2 * k + 1]) / 2;
            if (cell == 0) first[k] = action;
            ASSERT_NEAR(action, first[k], 1e-11 * first[k]) << cell;
        }
        double next[4];
        for (int i = 0; i < 4; ++i)
            next[i] = ((m[i][0] * v[0] + m[i][1] * v[1]) + m[i][2] * v[2]) + m[i][3] * v[3];
        for (int i = 0; i < 4; ++i) v[i] = next[i];
    }
    naffwork work;
    for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(nafffrequency(plan, re[k].data(), im[k].data(), &work), f.tune[k], 1e-13) << k;
}

// End to end on the demo's cell at 800 MeV: a particle 10 um off the closed orbit, tracked 1024 cells
// in each math mode, its deviations turned into normalised coordinates by the one-cell matrix's normal
// form; the frequency analysis of each mode's signal gives the eigentunes within 1e-7 (the detuning
// at this amplitude is far below that).
TEST(NormalForm, SmallAmplitudeTunesOfTheDemoCellAreItsEigentunes) {
    particle orbit;
    ASSERT_TRUE(closedorbitfromreference(800, mathmode::exact, &orbit));
    double m[4][4];
    cellmatrix(orbit, mathmode::exact, m);
    normalform f;
    std::string error;
    ASSERT_TRUE(computenormalform(m, &f, &error)) << error;
    constexpr int cells = 1024;
    naffplan plan;
    ASSERT_TRUE(makenaffplan(cells, 1, &plan, &error)) << error;
    naffwork work;
    for (mathmode math : {mathmode::exact, mathmode::vector}) {
        particle p = orbit;
        p.x += 1e-5;
        p.y += 0.5e-5;
        std::vector<double> re[2], im[2];
        for (int cell = 0; cell < cells; ++cell) {
            const double v[4] = {p.x - orbit.x, p.xp - orbit.xp, p.y - orbit.y, p.yp - orbit.yp};
            double n[4];
            normalisedcoordinates(f, v, n);
            for (int k = 0; k < 2; ++k) {
                re[k].push_back(n[2 * k]);
                im[k].push_back(-n[2 * k + 1]);
            }
            p = onecell(p, math);
        }
        for (int k = 0; k < 2; ++k) {
            const double tune = nafffrequency(plan, re[k].data(), im[k].data(), &work);
            EXPECT_NEAR(tune, f.tune[k], 1e-7)
                << "mode " << k << (math == mathmode::exact ? " exact" : " vector");
            std::printf("mode %d, %s mode: NAFF %.12f, eigentune %.12f\n", k + 1,
                        math == mathmode::exact ? "exact" : "vector", tune, f.tune[k]);
        }
    }
}

TEST(NormalForm, RefusesWhatHasNoNormalForm) {
    struct {
        const char* what;
        matrix m;
        const char* message;
    } const cases[] = {
        {"hyperbolic x", {{2, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}}, "unstable"},
        {"equal tunes", {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}}, "same tune"},
        {"integer tune", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}}, "unstable"},
        {"not finite", {{NAN, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0.5, 1}, {0, 0, -0.75, 0.5}}, "not finite"},
    };
    for (const auto& c : cases) {
        normalform f;
        std::string error;
        EXPECT_FALSE(computenormalform(c.m, &f, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // Coupled complex quadruplet: a rotation by a complex-unstable mix (eigenvalues r e^(+-i phi),
    // 1/r e^(+-i phi)).
    double w0[4][4], inverse[4][4], m[4][4];
    couplednormaliser(w0);
    symplecticinverse(w0, inverse);
    const double r = 1.2, c = std::cos(0.7), s = std::sin(0.7);
    const matrix quad = {
        {r * c, 0, r * s, 0}, {0, c / r, 0, s / r}, {-r * s, 0, r * c, 0}, {0, -s / r, 0, c / r}};
    multiply(w0, quad, m);
    multiply(m, inverse, m);
    normalform f;
    std::string error;
    EXPECT_FALSE(computenormalform(m, &f, &error));
    EXPECT_NE(error.find("unstable"), std::string::npos) << error;
}

// The closed orbit of a kick theta at the observation point, the dispersion's analogue: with an
// uncoupled cell of beta and tune nu, x = beta theta cot(pi nu) / 2 there (the textbook closed-orbit
// formula), x' follows from x and alpha, and y stays 0.
TEST(NormalForm, PeriodicDispersionOfAKick) {
    const double beta = 8.0, alpha = 1.3, nu = 0.23, theta = 1e-3;
    double m[4][4] = {};
    twissblock(beta, alpha, 2 * M_PI * nu, m, 0);
    twissblock(5.0, 0.0, 2 * M_PI * 0.31, m, 1);
    const double g[4] = {0, theta, 0, 0};
    double d[4];
    ASSERT_TRUE(periodicdispersion(m, g, d));
    const double x = beta * theta / (2 * std::tan(M_PI * nu));
    EXPECT_NEAR(d[0], x, 1e-15);
    // Just after the kick: x' = (theta/2)(1 - alpha cot(pi nu)) from the same formula's derivative.
    EXPECT_NEAR(d[1], theta / 2 * (1 - alpha / std::tan(M_PI * nu)), 1e-15);
    EXPECT_EQ(d[2], 0.0);
    EXPECT_EQ(d[3], 0.0);
    const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    EXPECT_FALSE(periodicdispersion(identity, g, d));
}

}  // namespace
