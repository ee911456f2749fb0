// Counter-based random numbers that are the same everywhere: Philox4x32-10, uniform doubles and
// truncated standard Gaussians through our deterministic math, keyed by what they are for.
//
// A number is a pure function of its key (seed, cell, element, kind) and a draw index: no state, no
// order of calls, so a table of magnet errors is the same on every machine, for any thread count,
// MPI layout or order of generation. The demo's own generator (util/random.h) is a different thing
// and stays as it is.
#pragma once

#include <array>
#include <cstdint>

// Philox4x32 with 10 rounds (Salmon, Moraes, Dror and Shaw, "Parallel random numbers: as easy as 1,
// 2, 3", SC11): a bijection of the 128-bit counter for each 64-bit key, four 32-bit words out.
std::array<uint32_t, 4> philox4x32(std::array<uint32_t, 4> counter, std::array<uint32_t, 2> key);

// What a random number is for: the seed of the run and the magnet instance and error it belongs to.
struct randomkey {
    uint64_t seed = 0;
    uint32_t cell = 0;     // cell of the turn
    uint32_t element = 0;  // position in the cell's sequence
    uint32_t kind = 0;     // which error (field, dx, dy, roll, ...), numbered by the caller
};

// The 128 bits of draw `draw` for a key: counter (draw, kind, element, cell), key (seed's low word,
// seed's high word).
std::array<uint32_t, 4> randombits(const randomkey& key, uint32_t draw);

// A uniform double in (0, 1) from 64 random bits: the centre of one of 2^52 equal cells, so never 0 or 1.
double uniformopen(uint64_t bits);

// Draw `draw`'s two uniforms in (0, 1): the first from words 0 and 1, the second from words 2 and 3.
void uniformpair(const randomkey& key, uint32_t draw, double* u1, double* u2);

// Box-Muller on two uniforms in (0, 1): sqrt(-2 ln u1) cos(2 pi u2), with our log and sincos
// (tracking/vecmath.h) and the correctly rounded square root; at most 8.6 in size.
double boxmuller(double u1, double u2);

// The smallest truncation accepted, in sigmas: below it the redraws would take too long.
constexpr double smallesttruncation = 0.1;

// A standard Gaussian truncated at `truncate` sigmas: the first Box-Muller value of draws 0, 1, 2, ...
// of the key whose size is at most truncate. An infinite truncate keeps draw 0 as it is. A truncate
// below smallesttruncation, or not a number, gives a not-a-number (callers check their input first).
double truncatedgaussian(const randomkey& key, double truncate);
