// The frame's drawing: the scale grid, the beam in five views and the status text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracking/particle.h"
#include "util/dynarray.h"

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
// Plots particles in the order given, in the five views.
void plotparticles(const particle* p, size_t n, const beamview& view);
// The status text at the top left: distance (m), time (ms) and the beam's surviving percentage.
void drawstatustext(double distance, uint32_t count);
