// Test fixture: a lattice unlike the demo's cell (other lengths, fields, indices, step with no
// element a multiple of it, reference energy and aperture), whose observation point splits the
// drift O2, made a ring of any number of cells; and particles near its axis and near its edge, at
// its reference energy and off it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tracking/latticedef.h"
#include "tracking/latticefile.h"
#include "tracking/particle.h"

namespace testlattice {

inline std::string text(int cellsperturn = 1) {
    return R"(name = "other"
particle = "proton"
reference_energy = "250 MeV"
step = "0.07 m"
aperture = "0.3 m"
start = "-0.6935483870967742 m"
integrator = "kick-drift"
cells_per_turn = )" +
           std::to_string(cellsperturn) + R"(
sequence = ["F", "O1", "D", "O2"]
[elements.F]
kind = "magnet"
length = "0.36 m"
field = "0.8 T"
index = "3.2 /m"
[elements.O1]
kind = "drift"
length = "1.7 m"
[elements.D]
kind = "magnet"
length = "0.3 m"
field = "-1.1 T"
index = "4.1 /m"
[elements.O2]
kind = "drift"
length = "2.15 m"
)";
}

inline latticedef parsed(const std::string& text) {
    latticedef l;
    std::string error;
    EXPECT_TRUE(parselattice(text, "other.toml", &l, &error)) << error;
    return l;
}

inline latticedef lattice(integrator method = integrator::kickdrift, int cellsperturn = 1) {
    latticedef l = parsed(text(cellsperturn));
    l.method = method;
    return l;
}

inline std::vector<particle> probes() {
    std::vector<particle> beam;
    for (int i = 0; i < 23; ++i) {
        const double a = 0.004 * i, t = 0.7 * i;
        beam.push_back({a * std::cos(t), 0.0003 * std::sin(2 * t), a * std::sin(t), -0.0002 * std::cos(t),
                        250.0 * (1 + 0.01 * (i % 5 - 2))});
    }
    return beam;
}

inline const integrator methods[] = {integrator::kickdrift, integrator::driftkickdrift, integrator::yoshida4};

}  // namespace testlattice
