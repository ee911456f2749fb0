// Chaos indicators and tunes of particles over a run of whole cells, from the tangent map and the
// reverse map (tracking/tangent.h), on the engine's threads:
//
// - fli: the fast Lyapunov indicator, log10 of the largest length (in normalised coordinates) the
//   tangent vector reaches over the cells, started at length 1 along W (1, 1, 1, 1) / 2. A regular
//   orbit's grows linearly with the cells (the tunes' detuning shears it), a chaotic one's
//   exponentially.
// - reversibility_error: the particle after the cells, taken back as many cells through the exact
//   inverse of each step; its distance from the start in normalised coordinates, sqrt(m rad).
//   Rounding makes it about 1e-16 times the amplitude, and chaos magnifies it exponentially.
// - with the tunes (the frequency map): each mode's normalised signal n[2k] - i n[2k+1], period
//   after period, over the first half of the cells and over the second (studies/naff.h), folded
//   into 0 ... 0.5 (tune1, tune2, tune1_second, tune2_second), and the diffusion index
//   log10 sqrt(dnu1^2 + dnu2^2) between the halves.
// A particle lost before the last cell has none of them. Every number is a fixed sequence of IEEE
// operations with our deterministic math, the same for any thread count and block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "studies/normalbeam.h"
#include "tracking/engine.h"

struct indicatorsettings {
    bool on = false;     // measure the indicators at all
    bool tunes = false;  // and the tunes (the cells must then be even, at least 2 fewestnaffsamples)
    int window = 1;      // the frequency analysis's window order (studies/naff.h)
    // The tunes' sampling: once every `period` cells (a ring whose magnet errors differ from cell
    // to cell: once a turn, where its normal form holds; the tunes are then per turn). The cells
    // must be a whole number of periods, even, at least 2 fewestnaffsamples.
    int64_t period = 1;
};

// The result columns, in order: fli,reversibility_error; with the tunes
// tune1,tune2,tune1_second,tune2_second,diffusion,fli,reversibility_error.
std::vector<std::string> indicatornames(const indicatorsettings& settings);

// Most cells of a frequency map: its signals are kept while a block of particles is tracked.
constexpr int64_t maxfmacells = 1 << 20;

// Tracks n particles `cells` whole cells of the engine's lattice (no acceleration) with their
// tangent vectors, checking the aperture as trackcells does (lost gets the same numbers), then
// back; results gets indicatornames(settings).size() numbers per particle (not a number where
// not defined). The beam gives W and the orbit (beam.known must hold). Work goes out in blocks
// from one queue; a stop in watch is looked at every few cells, and ends the run early with the
// finished particles' done flags set (false then).
bool trackindicators(engine& e, const particle* p, int64_t* lost, double* results, size_t n, int64_t cells,
                     const normalbeam& beam, const indicatorsettings& settings, const cellwatch& watch);
