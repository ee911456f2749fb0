// The demo's "FODO" cell as a string.
#include "tracking/lattice.h"

#include <cmath>

// The demo's cell: one F magnet, a drift, one D magnet, a drift.
const char* const lattice = "FODO";

double elementlength(char letter) {
    switch (letter) {
        case 'F': return 0.4;
        case 'D': return 0.45;
        case 'O': return 4.0;
        // Unknown letters count as zero length, so celllength simply skips them.
        default: return 0.0;
    }
}

double celllength(const char* cell) {
    double length = 0;
    for (const char* c = cell; *c; ++c) length += elementlength(*c);
    return length;
}

// The demo's cell is 0.4 + 4 + 0.45 + 4 = 8.85 m, and 8.85 / 0.05 + 0.5 = 177.5, which floors to
// 177 steps.
int cellsteps() { return static_cast<int>(std::floor(celllength(lattice) / beamstep + 0.5)); }
