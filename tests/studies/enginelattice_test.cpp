// The engine on lattices other than the demo's: exact mode against the plain oracle bit for bit
// with each integrator, vector mode the same for any threads and SIMD width, and the integrators'
// orders of convergence on the linear map.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "studies/optics.h"
#include "tests/support/latticeoracle.h"
#include "tests/support/testlattice.h"
#include "tests/support/trackingoracle.h"
#include "tracking/engine.h"
#include "tracking/latticefile.h"

namespace {

latticedef otherlattice(integrator method) { return testlattice::lattice(method); }

// The fixture's particles, and one outside at the start.
std::vector<particle> probes() {
    std::vector<particle> beam = testlattice::probes();
    beam.push_back({0.31, 0, 0, 0, 250});
    return beam;
}

const auto& methods = testlattice::methods;

}  // namespace

TEST(EngineLattice, CellsMatchThePlainOracleBitForBitInExactMode) {
    for (integrator method : methods) {
        const latticedef l = otherlattice(method);
        std::vector<particle> expected = probes();
        std::vector<int64_t> expectedlost;
        latticeoracle::cells(l, expected, expectedlost, 30, 10, 14);
        int lostcount = 0;
        for (int64_t c : expectedlost) lostcount += c >= 0;
        EXPECT_GT(lostcount, 1) << integratorname(method);
        EXPECT_LT(lostcount, static_cast<int>(expected.size())) << integratorname(method);
        for (unsigned threads : {1u, 2u, 3u}) {
            engine e({mathmode::exact, threads}, l);
            std::vector<particle> beam = probes();
            std::vector<int64_t> lost(beam.size());
            cellrun run;
            run.cells = 30;
            run.accelerate = true;
            run.from = 10;
            run.to = 14;
            ASSERT_TRUE(trackcells(e, beam.data(), lost.data(), beam.size(), run));
            EXPECT_EQ(lost, expectedlost) << integratorname(method) << ", " << threads << " threads";
            EXPECT_TRUE(trackingoracle::samebits(beam, expected))
                << integratorname(method) << ", " << threads;
        }
    }
}

TEST(EngineLattice, FramesMatchThePlainOracleBitForBitInExactMode) {
    for (integrator method : methods) {
        const latticedef l = otherlattice(method);
        std::vector<particle> expected = probes(), beam = probes();
        double expecteddistance = l.start, distance = l.start;
        engine e({mathmode::exact, 2}, l);
        for (int f = 0; f < 40; ++f) {
            const bool fast = f % 7 != 3, accelerated = f % 5 == 1;
            latticeoracle::frame(l, expected, &expecteddistance, fast, accelerated);
            advanceandaccelerate(e, beam.data(), beam.size(), &distance, fast, accelerated);
            ASSERT_EQ(distance, expecteddistance) << integratorname(method) << " frame " << f;
        }
        EXPECT_TRUE(trackingoracle::samebits(beam, expected)) << integratorname(method);
    }
}

TEST(EngineLattice, TheDemoCellAsALatticeIsTheDemosOracle) {
    // The compiled-in cell through the general engine is the demo's frame, bit for bit.
    std::vector<particle> expected = probes(), beam = probes();
    for (particle& p : expected) p.energy = 800 * (p.energy / 250);
    beam = expected;
    double expecteddistance = startdistance, distance = demolattice().start;
    engine e({mathmode::exact, 3});
    for (int f = 0; f < 30; ++f) {
        trackingoracle::frame(expected, &expecteddistance, f != 4, f == 7);
        advanceandaccelerate(e, beam.data(), beam.size(), &distance, f != 4, f == 7);
    }
    EXPECT_EQ(distance, expecteddistance);
    EXPECT_TRUE(trackingoracle::samebits(beam, expected));
}

TEST(EngineLattice, VectorModeGivesTheSameBytesForAnyThreadsAndWidth) {
    for (integrator method : methods) {
        const latticedef l = otherlattice(method);
        std::vector<particle> reference;
        std::vector<int64_t> referencelost;
        for (bool portable : {false, true})
            for (unsigned threads : {1u, 2u, 3u}) {
                engineoptions o{mathmode::vector, threads, portable};
                engine e(o, l);
                std::vector<particle> beam = probes();
                std::vector<int64_t> lost(beam.size());
                cellrun run;
                run.cells = 25;
                trackcells(e, beam.data(), lost.data(), beam.size(), run);
                if (reference.empty()) {
                    reference = beam;
                    referencelost = lost;
                    continue;
                }
                EXPECT_EQ(lost, referencelost) << integratorname(method);
                EXPECT_TRUE(trackingoracle::samebits(beam, reference))
                    << integratorname(method) << " " << threads;
            }
    }
}

TEST(EngineIntegrators, ConvergeAtTheirOrdersOnTheLinearMap) {
    // The demo's cell with D as long as F, so that every element's step halves with the step.
    // An error that shrinks as h^p makes successive differences at h, h/2, h/4 fall by 2^p. The
    // one-cell matrix about the axis (the closed orbit at 800 MeV) converges at each integrator's
    // order. Its eigentunes do too, but kick-drift's at order 2: its magnet maps are the leapfrog's
    // conjugated by half a drift at either end, which moves the observation point by h/2 (the
    // matrix, first order) but cannot change the tunes.
    struct ordercase {
        integrator method;
        double step;  // m, the coarsest
        double matrixorder, tuneorder;
    };
    const ordercase cases[] = {{integrator::kickdrift, 0.1, 1, 2},
                               {integrator::driftkickdrift, 0.1, 2, 2},
                               {integrator::yoshida4, 0.4, 4, 4}};
    for (const ordercase& c : cases) {
        double tunes[3][2], matrices[3][4][4];
        for (int k = 0; k < 3; ++k) {
            latticedef l = demolattice();
            l.elements[1].length = 0.4;
            l.method = c.method;
            l.step = c.step / (1 << k);
            std::string key, fault;
            ASSERT_TRUE(checklattice(&l, &key, &fault)) << key << ": " << fault;
            const std::vector<opticsrow> rows = opticsscan({800}, {mathmode::exact}, nullptr, l);
            ASSERT_TRUE(rows[0].stable) << integratorname(c.method);
            tunes[k][0] = rows[0].tune1;
            tunes[k][1] = rows[0].tune2;
            cellmatrix(particle{0, 0, 0, 0, 800}, {mathmode::exact}, matrices[k], l);
        }
        for (int t = 0; t < 2; ++t) {
            const double ratio = (tunes[0][t] - tunes[1][t]) / (tunes[1][t] - tunes[2][t]);
            EXPECT_NEAR(std::log2(ratio), c.tuneorder, 0.25)
                << integratorname(c.method) << " tune " << t + 1 << ": " << tunes[0][t] << ", " << tunes[1][t]
                << ", " << tunes[2][t];
        }
        double coarse = 0, fine = 0;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                coarse = std::fmax(coarse, std::fabs(matrices[0][r][k] - matrices[1][r][k]));
                fine = std::fmax(fine, std::fabs(matrices[1][r][k] - matrices[2][r][k]));
            }
        EXPECT_NEAR(std::log2(coarse / fine), c.matrixorder, 0.25) << integratorname(c.method) << " matrix";
    }
}
