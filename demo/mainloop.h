// The demo's main routine: start-up in its fixed order, then the frame loop until the user quits.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/engine.h"
#include "tracking/lattice.h"
#include "tracking/latticedef.h"
#include "tracking/particle.h"
#include "util/dynarray.h"

// The window title of the demo.
extern const char* const demotitle;

// Toggle fast mode on a rising F, advance the beam, and accelerate it while A is held.
void stepbeam(engine& e, dynarray* beam, double* distance, uint8_t* fast);

// The engine settings of the demo from VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD; a bad value
// prints one line on standard error and ends the program with status 2.
engineoptions demoengineoptions();
// The demo's lattice: the file VOXDA_LATTICE names, else the default (lattices/fodo.toml); a bad
// file prints one line on standard error and ends the program with status 2.
latticedef demolatticefromenvironment();
// The demo's lattice: the file VOXDA_LATTICE names, else the default (lattices/fodo.toml); a bad
// file prints one line on standard error and ends the program with status 2.
latticedef demolatticefromenvironment();

// The demo's state between frames: the beam, the distance travelled (m) and fast mode.
struct demostate {
    dynarray beam{};
    double distance = startdistance;
    uint8_t fast = 0;
    std::vector<particle> shown;  // the frame's particles as plotted, while the beam moves on
};

// One frame of the demo: grid, plot and cull, status text, stepping (by the engine's workers while
// this thread draws), present and clear, pump. True when the user asks to quit.
bool demoframe(demostate& d, engine& tracker);

// The main routine. The command line is accepted and ignored. Returns 0 when the user quits.
int appmain(const char* commandline);
