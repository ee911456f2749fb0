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
// step grid, an empty sequence, a text that is not TOML.
bool parselattice(const std::string& text, const std::string& path, latticedef* lattice, std::string* error);

// The lattice of a file; false with one line in *error as parselattice, or when it cannot be read.
bool readlatticefile(const std::string& path, latticedef* lattice, std::string* error);

// The lattice a program tracks: the file at `path`, or without one (an empty path) the installed
// lattices/fodo.toml when the program is installed, else the compiled-in cell. False with one
// line in *error as readlatticefile.
bool loadlattice(const std::string& path, latticedef* lattice, std::string* error);
