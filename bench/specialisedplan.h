// The records of the engine's kernels for the demo's cell alone, as they were before the engine
// took any lattice (the benchmarks' baseline), and the baseline's frame on a pool of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracking/kernelplan.h"
#include "tracking/threadpool.h"

namespace specialised {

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

enum class stepkind : uint8_t { drift, focusing, defocusing };

struct steprun {
    stepkind kind;
    int32_t count;
};

struct stepplan {
    steprun runs[8];
    int32_t runcount;
    int32_t steps;
    double enddistance;
};

struct kernelblockdata {
    alignas(64) double x[kernelblock];
    alignas(64) double xp[kernelblock];
    alignas(64) double y[kernelblock];
    alignas(64) double yp[kernelblock];
    alignas(64) double energy[kernelblock];
    alignas(64) double k[kernelblock];  // kick coefficient of an F step, per particle
    alignas(64) double ey[kernelblock];
    alignas(64) double sx[kernelblock];
    alignas(64) double cx[kernelblock];
    int used;
};

// The demo's cell's locating rule for a frame from distance.
stepplan locatesteps(double distance, int steps);
kernelconstants makeconstants();

// A fast frame of the demo's cell with the old kernels, exact or vector (widest SIMD), shared out
// over the pool in tasks of 128 particles as the engine shares them; *distance moves on.
void fastframe(threadpool& pool, bool vector, particle* p, size_t n, double* distance);

}  // namespace specialised
