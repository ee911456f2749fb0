// Tests of the beam: generation, the element-locating rule, fast mode, acceleration, the cut.
#include "tracking/beam.h"
#include "tracking/cellsclock.h"
#include "tracking/engine.h"
#include "tracking/kernelplan.h"
#include "tracking/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/testbeam.h"
#include "tests/support/testrandom.h"
#include "tests/support/trackingoracle.h"
#include "util/random.h"

namespace {

// A straightforward evaluation of the formulas, written independently of the library,
// used as the oracle for bit-for-bit comparisons.
namespace oracle {

uint32_t state;
int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}
double uniform(double x) {
    int a = next();
    int b = next();
    return ((a / 32768.0) + b) / 32768.0 * x;
}

std::vector<particle> beam() {
    state = 1;
    std::vector<particle> out;
    while (out.size() < 10000) {
        double x = uniform(2.0) - 1, y = uniform(2.0) - 1, xp = uniform(2.0) - 1, yp = uniform(2.0) - 1;
        if (x * x + y * y + xp * xp + yp * yp > 1) continue;
        double a = std::sqrt(8.0 * 0.00015);
        double b = a / 8.0;
        out.push_back({a * x, b * xp, a * y, b * yp, 800.0});
    }
    return out;
}

// Steps of the cell from its start: F 0-7, O 8-87, D 88-96, O 97-176.
char elementofstep(int index) {
    index %= 177;
    if (index < 8) return 'F';
    if (index < 88) return 'O';
    if (index < 97) return 'D';
    return 'O';
}

void step(particle& p, char element) {
    if (element == 'F') trackingoracle::magnet(p, 0.05);
    if (element == 'D') trackingoracle::magnet(p, -0.05);
    trackingoracle::drift(p, 0.05);
}

}  // namespace oracle

std::vector<particle> particlesof(const dynarray& beam) {
    const particle* p = static_cast<const particle*>(beam.data);
    return std::vector<particle>(p, p + beam.count);
}

// Bitwise equality, so that -0.0 and 0.0, or two not-a-numbers, are told apart exactly.
bool samebits(const std::vector<particle>& a, const std::vector<particle>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(particle)) == 0;
}

// A probe put at 808 MeV on the axis before each step: its x' grows in F, falls in D
// and stays zero in a drift.
char elementseenbyprobe(dynarray& probe, double& distance) {
    particle& p = static_cast<particle*>(probe.data)[0];
    p = {0, 0, 0, 0, 808.0};
    advancebeam(testengine(), &probe, &distance, false);
    return p.xp > 0 ? 'F' : p.xp < 0 ? 'D' : 'O';
}

}  // namespace

TEST(BeamMake, TenThousandProtonsFillingTheEllipsoid) {
    freshrandom fresh;
    dynarray beam;
    makebeam(&beam);
    ASSERT_EQ(beam.count, 10000u);
    EXPECT_EQ(beam.elemsize, 40u);
    std::vector<particle> got = particlesof(beam);
    for (const particle& p : got) {
        ASSERT_EQ(p.energy, 800.0);
        ASSERT_LE(p.x * p.x + p.y * p.y, 0.0012 * (1 + 1e-12));
        double e = 0.00015, b = 8.0;
        ASSERT_LE(p.x * p.x / (b * e) + b * p.xp * p.xp / e + p.y * p.y / (b * e) + b * p.yp * p.yp / e,
                  1 + 1e-12);
    }
    EXPECT_TRUE(samebits(got, oracle::beam()));
    dynarrayrelease(beam);
}

TEST(BeamLattice, CellLength) {
    EXPECT_EQ(celllength("FODO"), 0.4 + 4.0 + 0.45 + 4.0);
    EXPECT_EQ(celllength("FODO"), 8.850000000000001);
    EXPECT_EQ(celllength("FoXD"), 0.4 + 0.45);
    EXPECT_EQ(celllength(""), 0.0);
}

