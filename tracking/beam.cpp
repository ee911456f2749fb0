// The demo's proton beam and the frame operations on a beam array.
#include "tracking/beam.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/random.h"

// The demo's beam at its default energy, beamenergy.
void makebeam(dynarray* beam) { makebeamat(beam, beamenergy); }

// Rejection sampling of the unit 4-ball, scaled to the beam ellipse.
void makebeamat(dynarray* beam, double energy) {
    // The array is reset first, and the loop keeps drawing until beamsize points have been
    // accepted.
    dynarrayinit(beam, sizeof(particle));
    while (beam->count < beamsize) {
        particle p;
        // Each coordinate is drawn as randreal(2.0) - 1, which centres the draws on zero.
        p.x = randreal(2.0) - 1;
        p.y = randreal(2.0) - 1;
        p.xp = randreal(2.0) - 1;
        p.yp = randreal(2.0) - 1;
        // Points outside the unit 4-ball are dropped, so the accepted ones fill the ball.
        if (p.x * p.x + p.y * p.y + p.xp * p.xp + p.yp * p.yp > 1) continue;
        // The position half-axis is sqrt(beta × emittance); with beta 10 m and emittance 1e-6 m
        // rad it is about 3.16 mm, and the angle half-axis a / beta is about 0.316 mrad.
        double a = std::sqrt(beambeta * beamemittance);  // m
        p.x = a * p.x;
        p.y = a * p.y;
        double b = a / beambeta;  // rad
        p.xp = b * p.xp;
        p.yp = b * p.yp;
        p.energy = energy;
        dynarrayappend(beam, &p);
    }
}

void advancebeam(engine& e, dynarray* beam, double* distance, bool fast) {
    advance(e, static_cast<particle*>(beam->data), beam->count, distance, fast);
}

void acceleratebeam(engine& e, dynarray* beam) {
    accelerate(e, static_cast<particle*>(beam->data), beam->count);
}

beamstatistics beammoments(const particle* p, size_t n) {
    beamstatistics s;
    // An empty beam gives NaN in every field instead of dividing 0 by 0.
    if (n == 0) {
        const double none = std::numeric_limits<double>::quiet_NaN();
        for (int k = 0; k < 4; ++k) s.mean[k] = s.rms[k] = none;
        s.emittance[0] = s.emittance[1] = none;
        return s;
    }
    const double count = static_cast<double>(n);
    auto coordinate = [](const particle& q, int k) {
        return k == 0 ? q.x : k == 1 ? q.xp : k == 2 ? q.y : q.yp;
    };
    // Two passes, the centroid first: the moments about it lose no digits to a large offset.
    for (int k = 0; k < 4; ++k) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i) sum += coordinate(p[i], k);
        s.mean[k] = sum / count;
    }
    double second[4] = {0, 0, 0, 0}, cross[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        double d[4];
        for (int k = 0; k < 4; ++k) d[k] = coordinate(p[i], k) - s.mean[k];
        for (int k = 0; k < 4; ++k) second[k] += d[k] * d[k];
        cross[0] += d[0] * d[1];
        cross[1] += d[2] * d[3];
    }
    // The sums are divided by n, not n - 1: these are the population rms values.
    for (int k = 0; k < 4; ++k) s.rms[k] = std::sqrt(second[k] / count);
    for (int plane = 0; plane < 2; ++plane) {
        const double a = second[2 * plane] / count, b = second[2 * plane + 1] / count,
                     c = cross[plane] / count;
        // The emittance is sqrt(<x²><x'²> - <xx'>²); max(0) keeps rounding from producing a
        // negative root. With a = 4e-12, b = 1e-12 and c = 0, it is 2e-12.
        s.emittance[plane] = std::sqrt(std::max(0.0, a * b - c * c));
    }
    return s;
}
