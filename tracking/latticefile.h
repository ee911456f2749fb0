// Lattice files: TOML read into a checked lattice record. A build without a TOML reader (the
// browser's) has the compiled-in cell only; its readers say so.
#pragma once

#include <string>

#include "tracking/latticedef.h"

// Whether this build reads lattice files.
bool latticefilesreadable();

// The lattice of a TOML text; `path` names it in messages and in the record. False with one line
// in *error naming the file, the key and what is wrong ("fodo.toml:12: elements.F.length: must be
// a finite length above 0, not -0.4 m"): an unknown or missing key, a value of the wrong kind, a
// missing element, a length, step or aperture not above 0, an unknown particle, a start off the
// step grid, an empty sequence, a text that is not TOML, a bad ring or error generator. The keys
// besides the cell's: cells_per_turn = N (a ring of N copies of the cell), and errors = "FILE.csv"
// (a table, read by readlatticefile) or [errors] with seed (default 1), field_rms (relative),
// offset_rms or dx_rms and dy_rms (lengths), roll_rms (an angle: a plain number is radians) and
// truncate (sigmas, default 3). The generator's errors are drawn here.
bool parselattice(const std::string& text, const std::string& path, latticedef* lattice, std::string* error);

// The lattice of a file; false with one line in *error as parselattice, or when it cannot be read.
// A table of errors the file names (errors = "FILE.csv", beside the lattice file unless the path
// is absolute) is read too (parselattice reads no other file).
bool readlatticefile(const std::string& path, latticedef* lattice, std::string* error);

// The errors of the table at `path` (tracking/magneterrors.h) for the lattice's ring, in place of
// the errors it has (--errors FILE); false with one line naming the file in *error.
bool readerrortable(const std::string& path, latticedef* lattice, std::string* error);

// The lattice a program tracks: the file at `path`, or without one (an empty path) the installed
// lattices/fodo.toml when the program is installed, else the compiled-in cell. False with one
// line in *error as readlatticefile.
bool loadlattice(const std::string& path, latticedef* lattice, std::string* error);
// loadlattice, then the table at `errorspath` (unless empty) in place of the lattice's errors.
bool loadlattice(const std::string& path, const std::string& errorspath, latticedef* lattice,
                 std::string* error);