TEST(BeamAdvance, ElementLocatingRuleFromTheStart) {
    dynarray probe = beamof({{0, 0, 0, 0, 808.0}});
    double distance = startdistance;
    // The first step lies in the second drift and leaves the distance at -1.95.
    EXPECT_EQ(elementseenbyprobe(probe, distance), 'O');
    EXPECT_EQ(distance, -2.0 + 0.05);
    std::string seen = "O";
    for (int i = 1; i < 40; ++i) seen += elementseenbyprobe(probe, distance);
    EXPECT_EQ(seen, std::string(40, 'O'));
    EXPECT_NEAR(distance, 0.0, 1e-12);
    EXPECT_EQ(elementseenbyprobe(probe, distance), 'F');  // the forty-first enters F
    // Two whole cells later the pattern is still 8 F, 80 O, 9 D, 80 O.
    seen.assign(1, 'F');  // not seen = "F": GCC 12 at -O3 warns falsely (-Wrestrict) on that assignment
    for (int i = 1; i < 2 * 177; ++i) seen += elementseenbyprobe(probe, distance);
    std::string cell =
        std::string(8, 'F') + std::string(80, 'O') + std::string(9, 'D') + std::string(80, 'O');
    EXPECT_EQ(seen, cell + cell);
    dynarrayrelease(probe);
}

TEST(BeamAdvance, FastModeIsOneWholeCellOf177Steps) {
    freshrandom fresh;
    dynarray fastbeam, slowbeam;
    makebeam(&fastbeam);
    slowbeam = dynarrayclone(fastbeam);
    double fastdistance = startdistance, slowdistance = startdistance;
    for (int frame = 0; frame < 3; ++frame) {
        advancebeam(testengine(), &fastbeam, &fastdistance, true);
        for (int i = 0; i < 177; ++i) advancebeam(testengine(), &slowbeam, &slowdistance, false);
        EXPECT_NEAR(fastdistance, startdistance + (frame + 1) * 8.85, 1e-9);
        EXPECT_EQ(fastdistance, slowdistance);
        EXPECT_TRUE(samebits(particlesof(fastbeam), particlesof(slowbeam))) << "frame " << frame;
    }
    // Back at the same place in the cell: the next single step is a drift again.
    dynarray probe = beamof({{0, 0, 0, 0, 808.0}});
    double d = fastdistance;
    std::string seen;
    for (int i = 0; i < 41; ++i) seen += elementseenbyprobe(probe, d);
    EXPECT_EQ(seen, std::string(40, 'O') + "F");
    dynarrayrelease(probe);
    dynarrayrelease(fastbeam);
    dynarrayrelease(slowbeam);
}

TEST(BeamAdvance, MatchesAStraightforwardEvaluationBitForBit) {
    freshrandom fresh;
    dynarray beam;
    makebeam(&beam);
    std::vector<particle> expected = oracle::beam();
    double distance = startdistance;
    int stepindex = 137;  // -2.0 m is 6.85 m into the cell
    // Single steps, fast frames and accelerated frames mixed, over more than two cells.
    for (int frame = 0; frame < 260; ++frame) {
        bool fast = frame % 50 == 7;
        bool accelerate = frame >= 100 && frame < 130;
        advancebeam(testengine(), &beam, &distance, fast);
        if (accelerate) acceleratebeam(testengine(), &beam);
        for (int s = 0; s < (fast ? 177 : 1); ++s, ++stepindex)
            for (particle& p : expected) oracle::step(p, oracle::elementofstep(stepindex));
        if (accelerate)
            for (particle& p : expected) trackingoracle::accelerate(p);
    }
    std::vector<particle> got = particlesof(beam);
    EXPECT_TRUE(samebits(got, expected));
    // The run did real work: every particle moved and was accelerated thirty times.
    std::vector<particle> start = oracle::beam();
    int moved = 0;
    for (size_t i = 0; i < got.size(); ++i) moved += got[i].x != start[i].x && got[i].xp != start[i].xp;
    EXPECT_EQ(moved, 10000);
    double energy = 800.0;
    for (int i = 0; i < 30; ++i) energy = 1.01 * energy;
    EXPECT_EQ(got[0].energy, energy);
    dynarrayrelease(beam);
}

