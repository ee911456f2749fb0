// The coupled optics from the tangent map, against physics the code does not contain: the demo's
// cell is a normal FODO in the diagonal coordinates u = (x + y)/sqrt 2, v = (x - y)/sqrt 2 (its
// linearised kick couples x and y symmetrically), and a scaling cell's closed orbit climbs as
// ln(p / p_ref) / k, so its dispersion is 1/k vertically and nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "studies/optics.h"
#include "tracking/latticefile.h"

namespace {

TEST(CellOptics, DemoCellIsANormalFodoInTheDiagonalCoordinates) {
    for (double energy : {300.0, 800.0}) {
        const std::vector<opticsrow> rows = opticsscan({energy}, {mathmode::exact, 1});
        ASSERT_TRUE(rows[0].found && rows[0].stable && rows[0].haveform) << energy;
        const opticsrow& r = rows[0];
        EXPECT_NEAR(r.det, 1.0, 1e-13);
        // R takes (u, u', v, v') to (x, x', y, y'); it is its own inverse.
        const double h = std::sqrt(0.5);
        const double rot[4][4] = {{h, 0, h, 0}, {0, h, 0, h}, {h, 0, -h, 0}, {0, h, 0, -h}};
        double uv[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double sum = 0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) sum += rot[i][a] * r.matrix[a][b] * rot[b][j];
                uv[i][j] = sum;
            }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                if (i / 2 != j / 2) {
                    EXPECT_NEAR(uv[i][j], 0.0, 1e-13) << energy << " " << i << j;
                }
            }
        // Each block is a FODO's: determinant 1, and cos mu = trace / 2 gives one of the tunes.
        double blocktunes[2];
        for (int k = 0; k < 2; ++k) {
            const double(*b)[4] = uv;
            const int o = 2 * k;
            EXPECT_NEAR(b[o][o] * b[o + 1][o + 1] - b[o][o + 1] * b[o + 1][o], 1.0, 1e-13);
            blocktunes[k] = std::acos((b[o][o] + b[o + 1][o + 1]) / 2) / (2 * M_PI);
        }
        EXPECT_NEAR(std::fmin(blocktunes[0], blocktunes[1]), r.tune1, 1e-12);
        EXPECT_NEAR(std::fmax(blocktunes[0], blocktunes[1]), r.tune2, 1e-12);
        // So each mode is as wide in x as in y (Mais and Ripken's beta_kx = beta_ky).
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(r.form.betax[k], r.form.betay[k], 1e-10 * r.form.betax[k]) << k;
            EXPECT_NEAR(r.form.alphax[k], r.form.alphay[k], 1e-10) << k;
        }
    }
}

TEST(CellOptics, DispersionOfAScalingCellIsOneOverTheIndexVertically) {
    latticedef ring;
    std::string error;
    ASSERT_TRUE(readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring.toml", &ring, &error))
        << error;
    struct scalingcase {
        const latticedef* lattice;
        std::vector<double> energies;
        double index;  // 1/m
    };
    const scalingcase cases[] = {{&demolattice(), {200, 800, 1300}, 5.0}, {&ring, {3, 6, 12}, 1.3}};
    for (const scalingcase& c : cases) {
        const std::vector<opticsrow> rows = opticsscan(c.energies, {mathmode::exact, 1}, nullptr, *c.lattice);
        for (const opticsrow& r : rows) {
            ASSERT_TRUE(r.found && r.havedispersion) << c.lattice->name << " " << r.energy;
            EXPECT_NEAR(r.dispersion[0], 0.0, 1e-9) << r.energy;
            EXPECT_NEAR(r.dispersion[1], 0.0, 1e-9) << r.energy;
            EXPECT_NEAR(r.dispersion[2], 1 / c.index, 1e-9) << r.energy;
            EXPECT_NEAR(r.dispersion[3], 0.0, 1e-9) << r.energy;
        }
    }
}

}  // namespace
