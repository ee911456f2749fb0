// A beam in the cell's normal modes: amplitudes in beam sigmas, and the grid of initial conditions
// laid out in the normal-mode plane.
//
// Mode k of a deviation v from the closed orbit has the normalised coordinates (n[2k], n[2k+1]) =
// W^-1 v and the action J_k = (n[2k]^2 + n[2k+1]^2) / 2; a beam of rms emittance e_k has <J_k> =
// e_k, so one sigma of mode k is sqrt(e_k) in n[2k]. A deviation's amplitude in sigmas is
// A = sqrt(2 J_1 / e_1 + 2 J_2 / e_2), and the point at A sigmas and angle theta of the normal-mode
// plane is n = (A cos theta sqrt(e_1), 0, A sin theta sqrt(e_2), 0): theta 0 is mode 1 alone, 90
// degrees mode 2 alone, each at the phase where W's first column of the mode points.
#pragma once

#include "studies/normalform.h"
#include "tracking/particle.h"

// The demo beam's emittance, the default of both modes, m rad.
constexpr double defaultemittance = 1.5e-4;

struct normalbeam {
    bool known = false;  // the normal form exists (a stable closed orbit with distinct tunes)
    normalform form;     // of the one-cell matrix at the closed orbit
    particle orbit{};    // the closed orbit the deviations are measured from
    double emittance[2] = {defaultemittance, defaultemittance};  // m rad, rms, per mode
};

// The normalised coordinates W^-1 (p - orbit) of a particle.
void normalisedof(const normalbeam& beam, const particle& p, double n[4]);
// Its actions J_1, J_2, m rad.
void actionsof(const normalbeam& beam, const particle& p, double j[2]);
// Its amplitude in sigmas; not a number when the beam is not known.
double sigmaamplitude(const normalbeam& beam, const particle& p);
// The point at `sigmas` and `angle` (degrees) of the normal-mode plane about the orbit, at the
// orbit's energy.
particle normalgridpoint(const normalbeam& beam, double sigmas, double angle);
// Metres in (x, y) per sigma along an angle of the normal-mode plane.
double metrespersigma(const normalbeam& beam, double angle);
