// Python arguments read into the values of the requests, through the readers the tools use
// (tracking/options.h): a bad value raises ValueError with the tools' message, a value of the
// wrong type TypeError.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "tracking/cellrun.h"
#include "tracking/engine.h"
#include "tracking/latticedef.h"
#include "tracking/options.h"

namespace py = pybind11;

// A real number from a Python number (int, float, NumPy scalar); TypeError otherwise.
double realof(const py::handle& value, const std::string& what);
// A whole number from a Python int or NumPy integer, or a real number that is whole (1e5); ValueError
// for a real number that is not (10.5) or beyond 64 bits, TypeError for anything else (a bool, a text).
int64_t wholeof(const py::handle& value, const std::string& what);
// True or False (a Python or NumPy bool); TypeError otherwise, naming the argument alone (pybind11's
// own message would show every argument of the call, arrays included).
bool flagof(const py::handle& value, const std::string& what);
// A length in metres: a number (m) or a text with units as the tools read it ("1mm", "0.2in").
double lengthof(const py::handle& value, const std::string& what);
// A kinetic energy in MeV: a number (MeV) or a text with units ("800MeV", "1.2GeV").
double energyof(const py::handle& value, const std::string& what);
// Degrees from -360 to 360: a number, or a text with units ("30deg", "90°", "0.5 rad").
double angleof(const py::handle& value, const std::string& what);
// (FROM, TO, COUNT) of a grid axis, FROM and TO read by `bound`, checked as the tools check it.
scanrange rangeof(const py::handle& value, const std::string& what, const std::string& example,
                  double (*bound)(const py::handle&, const std::string&));
// The acceleration of a run of cells: None (none), an int (that one cell) or a pair (FROM, TO).
void accelerationof(const py::object& accelerate, cellrun* run);
// The lattice of a lattice= argument: None for the default (lattices/fodo.toml), else a path (a
// str or an os.PathLike); ValueError with the reader's one line for a bad file.
latticedef latticeof(const py::object& lattice);
// The engine's settings: VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD over `defaults`, then math
// ("exact" or "vector") and threads (0: every core, up to 256) unless they are None.
engineoptions engineoptionsof(const py::object& math, const py::object& threads,
                              const engineoptions& defaults = {});
