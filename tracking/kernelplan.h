// What the block kernels share: the constants of the maps and a block in structure-of-arrays form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "tracking/cellrun.h"
#include "tracking/latticedef.h"
#include "tracking/particle.h"

// Particles per block: a multiple of every SIMD width (8 doubles at most). Enough vectors that the
// steps of independent ones overlap; small enough to stay in the first-level cache.
constexpr int kernelblock = 64;
// Vectors a drift run keeps in registers at once.
constexpr int driftchunk = 4;

// Constants of a lattice, computed once from its particle's tables.
struct kernelconstants {
    double mc2;                 // rest energy, MeV
    double cm;                  // c m: speed of light times mass, kg m/s
    int kicklengths;            // distinct kick lengths
    double hq[maxkicklengths];  // each kick length times the charge, m C
    double accelerationfactor;  // kinetic energy factor per acceleration
    double aperture2;           // m^2: inside means x^2 + y^2 <= this (r r, computed once)
};

// Where a magnet instance's field is evaluated, chosen once per instance: at the particle (a
// magnet without offsets or roll: the perfect magnet's bits), at X = x - dx, Y = y - dy, or there
// rolled into the magnet's frame (u = cos X + sin Y, v = -sin X + cos Y) with the field (bu, bv)
// turned back (bx = cos bu - sin bv, by = sin bu + cos bv).
enum magnetplacement : uint8_t { inplace = 0, displaced = 1, rolled = 2 };

// One step of one magnet instance as its integrator cuts it: an optional drift, then kicks, each
// followed by its drifts. The constants of each run, chosen once per lattice: no kernel branches
// per particle on what an element is or on its errors.
struct magnetmap {
    double b0;           // T, signed: the field at the origin in the kick, B0 (1 + e)
    double index;        // k, 1/m
    double lead;         // m: the drift before the first kick (leapfrog and Yoshida)
    int32_t slot[3];     // each kick's coefficient among the block's kick lengths
    double steer[3];     // rad: each kick's reference-orbit correction d (xp <- xp - d), nominal B0
    double trail[3][2];  // m: the drifts after each kick (Yoshida: two after the first and second)
    uint8_t placement;   // a magnetplacement
    double dx, dy;       // m: the offsets (displaced and rolled)
    double cosroll, sinroll, minussinroll;  // the roll's rotation (rolled)
};

// Consecutive steps of one element.
struct kernelrun {
    int32_t magnet;  // index of its magnetmap; -1 for a drift
    int32_t count;   // steps
    double h;        // m: each drift step's length
};

// The runs a kernel tracks, and how a magnet's steps are integrated.
struct kernelplan {
    const kernelrun* runs = nullptr;
    int32_t runcount = 0;
    const magnetmap* maps = nullptr;
    uint8_t method = 0;  // an integrator (tracking/latticedef.h)
    int64_t steps = 0;
};

// The plans of one turn of a ring, a plan per cell (one for a ring whose cells are all alike); a
// run of cells starts in cell `first` of the turn.
struct kernelturn {
    const kernelplan* cells = nullptr;
    int64_t count = 1;
    int64_t first = 0;
};

// One block of particles, padded with particles on the axis.
struct kernelblockdata {
    alignas(64) double x[kernelblock];
    alignas(64) double xp[kernelblock];
    alignas(64) double y[kernelblock];
    alignas(64) double yp[kernelblock];
    alignas(64) double energy[kernelblock];
    alignas(64) double k[maxkicklengths][kernelblock];  // kick coefficient (h q) / p per kick length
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

// What a cells kernel has done so far, added to after every cell of every block, for progress lines
// (relaxed atomics: the figures are read while the work runs and decide nothing).
struct cellcounters {
    std::atomic<int64_t> particlecells{0};  // cells travelled, summed over the particles inside
    std::atomic<int64_t> lanecells{0};      // cells tracked, summed over the particles each block
                                            // carries, lost ones included: what the work costs
};

// The kernels of one math mode on a contiguous run of particles (any count).
struct kernelset {
    // The frame's steps, then one acceleration when asked.
    void (*frame)(const kernelconstants& c, const kernelplan& plan, bool accelerate, particle* p, size_t n);
    // Whole cells with the aperture check at the start and after every cell, each cell by its
    // plan in the turn; lost[i] gets the cells travelled at the first failed check, or -1. A set
    // stop flag (looked at after every cell) ends it early: false, and the block under way is left
    // as it was. counters (may be null) grow as it goes.
    bool (*cells)(const kernelconstants& c, const kernelturn& turn, const cellrun& run, particle* p,
                  int64_t* lost, size_t n, const std::atomic<bool>* stop, cellcounters* counters);
};
