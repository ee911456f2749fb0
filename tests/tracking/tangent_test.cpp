// The tangent and reverse maps: the particle they carry is trackcells' bit for bit, the tangent
// vectors are the map's derivatives (against difference quotients of the tracking itself) and
// keep it symplectic to rounding, and a cell undone returns the particle, with every integrator
// and math path, also in a ring whose every magnet has its own field error, offsets and roll.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "particles/kinematics.h"
#include "particles/species.h"
#include "tests/support/trackingoracle.h"
#include "tracking/compiledlattice.h"
#include "tracking/engine.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "tracking/tangent.h"

namespace {

// The demo's cell with each integrator, and the test ring (another particle energy, index and
// field) with the leapfrog, perfect and as a turn of three cells whose magnets carry errors of
// every kind, large enough that each magnet's offsets and roll change the map's derivatives.
std::vector<latticedef> lattices() {
    std::vector<latticedef> all;
    for (integrator method : {integrator::kickdrift, integrator::driftkickdrift, integrator::yoshida4}) {
        latticedef l = demolattice();
        l.method = method;
        std::string key, fault;
        EXPECT_TRUE(checklattice(&l, &key, &fault)) << key << ": " << fault;
        all.push_back(l);
    }
    latticedef ring;
    std::string error;
    EXPECT_TRUE(readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring.toml", &ring, &error))
        << error;
    all.push_back(ring);
    ring.name = "ring with errors";
    ring.cellsperturn = 3;
    ring.errorsfrom = errorsource::generator;
    ring.generator.seed = 5;
    ring.generator.fieldrms = 1e-3;
    ring.generator.dxrms = ring.generator.dyrms = 5e-4;
    ring.generator.rollrms = 2e-3;
    ring.errors = generateerrors(ring);
    std::string key;
    EXPECT_TRUE(checklattice(&ring, &key, &error)) << key << ": " << error;
    all.push_back(ring);
    return all;
}

// The cells of the map the optics take: a turn of a ring with errors, else one cell.
int64_t period(const latticedef& l) { return l.errors.empty() ? 1 : l.cellsperturn; }

// Particles inside the aperture, from near the axis to the nonlinear region, at the lattice's
// reference energy and off it (the ring's aperture is 0.4 m, its orbits' excursion 0.27 m).
std::vector<particle> probes(const latticedef& l) {
    std::vector<particle> beam;
    const double scale = l.aperture / 0.5;
    for (int i = 0; i < 11; ++i) {
        const double a = 0.005 * i * scale, t = 0.9 * i;
        beam.push_back({a * std::cos(t), 0.0004 * std::sin(2 * t), a * std::sin(t), -0.0003 * std::cos(t),
                        l.referenceenergy * (1 + 0.002 * (i % 3 - 1))});
    }
    return beam;
}

const engineoptions modes[] = {{mathmode::exact, 2}, {mathmode::vector, 2}, {mathmode::vector, 1, true}};

std::string named(const latticedef& l, const engineoptions& o) {
    return std::string(integratorname(l.method)) + " " + l.name + " " + mathmodename(o.math) +
           (o.portablesimd ? " portable" : "");
}

TEST(TangentMap, ParticleIsTrackcellsBitForBit) {
    for (const latticedef& l : lattices())
        for (const engineoptions& o : modes) {
            engine e(o, l);
            std::vector<particle> expected = probes(l);
            cellrun run;
            run.cells = 7;
            trackcells(e, expected.data(), nullptr, expected.size(), run);
            std::vector<particle> start = probes(l), got(start.size());
            for (tangentkind kind : {tangentkind::single, tangentkind::jacobian}) {
                tangentblock t;
                loadtangentblock(e, start.data(), static_cast<int>(start.size()), kind, &t);
                for (int v = 0; v < tangentvectors(t); ++v) t.t[v][v % 4][0] = 1;
                for (int c = 0; c < 7; ++c) tangentcell(e, &t, c);
                for (size_t i = 0; i < got.size(); ++i) got[i] = tangentlane(t, static_cast<int>(i));
                EXPECT_TRUE(trackingoracle::samebits(got, expected)) << named(l, o);
            }
        }
}

// One component of a particle by index (x, x', y, y').
double& coordinate(particle& p, int k) {
    double* c[4] = {&p.x, &p.xp, &p.y, &p.yp};
    return *c[k];
}

particle afterperiod(engine& e, particle p) {
    cellrun run;
    run.cells = period(e.lattice().lattice);
    trackcells(e, &p, nullptr, 1, run);
    return p;
}

// Symmetric difference quotients of one period with displacements of 1e-6 (error about 1e-12 times
// the third derivative); the momentum's from kinetic energies of p (1 +- 1e-6).
TEST(TangentMap, JacobianIsTheMapsDerivativeAndSymplectic) {
    for (const latticedef& l : lattices()) {
        const engineoptions o{mathmode::exact, 1};
        engine e(o, l);
        const double mc2 = latticerestenergymev(l);
        for (const particle& p : probes(l)) {
            double m[4][4], g[4];
            celljacobian(e, p, m, g, period(l));
            for (int k = 0; k < 4; ++k) {
                particle up = p, down = p;
                coordinate(up, k) += 1e-6;
                coordinate(down, k) -= 1e-6;
                particle a = afterperiod(e, up), b = afterperiod(e, down);
                const double width = coordinate(up, k) - coordinate(down, k);
                for (int r = 0; r < 4; ++r) {
                    const double quotient = (coordinate(a, r) - coordinate(b, r)) / width;
                    EXPECT_NEAR(m[r][k], quotient, 1e-7 * (1 + std::fabs(quotient))) << named(l, o) << r << k;
                }
            }
            // Kinetic energy of momentum p0 (1 + d): sqrt((p c)^2 + mc2^2) - mc2 in MeV units.
            const double p0 = std::sqrt(p.energy * (p.energy + 2 * mc2));
            particle up = p, down = p;
            up.energy = std::sqrt(p0 * p0 * (1 + 1e-6) * (1 + 1e-6) + mc2 * mc2) - mc2;
            down.energy = std::sqrt(p0 * p0 * (1 - 1e-6) * (1 - 1e-6) + mc2 * mc2) - mc2;
            particle a = afterperiod(e, up), b = afterperiod(e, down);
            for (int r = 0; r < 4; ++r) {
                const double quotient = (coordinate(a, r) - coordinate(b, r)) / 2e-6;
                EXPECT_NEAR(g[r], quotient, 1e-6 * (1 + std::fabs(quotient)))
                    << named(l, o) << " momentum " << r;
            }
            // M^T S M = S, S the symplectic form of (x, x') and (y, y').
            const double s[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    double sum = 0;
                    for (int a1 = 0; a1 < 4; ++a1)
                        for (int b1 = 0; b1 < 4; ++b1) sum += m[a1][i] * s[a1][b1] * m[b1][j];
                    EXPECT_NEAR(sum, s[i][j], 1e-13) << named(l, o) << " " << i << j;
                }
        }
    }
}

// The other math paths give the exact mode's Jacobian to their functions' rounding.
TEST(TangentMap, EveryMathPathGivesTheSameJacobianToRounding) {
    for (const latticedef& l : lattices()) {
        engine exact({mathmode::exact, 1}, l), simd({mathmode::vector, 1}, l),
            portable({mathmode::vector, 1, true}, l);
        for (const particle& p : probes(l)) {
            double a[4][4], b[4][4], c[4][4], g[4];
            celljacobian(exact, p, a, g, period(l));
            celljacobian(simd, p, b, g, period(l));
            celljacobian(portable, p, c, g, period(l));
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(b[r][k], a[r][k], 1e-12 * (1 + std::fabs(a[r][k]))) << l.name;
                    EXPECT_EQ(b[r][k], c[r][k]) << l.name;  // vector mode: the same bits on every path
                }
        }
    }
}

// Forward 200 cells, back 200 cells: regular orbits come back to rounding, about 1e-13 m here.
TEST(ReverseMap, UndoesCellsForEveryIntegratorAndPath) {
    for (const latticedef& l : lattices())
        for (const engineoptions& o : modes) {
            engine e(o, l);
            const std::vector<particle> start = probes(l);
            std::vector<particle> beam = start;
            cellrun run;
            run.cells = 200;
            std::vector<int64_t> lost(beam.size());
            trackcells(e, beam.data(), lost.data(), beam.size(), run);
            tangentblock t;
            loadtangentblock(e, beam.data(), static_cast<int>(beam.size()), tangentkind::single, &t);
            for (int c = 0; c < 200; ++c) reversecell(e, &t, 199 - c);
            for (size_t i = 0; i < start.size(); ++i) {
                ASSERT_EQ(lost[i], survived) << named(l, o) << " " << i;
                const particle back = tangentlane(t, static_cast<int>(i));
                const double distance =
                    std::hypot(std::hypot(back.x - start[i].x, back.y - start[i].y),
                               8 * std::hypot(back.xp - start[i].xp, back.yp - start[i].yp));
                EXPECT_LT(distance, 1e-11) << named(l, o) << " " << i;
            }
        }
}

}  // namespace
