// Vector mode's physics next to exact mode's: the demo's beam accelerated until it is lost must be
// lost at the same pace (the one-cell map's symplecticity is checked with the optics). Vector
// mode's own math is within 1 ulp of the correctly rounded functions; this catches a drift that
// the per-call accuracy sweep would let through (a wrong range, a step applied twice, a lost sign).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tracking/beam.h"
#include "tests/support/testrandom.h"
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

}  // namespace
