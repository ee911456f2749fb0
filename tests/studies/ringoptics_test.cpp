// The optics of a ring with magnet errors: the closed orbit of a single field error against the
// linear estimate from the perfect ring's one-turn matrix, the orbit at every cell of the turn,
// and the largest distortion and where it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "studies/optics.h"
#include "tracking/engine.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"

namespace {

double coordinate(const particle& p, int k) { return k == 0 ? p.x : k == 1 ? p.xp : k == 2 ? p.y : p.yp; }

// x = a^-1 b by Gaussian elimination with partial pivoting.
void solve(double a[4][4], double b[4], double x[4]) {
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        for (int k = 0; k < 4; ++k) std::swap(a[c][k], a[pivot][k]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = 0; k < 4; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = 3; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < 4; ++k) s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
}

}  // namespace

TEST(RingOptics, ASingleFieldErrorsOrbitIsTheLinearEstimateOfTheOneTurnMatrix) {
    // The linear estimate: with z0 the perfect ring's closed orbit, M its one-turn matrix (the
    // one-cell matrix to the 16th power) and d = T(z0) - z0 what one turn with the error makes of
    // z0, the orbit is z0 + (I - M)^-1 d, to first order in the error.
    latticedef perfect;
    std::string error;
    ASSERT_TRUE(
        readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring.toml", &perfect, &error))
        << error;
    ASSERT_EQ(perfect.cellsperturn, 16);
    latticedef ring = perfect;
    ASSERT_TRUE(parseerrortable("cell,element,field_error,dx_m,dy_m,roll_rad\n3,0,0.0005,0,0,0\n", ring,
                                &ring.errors, &error))
        << error;
    ring.errorsfrom = errorsource::table;
    const engineoptions exact{mathmode::exact, 1};
    particle z0;
    ASSERT_TRUE(closedorbitfromreference(6, exact, &z0, perfect));
    double cell[4][4], turn[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    cellmatrix(z0, exact, cell, perfect);
    for (int n = 0; n < 16; ++n) {
        double next[4][4] = {};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < 4; ++k) next[r][c] += cell[r][k] * turn[k][c];
        std::memcpy(turn, next, sizeof turn);
    }
    particle once = z0;
    engine e(exact, ring);
    cellrun run;
    run.cells = 16;
    trackcells(e, &once, nullptr, 1, run);
    double a[4][4], d[4], shift[4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] = (r == c) - turn[r][c];
        d[r] = coordinate(once, r) - coordinate(z0, r);
    }
    solve(a, d, shift);
    const double size = std::fmax(std::fabs(shift[0]), std::fabs(shift[2]));
    EXPECT_GT(size, 1e-4);  // the error moves the orbit by a fraction of a millimetre or more

    const std::vector<opticsrow> rows = opticsscan({6}, exact, nullptr, ring);
    ASSERT_TRUE(rows[0].found);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(coordinate(rows[0].orbit, k), coordinate(z0, k) + shift[k], 0.01 * size) << k;
    // The orbit at each cell is the one before it one cell on, and the turn closes.
    ASSERT_EQ(rows[0].cellorbits.size(), 16u);
    double largest = 0;
    int64_t where = -1;
    for (int64_t c = 0; c < 16; ++c) {
        particle z = rows[0].cellorbits[static_cast<size_t>(c)];
        if (std::fabs(z.x - z0.x) > largest) {
            largest = std::fabs(z.x - z0.x);
            where = c;
        }
        cellrun one;
        one.cells = 1;
        one.firstcell = c;
        trackcells(e, &z, nullptr, 1, one);
        const particle& next = rows[0].cellorbits[static_cast<size_t>((c + 1) % 16)];
        EXPECT_NEAR(z.x, next.x, 1e-9) << c;
        EXPECT_NEAR(z.y, next.y, 1e-9) << c;
    }
    EXPECT_NEAR(rows[0].codx, largest, 1e-9);
    EXPECT_EQ(rows[0].codxcell, where);
    // Halving the error halves the distortion, as a linear effect does.
    ring.errors[3 * 4].field = 0.00025;
    const std::vector<opticsrow> half = opticsscan({6}, exact, nullptr, ring);
    EXPECT_NEAR(half[0].codx / rows[0].codx, 0.5, 0.01);
}

TEST(RingOptics, APerfectRingsTurnTunesAreItsCellTunesTimesItsCells) {
    latticedef ring;
    std::string error;
    ASSERT_TRUE(readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring.toml", &ring, &error))
        << error;
    const std::vector<opticsrow> rows = opticsscan({6}, {mathmode::exact, 1}, nullptr, ring);
    ASSERT_TRUE(rows[0].stable);
    // cos(2 pi Q_turn) = cos(2 pi 16 Q_cell), whichever way the tune is folded.
    const double pi = 3.141592653589793;
    EXPECT_NEAR(std::cos(2 * pi * rows[0].turntune1) + std::cos(2 * pi * rows[0].turntune2),
                std::cos(2 * pi * 16 * rows[0].tune1) + std::cos(2 * pi * 16 * rows[0].tune2), 1e-9);
    EXPECT_LT(rows[0].codx, 1e-12);  // no errors: no distortion
    EXPECT_LT(rows[0].cody, 1e-12);
}
