// A lattice compiled once for the kernels: its constants, one magnet map per magnet of the
// sequence for the demo's frames (steps of the lattice's step) and one for whole cells (steps
// of L / n), and the runs of a cell from the observation point.
#pragma once

#include <vector>

#include "tracking/kernelplan.h"
#include "tracking/latticedef.h"

struct compiledlattice {
    latticedef lattice;
    kernelconstants constants{};
    std::vector<magnetmap> maps;  // [0, s): frame steps per sequence position; [s, 2s): cell steps
    std::vector<kernelrun> cellruns;
    kernelplan cell;  // the cell from the observation point, over cellruns and maps

    compiledlattice() = default;
    compiledlattice(const compiledlattice&) = delete;  // cell points into its own vectors
    compiledlattice& operator=(const compiledlattice&) = delete;
};

// Compiles a checked lattice (checklattice passed); the particle's tables are built on first need.
void compilelattice(const latticedef& lattice, compiledlattice* compiled);

// A frame's runs as the kernels take them (into storage, which the plan points into).
kernelplan framekernelplan(const compiledlattice& compiled, const frameplan& frame,
                           std::vector<kernelrun>* storage);
