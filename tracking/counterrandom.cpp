// Philox4x32-10 written from its published description, and the uniforms and Gaussians drawn from it.
#include "tracking/counterrandom.h"

#include <cmath>

#include "tracking/vecmath.h"

namespace {

// The round multipliers and the Weyl sequence that bumps the key between rounds (the golden ratio
// and sqrt(3) - 1 in 32-bit fixed point), as the authors give them.
constexpr uint32_t philoxm0 = 0xD2511F53u;
constexpr uint32_t philoxm1 = 0xCD9E8D57u;
constexpr uint32_t philoxw0 = 0x9E3779B9u;
constexpr uint32_t philoxw1 = 0xBB67AE85u;
constexpr int philoxrounds = 10;

}  // namespace

std::array<uint32_t, 4> philox4x32(std::array<uint32_t, 4> c, std::array<uint32_t, 2> k) {
    for (int round = 0; round < philoxrounds; ++round) {
        if (round > 0) {
            k[0] += philoxw0;
            k[1] += philoxw1;
        }
        const uint64_t p0 = static_cast<uint64_t>(philoxm0) * c[0];
        const uint64_t p1 = static_cast<uint64_t>(philoxm1) * c[2];
        const uint32_t hi0 = static_cast<uint32_t>(p0 >> 32), lo0 = static_cast<uint32_t>(p0);
        const uint32_t hi1 = static_cast<uint32_t>(p1 >> 32), lo1 = static_cast<uint32_t>(p1);
        c = {hi1 ^ c[1] ^ k[0], lo1, hi0 ^ c[3] ^ k[1], lo0};
    }
    return c;
}

std::array<uint32_t, 4> randombits(const randomkey& key, uint32_t draw) {
    return philox4x32({draw, key.kind, key.element, key.cell},
                      {static_cast<uint32_t>(key.seed), static_cast<uint32_t>(key.seed >> 32)});
}

double uniformopen(uint64_t bits) {
    // The top 52 bits plus a half: at most 53 significant bits, so exact, and 2^-52 scales exactly.
    return (static_cast<double>(bits >> 12) + 0.5) * 0x1p-52;
}

void uniformpair(const randomkey& key, uint32_t draw, double* u1, double* u2) {
    const std::array<uint32_t, 4> w = randombits(key, draw);
    *u1 = uniformopen(static_cast<uint64_t>(w[0]) << 32 | w[1]);
    *u2 = uniformopen(static_cast<uint64_t>(w[2]) << 32 | w[3]);
}

double boxmuller(double u1, double u2) {
    constexpr double twopi = 0x1.921fb54442d18p+2;  // 2 pi rounded
    double s, c;
    vsincos(twopi * u2, &s, &c);
    return std::sqrt(-2.0 * vlog(u1)) * c;
}

double truncatedgaussian(const randomkey& key, double truncate) {
    if (!(truncate >= smallesttruncation)) return NAN;
    for (uint32_t draw = 0;; ++draw) {
        double u1, u2;
        uniformpair(key, draw, &u1, &u2);
        const double g = boxmuller(u1, u2);
        // At least 8 % of the draws are kept, so the counter never comes near its end.
        if (std::fabs(g) <= truncate) return g;
    }
}
