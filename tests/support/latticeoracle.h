// Test oracle of lattice tracking, written plainly from the lattice's description: each element
// of length L cut into n = floor(L / step + 0.5) steps (at least 1) of h = L / n; a magnet step
// by its integrator (kick-drift: the kick at the step's start, the steering correction, the drift
// of h; drift-kick-drift: x <- x + x' h/2, kick and correction with h, x <- x + x' h/2; yoshida4:
// three such leapfrogs of w1 h, w0 h, w1 h); whole cells from the observation point with the
// aperture check x^2 + y^2 <= r r at the start and after every cell; the demo's frames by its
// locating rule with the lattice's lengths and step. Particle by particle, step by step, with the
// C library's exp, sin and cos. Independent of the engine's code and plans.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "particles/species.h"
#include "tracking/latticedef.h"
#include "tracking/particle.h"

namespace latticeoracle {

struct physics {
    double q, m, mc2, pref;  // C, kg, MeV, kg m/s
};

inline double momentum(const physics& c, double energy) {
    double gamma = energy / c.mc2 + 1;
    return 299792458.0 * c.m * std::sqrt(gamma * gamma - 1);
}

inline physics physicsof(const latticedef& l) {
    physics c;
    c.q = speciescharge[l.species];
    c.m = speciesrestenergy[l.species] / 8.987551787368176e16;
    c.mc2 = speciesrestenergy[l.species] / 1.602176462e-13;
    c.pref = momentum(c, l.referenceenergy);
    return c;
}

inline const latticeelement& elementat(const latticedef& l, size_t s) {
    return l.elements[static_cast<size_t>(l.sequence[s])];
}

// The kick of a step of length s at the particle's position, then the correction with B0 at the
// reference momentum. A magnet instance's errors: B0 (1 + e) in the kick (the correction keeps
// B0), the field evaluated at X = x - dx, Y = y - dy, and for a roll theta other than 0 in the
// rolled frame u = cos X + sin Y, v = -sin X + cos Y with the field turned back,
// bx = cos bu - sin bv, by = sin bu + cos bv.
inline void kick(const physics& c, particle& p, const latticeelement& e, double s,
                 const magneterror& err = {}) {
    double u = p.x - err.dx, v = p.y - err.dy;
    const double cs = std::cos(err.roll), sn = std::sin(err.roll);
    if (err.roll != 0) {
        const double X = u, Y = v;
        u = cs * X + sn * Y;
        v = -sn * X + cs * Y;
    }
    double a = std::exp(e.index * v) * (e.field * (1 + err.field));
    double bx = -std::sin(e.index * u) * a;
    double by = std::cos(e.index * u) * a;
    if (err.roll != 0) {
        const double bu = bx, bv = by;
        bx = cs * bu - sn * bv;
        by = sn * bu + cs * bv;
    }
    double k = s * c.q / momentum(c, p.energy);
    p.xp = p.xp - k * by;
    p.yp = p.yp + k * bx;
    double by0 = std::cos(e.index * 0) * (std::exp(e.index * 0) * e.field);
    double d = -by0 * (s * c.q / c.pref);
    p.xp = p.xp - d;
}

inline void drift(particle& p, double s) {
    p.x = p.x + p.xp * s;
    p.y = p.y + p.yp * s;
}

inline void leapfrog(const physics& c, particle& p, const latticeelement& e, double s,
                     const magneterror& err) {
    drift(p, s / 2);
    kick(c, p, e, s, err);
    drift(p, s / 2);
}

// One step of length h through an element.
inline void step(const physics& c, const latticedef& l, particle& p, const latticeelement& e, double h,
                 const magneterror& err = {}) {
    if (e.kind == elementkind::drift) {
        drift(p, h);
    } else if (l.method == integrator::kickdrift) {
        kick(c, p, e, h, err);
        drift(p, h);
    } else if (l.method == integrator::driftkickdrift) {
        leapfrog(c, p, e, h, err);
    } else {
        leapfrog(c, p, e, 1.3512071919596575 * h, err);
        leapfrog(c, p, e, -1.7024143839193153 * h, err);
        leapfrog(c, p, e, 1.3512071919596575 * h, err);
    }
}

// Every step of the cell in sequence order, with where it starts.
struct cellstep {
    size_t position;
    double h, from;
};

inline std::vector<cellstep> cellsteps(const latticedef& l) {
    std::vector<cellstep> steps;
    double entrance = 0;
    for (size_t s = 0; s < l.sequence.size(); ++s) {
        const latticeelement& e = elementat(l, s);
        double n = std::floor(e.length / l.step + 0.5);
        if (n < 1) n = 1;
        for (int j = 0; j < static_cast<int>(n); ++j)
            steps.push_back({s, e.length / n, entrance + j * (e.length / n)});
        entrance += e.length;
    }
    return steps;
}

// The steps of one cell, starting with the one that starts nearest the observation point.
inline std::vector<cellstep> cellfromstart(const latticedef& l) {
    std::vector<cellstep> steps = cellsteps(l);
    double cell = 0;
    for (size_t s = 0; s < l.sequence.size(); ++s) cell += elementat(l, s).length;
    const double start = l.start < 0 ? l.start + cell : l.start;
    size_t first = 0;
    for (size_t i = 0; i < steps.size(); ++i)
        if (std::fabs(steps[i].from - start) < std::fabs(steps[first].from - start)) first = i;
    std::vector<cellstep> out;
    for (size_t i = 0; i < steps.size(); ++i) out.push_back(steps[(first + i) % steps.size()]);
    return out;
}

inline void accelerate(const physics& c, particle& p) {
    double p1 = momentum(c, p.energy);
    p.energy = 1.01 * p.energy;
    double p2 = momentum(c, p.energy);
    p.xp = p.xp * p1 / p2;
    p.yp = p.yp * p1 / p2;
}

// Whole cells for each particle: check, cell, accelerate when asked; lost[i] = cells travelled at
// the first failed check, or -1. In a ring with errors the n-th cell travelled (from 0) is cell
// n mod N of the turn, every step of it (also those past the observation point's split element)
// with that cell's errors.
inline void cells(const latticedef& l, std::vector<particle>& beam, std::vector<int64_t>& lost, int64_t count,
                  int64_t from = -1, int64_t to = -2) {
    const physics c = physicsof(l);
    const std::vector<cellstep> steps = cellfromstart(l);
    lost.assign(beam.size(), -1);
    for (size_t i = 0; i < beam.size(); ++i) {
        particle& p = beam[i];
        for (int64_t n = 0;; ++n) {
            if (!(p.x * p.x + p.y * p.y <= l.aperture * l.aperture)) {
                lost[i] = n;
                break;
            }
            if (n == count) break;
            const size_t turncell = static_cast<size_t>(n % l.cellsperturn);
            for (const cellstep& s : steps) {
                const size_t instance = turncell * l.sequence.size() + s.position;
                step(c, l, p, elementat(l, s.position), s.h,
                     l.errors.empty() ? magneterror{} : l.errors[instance]);
            }
            if (from <= n && n <= to) accelerate(c, p);
        }
    }
}

// One frame of the demo: steps of the lattice's step located by the rule (the element containing
// the step's start + 0.001 m, searched from the first element each frame), then an acceleration.
// In a ring with errors a step starting at distance d is in the cell floor((d - start + 0.001 m) /
// cell) of the turn, modulo N (the frames start at the observation point), with its errors.
inline void frame(const latticedef& l, std::vector<particle>& beam, double* distance, bool fast,
                  bool accelerated) {
    const physics c = physicsof(l);
    double cell = 0;
    for (size_t s = 0; s < l.sequence.size(); ++s) cell += elementat(l, s).length;
    const int steps = fast ? static_cast<int>(std::floor(cell / l.step + 0.5)) : 1;
    double pos = std::fmod(*distance + cell, cell);
    size_t cursor = 0, current = 0;
    for (int n = 0; n < steps; ++n) {
        while (pos > -0.001) {
            pos -= elementat(l, cursor).length;
            current = cursor;
            cursor = (cursor + 1) % l.sequence.size();
        }
        magneterror err{};
        if (!l.errors.empty()) {
            const auto n = static_cast<int64_t>(std::floor((*distance - l.start + 0.001) / cell));
            const int64_t turncell = (n % l.cellsperturn + l.cellsperturn) % l.cellsperturn;
            err = l.errors[static_cast<size_t>(turncell) * l.sequence.size() + current];
        }
        for (particle& p : beam) step(c, l, p, elementat(l, current), l.step, err);
        *distance = *distance + l.step;
        pos = pos + l.step;
    }
    if (accelerated)
        for (particle& p : beam) accelerate(c, p);
}

}  // namespace latticeoracle
