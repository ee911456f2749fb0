// A lattice compiled once for the kernels: its constants, one magnet map per magnet instance for
// the demo's frames (steps of the lattice's step) and one for whole cells (steps of L / n), and
// the runs of a cell from the observation point, a plan per cell of the turn when the ring's
// magnets carry errors.
#pragma once

#include <vector>

#include "tracking/engine.h"
#include "tracking/kernelplan.h"
#include "tracking/latticedef.h"

struct compiledlattice {
    latticedef lattice;
    kernelconstants constants{};
    // Cells whose magnets are their own instances: the cells of the turn when the ring has errors,
    // else 1 (every cell alike).
    int64_t instancecells = 1;
    // Per instance cell c, 2 s maps (s the sequence's length): [2 c s, 2 c s + s) the frame steps
    // per sequence position, [2 c s + s, 2 (c + 1) s) the cell steps.
    std::vector<magnetmap> maps;
    std::vector<kernelrun> cellruns;  // the runs of every instance cell, one after another
    std::vector<kernelplan> turn;     // per instance cell, its runs over maps

    compiledlattice() = default;
    compiledlattice(const compiledlattice&) = delete;  // turn points into its own vectors
    compiledlattice& operator=(const compiledlattice&) = delete;
};

// Compiles a checked lattice (checklattice passed); the particle's tables are built on first need.
// A roll's cosine and sine are the math mode's: the C library's in exact mode, ours in vector mode.
void compilelattice(const latticedef& lattice, mathmode math, compiledlattice* compiled);

// The turn of a run of cells starting in cell `firstcell` of the turn.
kernelturn cellturn(const compiledlattice& compiled, int64_t firstcell);

// A frame's runs as the kernels take them (into storage, which the plan points into).
kernelplan framekernelplan(const compiledlattice& compiled, const frameplan& frame,
                           std::vector<kernelrun>* storage);
