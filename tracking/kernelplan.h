// What the block kernels share: the constants of the maps and a block in structure-of-arrays form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "tracking/cellrun.h"
#include "tracking/lattice.h"
#include "tracking/particle.h"

// Particles per block: a multiple of every SIMD width (8 doubles at most). Enough vectors that the
// steps of independent ones overlap; small enough to stay in the first-level cache.
constexpr int kernelblock = 64;
// Vectors a drift run keeps in registers at once.
constexpr int driftchunk = 4;

// Constants of the maps, computed once from the proton's tables.
struct kernelconstants {
    double mc2;                 // proton rest energy, MeV
    double cm;                  // c m: speed of light times proton mass, kg m/s
    double hq;                  // +0.05 m step times the proton charge, m C
    double steer;               // reference-orbit correction d of a +0.05 m step: xp <- xp - d, rad
    double fieldindex;          // k, 1/m
    double b0;                  // field at the origin, T
    double step;                // drift length of a step, m
    double accelerationfactor;  // kinetic energy factor per acceleration
};

// One block of particles, padded with particles on the axis.
struct kernelblockdata {
    alignas(64) double x[kernelblock];
    alignas(64) double xp[kernelblock];
    alignas(64) double y[kernelblock];
    alignas(64) double yp[kernelblock];
    alignas(64) double energy[kernelblock];
    alignas(64) double k[kernelblock];  // kick coefficient of an F step, per particle
    // A magnet step's scratch: k y then e^(k y); k x then sin(k x); cos(k x).
    alignas(64) double ey[kernelblock];
    alignas(64) double sx[kernelblock];
    alignas(64) double cx[kernelblock];
    int used;  // particles in the block; the rest are padding on the axis
};

// A not-a-number leaves a kernel as the one positive quiet not-a-number. Which of two not-a-number
// operands an operation passes on (and so its sign and payload) depends on the operand order the
// compiler picks for each path; every number else is the same on every path.
inline double canonicalnan(double v) { return v != v ? std::numeric_limits<double>::quiet_NaN() : v; }

// The kernels of one math mode on a contiguous run of particles (any count).
struct kernelset {
    // The frame's steps, then one acceleration when asked.
    void (*frame)(const kernelconstants& c, const stepplan& plan, bool accelerate, particle* p, size_t n);
    // Whole cells with the aperture check at the start and after every cell; lost[i] gets the
    // cells travelled at the first failed check, or -1.
    void (*cells)(const kernelconstants& c, const stepplan& cell, const cellrun& run, particle* p,
                  int64_t* lost, size_t n);
};
