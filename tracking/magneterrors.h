// The magnet errors of a ring: drawn by our counter-based generator, or read from a table, and
// written as one. A table is CSV with the columns cell,element,field_error,dx_m,dy_m,roll_rad (in
// any order): `cell` the cell of the turn (from 0), `element` the position in the sequence (from
// 0), the field error relative, the offsets in metres, the roll in radians. Instances the table
// leaves out have no errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracking/latticedef.h"

// The error kinds of the generator's key (tracking/counterrandom.h): one Gaussian each.
enum errorkind : uint32_t { fielderrorkind = 0, dxerrorkind = 1, dyerrorkind = 2, rollerrorkind = 3 };

// The errors the generator draws for the lattice's ring (its cells, sequence and generator): each
// magnet instance's error of each kind is rms x truncatedgaussian({seed, cell, position, kind},
// truncate), exactly 0 where the rms is 0; drifts have none.
std::vector<magneterror> generateerrors(const latticedef& lattice);

// The lattice with its generator's seed set to `seed` and the errors drawn again (the lattice's
// errors must come from the generator).
latticedef withseed(const latticedef& lattice, uint64_t seed);
// The same ring without errors.
latticedef perfectring(const latticedef& lattice);

// Reads a table for the lattice's ring into *errors (one per instance, zero where the table is
// silent). False with one line in *error: a missing or unknown column, a row of the wrong length,
// a cell or element out of range, an instance given twice, a value that is not a finite number, a
// field error not between -1 and 1, an error on a drift.
bool parseerrortable(const std::string& text, const latticedef& lattice, std::vector<magneterror>* errors,
                     std::string* error);

// The table of the lattice's errors: one row per magnet instance of the turn (every magnet, zero
// errors included), cell by cell in sequence order, each number as it reads back (%.17g). With a
// seed column first when seedcolumn is set (the tables of several seeds one after another).
std::string errortablecsv(const latticedef& lattice, bool seedcolumn = false);
