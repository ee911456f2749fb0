// A run of whole periodic cells: the one description of it, from a study down to the kernels.
#pragma once

#include <cstdint>

// Whole cells from the observation point (2 m before an F magnet), each the 177-step sequence the
// locating rule gives at -2.0 m, with one acceleration after the step of every cell from..to
// when asked (the frame order of voxda-track --fast --accelerate FROM:TO).
struct cellrun {
    int64_t cells = 0;         // cells to travel
    bool accelerate = false;   // accelerate after the cells from..to
    int64_t from = 0, to = 0;  // counted from 0, both included
    // The cell of a ring's turn the run starts in (a ring with errors has cells_per_turn different
    // cells; the studies start in cell 0, the optics at every cell's observation point).
    int64_t firstcell = 0;

    // Whether the cell numbered `cell` (from 0) ends with an acceleration.
    bool acceleratesafter(int64_t cell) const { return accelerate && from <= cell && cell <= to; }
};
