// The tangent map and the reverse map of a lattice's cell, block by block: a particle carried
// with tangent vectors (each step's exact Jacobian, from the same field and its derivatives) and
// a cell undone through the exact inverse of each step. Chaos indicators, frequency maps and the
// optics' one-cell matrix are built on these; the kernels are in tracking/tangent-inl.h, beside
// the ordinary ones and compiled with them for every math mode and SIMD target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracking/engine.h"
#include "tracking/kernelplan.h"

// What a block's tangent vectors are.
enum class tangentkind : uint8_t {
    single,    // one vector, for the fast Lyapunov indicator
    jacobian,  // the four unit vectors (columns of the one-cell matrix) and, fifth, the
               // derivative against relative momentum (from zero: the map's own dependence)
};

constexpr int maxtangents = 5;

// A block of particles (the ordinary kernels' layout) and their tangent vectors: t[v][c][lane]
// is coordinate c (x, x', y, y') of vector v. Plain data, filled by the caller.
struct tangentblock {
    kernelblockdata orbit;
    alignas(64) double t[maxtangents][4][kernelblock];
    tangentkind kind = tangentkind::single;
};

inline int tangentvectors(const tangentblock& t) { return t.kind == tangentkind::jacobian ? 5 : 1; }

// The block kernels of one math mode (the ordinary kernels' arithmetic, so the particle's own
// coordinates are trackcells' bits).
struct tangentkernelset {
    // Each particle's kick coefficients, from its energy (after loading or an energy change).
    void (*prepare)(const kernelconstants& c, tangentblock& t);
    // The plan's steps forward with the tangent vectors.
    void (*forward)(const kernelplan& plan, tangentblock& t);
    // The plan's steps undone, the last first (the particles only; the tangents stay).
    void (*backward)(const kernelplan& plan, tangentblock& t);
};

const tangentkernelset& exacttangentkernels();
const tangentkernelset& vectortangentkernels(bool portable);
// The set of the engine's math mode and SIMD path.
const tangentkernelset& tangentkernels(const engine& e);

// Copies up to kernelblock particles into the block (the rest: particles on the axis at the
// first one's energy), the tangent vectors zero, and prepares the kick coefficients.
void loadtangentblock(const engine& e, const particle* p, int n, tangentkind kind, tangentblock* t);
// Lane i's particle (not-a-numbers made the one quiet not-a-number, as trackcells writes them).
particle tangentlane(const tangentblock& t, int i);
// Puts a particle on the axis at lane i, its tangents zero: a lost particle's lane, so that it
// neither overflows nor slows the others.
void parktangentlane(tangentblock* t, int i);

// One cell of the engine's lattice from its observation point, forward with the tangents, or
// undone. In a ring whose magnets carry errors, `cell` counts the cells travelled from the start
// of the turn (cell mod N of the turn is the one taken, every magnet with its own field error,
// offsets and roll, as trackcells takes it); reversecell undoes the cell-th (going back from cell
// n, undo n - 1, n - 2, ..., 0).
void tangentcell(const engine& e, tangentblock* t, int64_t cell = 0);
void reversecell(const engine& e, tangentblock* t, int64_t cell = 0);

// The Jacobian about p (rows and columns x, x', y, y') of `cells` cells from cell 0 of the turn
// and its derivative against relative momentum, from the tangent map: exact to rounding, no
// differences.
void celljacobian(const engine& e, const particle& p, double matrix[4][4], double momentum[4],
                  int64_t cells = 1);
