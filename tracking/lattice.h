// The demo's "FODO" cell as a string of element letters (its lattice record is demolattice()).
#pragma once

constexpr double beamstep = 0.05;       // m per tracking step
constexpr double startdistance = -2.0;  // m: the demo's observation point, 2 m before an F magnet

// The lattice cell, read as a ring of element letters.
extern const char* const lattice;

// Length of one lattice element, m; letters other than F, D and O are zero-length.
double elementlength(char letter);
// Sum of the element lengths of a lattice string, m.
double celllength(const char* cell);
// Steps in one fast frame: the whole cell, floor(cell / step + 0.5) = 177.
int cellsteps();
