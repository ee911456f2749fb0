// The frequency map: initial conditions as the dynamic-aperture scan takes them (a polar grid in
// metres, a grid in beam sigmas laid out in the normal-mode plane, or particles), each tracked 2N
// cells with its tangent vector and then back (studies/indicators.h): its tunes over the first N
// cells and over the last N, the diffusion index between them, the fast Lyapunov indicator and
// the reversibility error; and the detuning with amplitude fitted to the regular orbits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studies/dascan.h"
#include "studies/detuning.h"
#include "studies/indicators.h"
#include "studies/normalbeam.h"

// Everything that decides a frequency map, with its defaults: what voxda-fma's options and fma()'s
// arguments are translated into. The scan's cells are 2N.
struct fmarequest {
    darequest scan = fmascan();
    int window = 1;          // the frequency analysis's window order (1: Hann)
    int resonanceorder = 5;  // resonance lines drawn up to this order
    static darequest fmascan() {
        darequest r;
        r.settings.run.cells = 2048;
        return r;
    }
};

// Highest resonance order drawn.
constexpr int largestresonanceorder = 12;

// The first fault of a request as one line (options named `dashes` + their name), or "".
std::string checkfmarequest(const fmarequest& request, const char* dashes);

// The normal modes at the request's energy: the closed orbit there and its normal form, with the
// request's emittances; false with a one-line *error when there is no stable closed orbit with
// distinct tunes.
bool requestbeam(const darequest& request, normalbeam* beam, std::string* error);

// The grid of a request (scan.particlesgiven false) about `centre`: in metres, the polar grid; in
// sigmas, the points normalgridpoint(beam, A, angle), whose angle_deg is the angle in the
// normal-mode plane (each such ray is a straight line in x-y). Cut short once `stop` is set.
datable requestgrid(const darequest& request, const particle& centre, const normalbeam& beam,
                    const std::atomic<bool>* stop = nullptr);

// The frequency map's columns after the table's: tune1 ... reversibility_error (indicatornames).
struct fmaresult {
    datable table;
    std::vector<double> values;  // fmacolumns per row
    bool fitted = false;         // the detuning could be fitted
    detuning fit;
    std::string fitnote;  // why not, when not
};
constexpr size_t fmacolumns = 7;

// Tracks the table's rows (lost and values filled); false when stopped by watch.stop.
bool runfma(const fmarequest& request, const normalbeam& beam, fmaresult* result, const cellwatch& watch);

// Fits the detuning to the regular orbits (diffusion index below -5, both tunes within 0.03 of the
// eigentunes) of the smaller half of the actions; sets fitted, fit and fitnote.
void fitfmadetuning(const normalbeam& beam, fmaresult* result);

// PREFIX-fma.csv: index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,
// tune2,tune1_second,tune2_second,diffusion,fli,reversibility_error; empty where not defined.
std::string fmacsv(const fmaresult& result);
// PREFIX-detuning.csv: the fitted tunes at zero amplitude and d nu_i / d J_j, with the rms
// residuals and the number of points; one header line and one row (empty fields when not fitted).
std::string detuningcsv(const fmaresult& result);
