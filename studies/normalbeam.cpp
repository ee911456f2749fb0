// Amplitudes in beam sigmas and the normal-mode grid.
#include "studies/normalbeam.h"

#include <cmath>
#include <limits>

namespace {

// Multiplies an angle in degrees to give radians.
constexpr double degree = 0.017453292519943295;  // rad

}  // namespace

void normalisedof(const normalbeam& beam, const particle& p, double n[4]) {
    const particle& o = beam.orbit;
    const double v[4] = {p.x - o.x, p.xp - o.xp, p.y - o.y, p.yp - o.yp};
    normalisedcoordinates(beam.form, v, n);
}

void actionsof(const normalbeam& beam, const particle& p, double j[2]) {
    double n[4];
    normalisedof(beam, p, n);
    // Each action is half the squared radius of its mode's normalised pair, so a particle on the
    // closed orbit has J = 0.
    j[0] = (n[0] * n[0] + n[1] * n[1]) / 2;
    j[1] = (n[2] * n[2] + n[3] * n[3]) / 2;
}

double sigmaamplitude(const normalbeam& beam, const particle& p) {
    // Without a normal form, W and the orbit hold no meaningful values to measure from.
    if (!beam.known) return std::numeric_limits<double>::quiet_NaN();
    double j[2];
    actionsof(beam, p, j);
    // A particle with J_1 = e_1/2 and J_2 = 0 gives sqrt(1) = 1 sigma.
    return std::sqrt(2 * j[0] / beam.emittance[0] + 2 * j[1] / beam.emittance[1]);
}

particle normalgridpoint(const normalbeam& beam, double sigmas, double angle) {
    const double n[4] = {sigmas * std::cos(angle * degree) * std::sqrt(beam.emittance[0]), 0,
                         sigmas * std::sin(angle * degree) * std::sqrt(beam.emittance[1]), 0};
    double v[4];
    physicalcoordinates(beam.form, n, v);
    // Copying the orbit keeps its energy and any other fields; only the four transverse
    // coordinates are shifted.
    particle p = beam.orbit;
    p.x = p.x + v[0];
    p.xp = p.xp + v[1];
    p.y = p.y + v[2];
    p.yp = p.yp + v[3];
    return p;
}

double metrespersigma(const normalbeam& beam, double angle) {
    const particle p = normalgridpoint(beam, 1, angle);
    // Only the x and y offsets count, so the result is the transverse distance of the 1-sigma
    // point.
    return std::hypot(p.x - beam.orbit.x, p.y - beam.orbit.y);
}
