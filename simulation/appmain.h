// The demo's main routine: start-up in its fixed order, then the frame loop until the user quits.
#pragma once

#include "tracking/engine.h"
#include "util/dynarray.h"

#include <cstdint>
#include <vector>

// The window title of the demo.
extern const char* const demotitle;

// Screen scales of one frame, from the current display size.
struct beamview {
    double w, h;    // display size, pixels
    double s;       // pixels per metre of the cross-section (0.4 m over the height)
    double s2;      // pixels per metre in the four phase-space views
    double sa;      // pixels per radian of angle (0.1 rad over half the height)
    double cx, cy;  // screen centre, from integer halves
};
beamview makebeamview(int width, int height);

// The 21 x 21 scale grid of 1 cm squares about the centre, in colour 1.
void drawscalegrid(const beamview& view);
// Plot every particle in the five views, removing those outside the aperture; last to first.
void plotandcull(dynarray* beam, const beamview& view);
// Toggle fast mode on a rising F, advance the beam, and accelerate it while A is held.
void stepbeam(engine& e, dynarray* beam, double* distance, uint8_t* fast);
void stepbeam(dynarray* beam, double* distance, uint8_t* fast);  // on the shared engine

// The engine settings of the demo from VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD; a bad value
// prints one line on standard error and ends the program with status 2.
engineoptions demoengineoptions();
// The demo's lattice: the file VOXDA_LATTICE names, else the default (lattices/fodo.toml); a bad
// file prints one line on standard error and ends the program with status 2.
latticedef demolatticefromenvironment();

// The status text at the top left: distance (m), time (ms) and the beam's surviving percentage.
void drawstatustext(double distance, uint32_t count);

// Where a frame's time went, seconds of the caller's clock (the page shows them).
struct frametimes {
    double drawing = 0;   // cull, grid, particles and status text
    double present = 0;   // present and clear
    double tracking = 0;  // waiting for the stepping after the pump (all of it on one thread)
};

// The demo's state between frames: the beam, the distance travelled (m), fast mode and pause.
struct demostate {
    dynarray beam{};
    double distance = startdistance;
    uint8_t fast = 0;
    uint8_t paused = 0;
    uint8_t accelerated = 0;      // the last frame accelerated the beam
    int64_t frames = 0;           // frames that moved the beam since the start or the last restart
    uint32_t beamseed = 1;        // the random state the beam was made from, for a restart
    std::vector<particle> shown;  // the frame's particles as plotted, while the beam moves on
    frametimes times;             // of the last frame
};

// Makes the starting beam at the lattice's reference energy and start, from the random state as it
// stands (kept for restarts).
void startbeam(demostate& d, const latticedef& lattice);

// One frame of the demo: grid, plot and cull, status text, stepping (by the engine's workers while
// this thread draws), present and clear, pump. A rising P pauses or resumes (a paused frame moves
// nothing); a rising R restarts after the frame: the starting beam again at the starting distance
// (fast mode and pause stay). True when the user asks to quit.
bool demoframe(demostate& d, engine& tracker);

// Called after every frame with the demo's state when set (the browser build shows it in the page).
extern void (*demoframeobserver)(const demostate& state, const engine& tracker);

// The main routine. The command line is accepted and ignored. Returns 0 when the user quits.
int appmain(const char* commandline);