TEST(BeamAccelerate, EnergyUpOnePercentAnglesDampedPositionsKept) {
    dynarray beam = beamof({{0.01, 0.002, -0.03, -0.001, 800.0}, {0, 0, 0, 0, 2000.0}});
    acceleratebeam(testengine(), &beam);
    particle p = static_cast<particle*>(beam.data)[0];
    EXPECT_EQ(p.x, 0.01);
    EXPECT_EQ(p.y, -0.03);
    EXPECT_EQ(p.energy, 1.01 * 800.0);
    // Momentum ratio from E^2 = (pc)^2 + (mc^2)^2 with mc^2 = 938.272029 MeV.
    double mc2 = 938.272029, t1 = 800.0, t2 = 808.0;
    double ratio = std::sqrt(t1 * t1 + 2 * t1 * mc2) / std::sqrt(t2 * t2 + 2 * t2 * mc2);
    EXPECT_NEAR(ratio, 0.993553, 1e-6);
    EXPECT_NEAR(p.xp, 0.002 * ratio, 1e-15);
    EXPECT_NEAR(p.yp, -0.001 * ratio, 1e-15);
    EXPECT_EQ(static_cast<particle*>(beam.data)[1].energy, 1.01 * 2000.0);
    dynarrayrelease(beam);
}

TEST(BeamCull, RemovesOutsideAndNotANumberKeepsTheEdge) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    struct {
        double x, y;
        bool stays;
    } cases[] = {{0.5, 0, true},         {0, -0.5, true},    {0.01, 0.02, true}, {0.6, 0, false},
                 {0.36, 0.36, false},    {nan, 0, false},    {0, nan, false},    {inf, 0, false},
                 {-0.5000001, 0, false}, {0.35, -0.35, true}};
    std::vector<particle> all;
    std::vector<double> keptenergies;
    for (size_t i = 0; i < std::size(cases); ++i) {
        all.push_back({cases[i].x, 0, cases[i].y, 0, 100.0 + i});
        if (cases[i].stays) keptenergies.push_back(100.0 + i);
    }
    dynarray beam = beamof(all);
    EXPECT_EQ(cullbeam(&beam), all.size() - keptenergies.size());
    std::vector<double> energies;
    for (const particle& p : particlesof(beam)) energies.push_back(p.energy);
    std::sort(energies.begin(), energies.end());
    EXPECT_EQ(energies, keptenergies);
    EXPECT_EQ(cullbeam(&beam), 0u);
    dynarrayrelease(beam);
}

// The time left of a cells run, from blocks of equal cost: what is left of the work at the rate so
// far, less what the running blocks have done, plus the rounds of bisection to come on one thread.
TEST(CellsClock, TimeLeftIsTheWorkLeftAtTheRateSoFar) {
    constexpr size_t blocks = 6, n = blocks * kernelblock;
    constexpr int64_t cells = 100;
    std::vector<std::atomic<uint8_t>> done(n);
    std::vector<int64_t> lost(n, survived);
    cellcounters counters;
    cellsclock clock(n, cells, 2, mathmode::exact);
    EXPECT_LT(clock.secondsleft(done.data(), lost.data(), counters, 0.5), 0);  // nothing known yet
    // Two blocks finished (every particle through every cell) and a third half-way, in 2 s.
    for (size_t i = 0; i < 2 * kernelblock; ++i) done[i].store(1);
    counters.lanecells.store(static_cast<int64_t>((2 * kernelblock + kernelblock / 2) * cells));
    const double rate = (2.5 * kernelblock * cells) / 2;  // lane-cells per second
    EXPECT_DOUBLE_EQ(clock.secondsleft(done.data(), lost.data(), counters, 2),
                     3.5 * kernelblock * cells / rate);
    // A finished block whose particles were all lost at cell 10 makes the mean block cheaper.
    for (size_t i = 2 * kernelblock; i < 3 * kernelblock; ++i) {
        lost[i] = 10;
        done[i].store(1);
    }
    counters.lanecells.store(static_cast<int64_t>(2 * kernelblock * cells + kernelblock * 10));
    const double perrow = (2.0 * cells + 10) / 3, rate2 = (2.0 * cells + 10) * kernelblock / 3;
    // Rounds of 19 and 100 particles: a thread runs one block of each through every cell, at half the
    // rate of two; a block costs its particles in whole vectors of 8, plus 4 in exact math (19 as
    // 28, 64 as 68).
    const double onethread = rate2 / 2;
    EXPECT_DOUBLE_EQ(clock.secondsleft(done.data(), lost.data(), counters, 3, {19, 100}),
                     3 * kernelblock * perrow / rate2 + cells * kernelblock / onethread * 28 / 68 +
                         cells * kernelblock / onethread);
}

