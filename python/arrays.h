// Particles between NumPy arrays and the engine: an (N, 5) float64 row per particle, x (m),
// xp (rad), y (m), yp (rad), kinetic energy (MeV), the engine's own layout.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <vector>

#include "tracking/particle.h"

namespace py = pybind11;

constexpr int particlecolumns = 5;
static_assert(sizeof(particle) == particlecolumns * sizeof(double), "a row of the array is one particle");

using particlearray = py::array_t<double, py::array::c_style>;

// A (N, 5) C-contiguous float64 array holding the rows of `object`: the object itself when it
// already is one (and `copy` is false), else a converted copy. Integer and floating arrays are
// converted; anything else is refused with TypeError, a wrong shape with ValueError. With
// `energyoptional`, (N, 4) rows without the energy column are taken too (and kept at 4 columns).
particlearray particlerows(const py::handle& object, const char* what, bool copy,
                           bool energyoptional = false);

// A new (n, 5) array holding the particles.
particlearray particlesarray(const particle* p, size_t n);

// A new one-dimensional array holding the values.
template <class T>
py::array_t<T> column(const std::vector<T>& values) {
    py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) std::memcpy(a.mutable_data(), values.data(), values.size() * sizeof(T));
    return a;
}
