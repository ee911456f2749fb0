// Test helper: a beam (a dynarray of particles) made from a list of particles, and the engine the
// tests step beams with.
#pragma once

#include <vector>

#include "tracking/beam.h"
#include "tracking/engineowner.h"
#include "util/dynarray.h"

// The default engine (exact mode, every core), borrowed once for this test process.
inline engine& testengine() {
    static engineloan loan = borrowengine({});
    return *loan;
}

// A new beam holding copies of the particles in order; the caller releases it.
inline dynarray beamof(const std::vector<particle>& particles) {
    dynarray beam;
    dynarrayinit(&beam, sizeof(particle));
    for (const particle& p : particles) dynarrayappend(&beam, &p);
    return beam;
}
