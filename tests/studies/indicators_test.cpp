// The frequency map's tunes and the chaos indicators, against linear theory and what an indicator
// must show: near the axis the tunes are the one-cell matrix's eigentunes, a regular orbit's
// tangent vector grows linearly and it retraces its path, a chaotic one's tangent vector grows
// exponentially; a ring whose magnets carry errors is retraced cell by cell; and a beam's sigmas
// are the modes' beta functions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "studies/indicators.h"
#include "studies/normalbeam.h"
#include "studies/optics.h"
#include "tracking/latticefile.h"

namespace {

// The normal modes of an optics row (its closed orbit and normal form).
normalbeam beamof(const opticsrow& row) {
    EXPECT_TRUE(row.haveform);
    normalbeam beam;
    beam.known = row.haveform;
    beam.form = row.form;
    beam.orbit = row.orbit;
    return beam;
}

// The demo's cell at 800 MeV in its normal modes (the closed orbit is the axis).
normalbeam demobeam(mathmode math) { return beamof(opticsscan({800}, {math, 1})[0]); }

struct measured {
    int64_t lost;
    std::vector<double> values;  // indicatornames' columns
};

std::vector<measured> measure(const std::vector<particle>& p, int64_t cells, const normalbeam& beam,
                              mathmode math, bool tunes, int threads = 1,
                              const latticedef& lattice = demolattice()) {
    engine e({math, static_cast<unsigned>(threads)}, lattice);
    indicatorsettings settings;
    settings.on = true;
    settings.tunes = tunes;
    settings.period = periodcells(lattice);
    const size_t width = indicatornames(settings).size();
    std::vector<int64_t> lost(p.size());
    std::vector<double> results(p.size() * width);
    EXPECT_TRUE(
        trackindicators(e, p.data(), lost.data(), results.data(), p.size(), cells, beam, settings, {}));
    std::vector<measured> out;
    for (size_t i = 0; i < p.size(); ++i)
        out.push_back({lost[i], std::vector<double>(results.begin() + static_cast<long>(i * width),
                                                    results.begin() + static_cast<long>((i + 1) * width))});
    return out;
}

TEST(FrequencyMap, SmallAmplitudeTunesAreTheEigentunes) {
    for (mathmode math : {mathmode::exact, mathmode::vector}) {
        const normalbeam beam = demobeam(math);
        const std::vector<opticsrow> optics = opticsscan({800}, {math, 1});
        // A thousandth of a sigma: the detuning with amplitude is far below 1e-7 there.
        std::vector<particle> p;
        for (double angle : {20.0, 45.0, 70.0}) p.push_back(normalgridpoint(beam, 0.001, angle));
        for (const measured& m : measure(p, 2048, beam, math, true)) {
            ASSERT_EQ(m.lost, survived);
            for (int k : {0, 2}) EXPECT_NEAR(m.values[k], optics[0].tune1, 1e-7) << k;
            for (int k : {1, 3}) EXPECT_NEAR(m.values[k], optics[0].tune2, 1e-7) << k;
            EXPECT_LT(m.values[4], -7);  // the diffusion index: the tunes do not move
        }
    }
}

// A ring whose magnets carry errors is sampled once a turn, where its one-turn normal form holds:
// near the axis the tunes are the one-turn matrix's eigentunes (sampled every cell they were not).
TEST(FrequencyMap, ARingWithErrorsHasTheOneTurnEigentunes) {
    latticedef ring;
    std::string error;
    ASSERT_TRUE(
        readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring-errors.toml", &ring, &error))
        << error;
    ASSERT_EQ(periodcells(ring), 16);
    const std::vector<opticsrow> rows = opticsscan({6}, {mathmode::exact, 1}, nullptr, ring);
    ASSERT_TRUE(rows[0].haveform);
    const normalbeam beam = beamof(rows[0]);
    const std::vector<particle> p = {normalgridpoint(beam, 0.001, 30), normalgridpoint(beam, 0.001, 60)};
    for (const measured& m : measure(p, 16 * 512, beam, mathmode::exact, true, 2, ring)) {
        ASSERT_EQ(m.lost, survived);
        for (int k : {0, 2}) EXPECT_NEAR(m.values[k], rows[0].tune1, 1e-6) << k;
        for (int k : {1, 3}) EXPECT_NEAR(m.values[k], rows[0].tune2, 1e-6) << k;
    }
}

// At 60 degrees of the normal-mode plane the demo cell's aperture after 1000 cells lies near
// 2 sigma (of 1.5e-4 m rad): half a sigma is regular, 1.8 sigma chaotic but still inside.
TEST(ChaosIndicators, RegularOrbitsGrowLinearlyAndRetraceChaoticOnesGrowExponentially) {
    const normalbeam beam = demobeam(mathmode::exact);
    const std::vector<particle> p = {normalgridpoint(beam, 0.5, 60), normalgridpoint(beam, 1.0, 60),
                                     normalgridpoint(beam, 1.8, 60)};
    std::vector<std::vector<measured>> at;  // after 500, 1000, 2000 cells
    for (int64_t cells : {500, 1000, 2000}) at.push_back(measure(p, cells, beam, mathmode::exact, false, 2));
    for (int i : {0, 1}) {
        // The tangent vector's length (10^fli) about doubles with the cells: the shear of the
        // detuning, linear in time.
        for (int k : {0, 1}) {
            ASSERT_EQ(at[k + 1][i].lost, survived);
            const double ratio = std::pow(10.0, at[k + 1][i].values[0] - at[k][i].values[0]);
            EXPECT_GT(ratio, 1.4) << i << " " << k;
            EXPECT_LT(ratio, 2.6) << i << " " << k;
        }
        // Back through the inverse steps to rounding (the amplitude is about 1e-2 sqrt(m rad)).
        EXPECT_LT(at[1][i].values[1], 1e-13) << i;
    }
    // The chaotic orbit's length gains orders of magnitude from 500 to 1000 cells, and rounding
    // grows with it until going back ends far from the start.
    ASSERT_EQ(at[1][2].lost, survived);
    EXPECT_GT(at[1][2].values[0] - at[0][2].values[0], 3);
    EXPECT_GT(at[1][2].values[1], 1e-8);
}

// A ring whose magnets carry realistic errors: every cell of the turn is carried forward and undone
// with its own magnets' field errors, offsets and rolls, so regular orbits retrace their path over
// a run that ends inside a turn, and a particle is lost where trackcells loses it.
TEST(ChaosIndicators, ARingWithErrorsIsRetracedCellByCell) {
    latticedef ring;
    std::string error;
    ASSERT_TRUE(
        readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring-errors.toml", &ring, &error))
        << error;
    const std::vector<opticsrow> rows = opticsscan({6}, {mathmode::exact, 1}, nullptr, ring);
    ASSERT_TRUE(rows[0].haveform);
    const normalbeam beam = beamof(rows[0]);
    std::vector<particle> p = {normalgridpoint(beam, 0.2, 30), normalgridpoint(beam, 0.5, 75),
                               normalgridpoint(beam, 40, 10)};
    const int64_t cells = 37;  // two turns and five cells
    const std::vector<measured> got = measure(p, cells, beam, mathmode::exact, false, 2, ring);
    engine e({mathmode::exact, 1}, ring);
    std::vector<int64_t> lost(p.size());
    cellrun run;
    run.cells = cells;
    trackcells(e, p.data(), lost.data(), p.size(), run);
    for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(got[i].lost, lost[i]) << i;
    for (size_t i : {0, 1}) {
        ASSERT_EQ(got[i].lost, survived);
        EXPECT_LT(got[i].values[1], 1e-13) << i;
    }
    EXPECT_NE(got[2].lost, survived);
}

// The normalised amplitude is the linear motion's invariant: near the axis (where the field's
// nonlinearity changes it by a part in 1e5) a particle keeps its
// amplitude in sigmas cell after cell while x and y swing by factors of the beta functions.
TEST(NormalBeam, SigmaAmplitudeIsInvariantNearTheAxis) {
    const normalbeam beam = demobeam(mathmode::exact);
    engine e({mathmode::exact, 1});
    for (double angle : {0.0, 35.0, 90.0}) {
        particle p = normalgridpoint(beam, 1e-4, angle);
        EXPECT_NEAR(sigmaamplitude(beam, p), 1e-4, 1e-15);
        double lowest = 1, highest = 0;
        for (int c = 0; c < 50; ++c) {
            cellrun run;
            run.cells = 1;
            trackcells(e, &p, nullptr, 1, run);
            EXPECT_NEAR(sigmaamplitude(beam, p), 1e-4, 1e-8) << angle << " " << c;
            lowest = std::fmin(lowest, std::fabs(p.x));
            highest = std::fmax(highest, std::fabs(p.x));
        }
        EXPECT_LT(lowest, 0.3 * highest) << angle;  // the coordinates themselves do move
    }
}

}  // namespace