// A round of bisection is timed by the pace of the runs before it, and measures its own from the
// cells its blocks ran; paces add up run by run.
TEST(CellsClock, ARoundIsTimedByThePaceOfTheRunsBefore) {
    constexpr int64_t cells = 100;
    // Vector math counts a block of 19 as 24 + 16: one thread took 0.002 s per cell of one.
    const roundpace before{0.002, 40};
    std::vector<std::atomic<uint8_t>> done(19);
    std::vector<int64_t> lost(19, survived);
    cellcounters counters;
    cellsclock clock(19, cells, 2, mathmode::vector, &before);
    // Half-way through 0.37 s: whatever its own rate, the pace before holds: 50 cells, then rounds
    // of 19 and of 12 (counted as 24 + 16 and 16 + 16), then a round of two blocks on two threads
    // (as 64 + 16).
    counters.lanecells.store(19 * 50);
    EXPECT_DOUBLE_EQ(clock.secondsleft(done.data(), lost.data(), counters, 0.37), 50 * 0.002);
    EXPECT_DOUBLE_EQ(clock.secondsleft(done.data(), lost.data(), counters, 0.37, {19, 12, 128}),
                     50 * 0.002 + cells * 0.002 + cells * 0.002 * 32 / 40 + cells * 0.002 * 80 / 40);
    // Finished in 0.25 s, one particle through every cell: 100 cells of the block of 19.
    for (size_t i = 0; i < 19; ++i) {
        lost[i] = i == 7 ? survived : 30;
        done[i].store(1);
    }
    const roundpace measured = clock.measuredpace(lost.data(), 0.25);
    EXPECT_DOUBLE_EQ(measured.threadseconds, 0.25);
    EXPECT_DOUBLE_EQ(measured.lanecells, cells * 40.0);
    // Three blocks on two threads (64, 64 and 22 particles) running 100, 40 and 100 cells, in 1.2 s.
    std::vector<int64_t> three(150, 40);
    three[3] = survived;
    three[149] = survived;
    const roundpace wide = cellsclock(150, cells, 2, mathmode::vector).measuredpace(three.data(), 1.2);
    EXPECT_DOUBLE_EQ(wide.threadseconds, 1.2 * 2);
    EXPECT_DOUBLE_EQ(wide.lanecells, 100.0 * 80 + 40.0 * 80 + 100.0 * 40);
    // Both runs together time the next round at their mean pace.
    const roundpace both = measured + wide;
    EXPECT_DOUBLE_EQ(both.threadseconds, 0.25 + 2.4);
    EXPECT_DOUBLE_EQ(both.lanecells, 4000.0 + 15200.0);
    cellsclock next(19, cells, 2, mathmode::vector, &both);
    counters.lanecells.store(19 * 10);
    std::vector<std::atomic<uint8_t>> none(19);
    EXPECT_DOUBLE_EQ(next.secondsleft(none.data(), lost.data(), counters, 0.01), 90 * 40 * 2.65 / 19200);
}

// Particles evenly round an upright ellipse of half-axes a, b about a centre: rms size a/sqrt(2),
// rms angle b/sqrt(2), and rms emittance ab/2 (the area over 2 pi); a tilt (x' gaining k x) keeps
// the emittance, a uniform plane (y = y' = 0) has none.
TEST(BeamStatistics, CentroidSizesAndEmittanceOfAnEllipse) {
    const double a = 0.004, b = 0.0003, k = 0.05, pi = std::acos(-1.0);
    std::vector<particle> beam;
    for (int i = 0; i < 360; ++i) {
        const double t = 2 * pi * i / 360, x = a * std::cos(t), xp = b * std::sin(t);
        beam.push_back({0.01 + x, -0.002 + xp + k * x, 0.003, 0, 800});
    }
    const beamstatistics s = beammoments(beam.data(), beam.size());
    EXPECT_NEAR(s.mean[0], 0.01, 1e-15);
    EXPECT_NEAR(s.mean[1], -0.002, 1e-15);
    EXPECT_NEAR(s.mean[2], 0.003, 1e-15);
    EXPECT_NEAR(s.rms[0], a / std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(s.rms[1], std::sqrt(b * b / 2 + k * k * a * a / 2), 1e-15);
    EXPECT_NEAR(s.emittance[0], a * b / 2, 1e-15);
    EXPECT_NEAR(s.rms[2], 0, 1e-15);
    EXPECT_NEAR(s.emittance[1], 0, 1e-18);
    const beamstatistics none = beammoments(nullptr, 0);
    EXPECT_TRUE(std::isnan(none.mean[0]) && std::isnan(none.rms[3]) && std::isnan(none.emittance[1]));
}
