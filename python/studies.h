// The studies on NumPy arrays: the dynamic-aperture scan and the optics, as dicts of columns with
// the numbers of the CSV files voxda-da and voxda-optics write.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// voxda-da's scan: its arguments translated into the scan's request (studies/dascan.h).
py::dict dascan(const py::object& particles, const py::object& amplitude, const py::object& angles,
                const py::object& energy, const py::object& about, const py::object& cells,
                const py::object& math, const py::object& accelerate, const py::object& refine,
                const py::object& threads, const py::object& lattice, const py::object& progressflag,
                const py::object& seeds, const py::object& emittance, const py::object& indicatorsflag,
                const py::object& fitflag, const py::object& fitfrom);
// voxda-optics's scan: its arguments translated into the scan's request (studies/optics.h).
py::dict optics(const py::object& energies, const py::object& math, const py::object& threads,
                const py::object& lattice, const py::object& progressflag);
// voxda-fma's frequency map: its arguments translated into the map's request (studies/fmascan.h).
py::dict frequencymap(const py::object& particles, const py::object& amplitude, const py::object& angles,
                      const py::object& emittance, const py::object& energy, const py::object& about,
                      const py::object& cells, const py::object& window, const py::object& math,
                      const py::object& threads, const py::object& lattice, const py::object& progressflag);
