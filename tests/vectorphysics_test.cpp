// Vector mode's physics next to exact mode's: the demo's beam accelerated until it is lost must
// be lost at the same pace, and the one-cell map must stay symplectic. Vector mode's own math is
// within 1 ulp of the correctly rounded functions; these tests catch a drift that the per-call
// accuracy sweep would let through (a wrong range, a step applied twice, a lost sign).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simulation/beam.h"
#include "studies/optics.h"
#include "tests/testrandom.h"
#include "tracking/frame.h"

namespace {

// What a run of the demo's beam through --fast --accelerate 0:399 --frames 400 reports.
struct acceleratedrun {
    std::vector<uint32_t> counts;      // after each frame's cull, as voxda-track prints them
    std::vector<particle> afterfirst;  // the beam after the first frame
};

acceleratedrun runaccelerated(mathmode math) {
    dynarray beam;
    {
        freshrandom seed;
        makebeam(&beam);
    }
    engine e({math, 2});
    acceleratedrun run;
    framehooks hooks;
    hooks.report = [](const framestatus& status, void* context) {
        static_cast<acceleratedrun*>(context)->counts.push_back(status.count);
    };
    hooks.context = &run;
    double distance = startdistance;
    for (int frame = 0; frame < 400; ++frame) {
        runframe(e, &beam, &distance, beamsize, {true, true}, hooks);
        if (frame == 0)
            run.afterfirst.assign(static_cast<particle*>(beam.data),
                                  static_cast<particle*>(beam.data) + beam.count);
    }
    dynarrayrelease(beam);
    return run;
}

// The first frame whose count is below `below`, or -1.
long firstframebelow(const std::vector<uint32_t>& counts, uint32_t below) {
    for (size_t f = 0; f < counts.size(); ++f)
        if (counts[f] < below) return static_cast<long>(f);
    return -1;
}

TEST(VectorPhysics, AcceleratedBeamIsLostAsInExactMode) {
    const acceleratedrun exact = runaccelerated(mathmode::exact);
    const acceleratedrun vector = runaccelerated(mathmode::vector);
    ASSERT_EQ(exact.counts.size(), 400u);
    ASSERT_EQ(vector.counts.size(), 400u);
    ASSERT_EQ(exact.counts[0], beamsize);
    // Really two maths: after one cell the coordinates already differ in their last bits.
    ASSERT_EQ(exact.afterfirst.size(), vector.afterfirst.size());
    EXPECT_NE(std::memcmp(exact.afterfirst.data(), vector.afterfirst.data(),
                          exact.afterfirst.size() * sizeof(particle)),
              0);

    const long exactfirst = firstframebelow(exact.counts, beamsize);
    const long exactlast = firstframebelow(exact.counts, 1);
    ASSERT_GT(exactfirst, 0);
    ASSERT_GT(exactlast, exactfirst) << "the exact run must lose its whole beam within the 400 frames";
    EXPECT_LE(std::abs(firstframebelow(vector.counts, beamsize) - exactfirst), 1) << "exact: " << exactfirst;
    EXPECT_LE(std::abs(firstframebelow(vector.counts, 1) - exactlast), 1) << "exact: " << exactlast;
    // Every frame within 1 % of the beam (100 particles).
    for (size_t f = 0; f < exact.counts.size(); ++f)
        EXPECT_LE(std::abs(static_cast<long>(vector.counts[f]) - static_cast<long>(exact.counts[f])),
                  static_cast<long>(beamsize / 100))
            << "frame " << f;
}

// Largest |J^T Omega J - Omega| over the entries, Omega the symplectic form of (x, xp), (y, yp).
double symplecticerror(const double j[4][4]) {
    const double omega[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}};
    double worst = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) sum += j[a][r] * omega[a][b] * j[b][c];
            worst = std::fmax(worst, std::fabs(sum - omega[r][c]));
        }
    return worst;
}

// Around the axis (on it and a few millimetres and milliradians off it, where the demo's beam
// lives), vector mode's one-cell Jacobian keeps the symplectic form and equals exact mode's.
TEST(VectorPhysics, OneCellMapStaysSymplecticAroundTheAxis) {
    const particle points[] = {
        {0, 0, 0, 0, 800},
        {0.003, 0, 0, 0, 800},
        {0, 0, 0.003, 0, 800},
        {0, 0.0004, 0, -0.0004, 800},
        {-0.002, 0.0002, 0.004, 0.0003, 800},
        {0.01, -0.001, -0.01, 0.001, 800},
    };
    for (const particle& p : points) {
        double exact[4][4], vector[4][4];
        cellmatrix(p, mathmode::exact, exact);
        cellmatrix(p, mathmode::vector, vector);
        EXPECT_LT(symplecticerror(vector), 1e-8) << p.x << " " << p.xp << " " << p.y << " " << p.yp;
        double apart = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) apart = std::fmax(apart, std::fabs(vector[r][c] - exact[r][c]));
        EXPECT_LT(apart, 1e-8) << p.x << " " << p.xp << " " << p.y << " " << p.yp;
    }
}

}  // namespace
