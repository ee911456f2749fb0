// Our deterministic exp, log, sin, cos and sincos, written once over the value type: a Highway vector of
// doubles on every SIMD target, plain double for the portable path (tracking/vecmath.h).
//
// Each function is one fixed sequence of IEEE double operations (add, subtract, multiply, compare,
// select, bit moves; never a fused multiply-add, never a table), so every SIMD width and the scalar
// path give the same bits for every input, on any machine and compiler that honours IEEE double
// arithmetic without contraction (the build sets -ffp-contract=off). Error within 1 ulp of the
// correctly rounded result (checked against MPFR in the tests).
//
// Constants come from tools/vecmathcoefficients.cpp (MPFR); the comments give their errors.
//
// Re-included once per target by foreach_target.h, hence the toggle guard instead of #pragma once.
#if defined(TRACKING_VECMATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TRACKING_VECMATH_INL_H_
#undef TRACKING_VECMATH_INL_H_
#else
#define TRACKING_VECMATH_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

#include "tracking/vecmath.h"

HWY_BEFORE_NAMESPACE();
namespace vecmath {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ---------------------------------------------------------------------------------------------------
// The few lane operations the functions need besides + - *, for Highway vectors and for double.

template <class V>
struct lanes {
    using D = hn::DFromV<V>;
    using DU = hn::RebindToUnsigned<D>;
    using U = hn::Vec<DU>;  // the lanes' bits
    using M = hn::Mask<D>;

    static HWY_INLINE V set(double c) { return hn::Set(D(), c); }
    static HWY_INLINE U bits(V v) { return hn::BitCast(DU(), v); }
    static HWY_INLINE V frombits(U u) { return hn::BitCast(D(), u); }
    static HWY_INLINE U ubits(uint64_t c) { return hn::Set(DU(), c); }
    static HWY_INLINE U shiftleft52(U u) { return hn::ShiftLeft<52>(u); }
    static HWY_INLINE U shiftleft62(U u) { return hn::ShiftLeft<62>(u); }
    static HWY_INLINE U shiftright52(U u) { return hn::ShiftRight<52>(u); }
    static HWY_INLINE V select(M m, V yes, V no) { return hn::IfThenElse(m, yes, no); }
    static HWY_INLINE M bitset(U u, uint64_t bit) { return hn::RebindMask(D(), hn::TestBit(u, ubits(bit))); }
    static HWY_INLINE bool any(M m) { return !hn::AllFalse(D(), m); }
    static HWY_INLINE M less(V a, V b) { return hn::Lt(a, b); }
    static HWY_INLINE M greater(V a, V b) { return hn::Gt(a, b); }
    static HWY_INLINE M equal(V a, V b) { return hn::Eq(a, b); }
    static HWY_INLINE M notlessequal(V a, V b) { return hn::Not(hn::Le(a, b)); }  // true for a NaN
    static HWY_INLINE M isnan(V a) { return hn::IsNaN(a); }
};

template <>
struct lanes<double> {
    using U = uint64_t;
    using M = bool;

    static HWY_INLINE double set(double c) { return c; }
    // memcpy rather than std::bit_cast, which the browser build's C++ library lacks
    static HWY_INLINE U bits(double v) {
        U u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }
    static HWY_INLINE double frombits(U u) {
        double v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    static HWY_INLINE U ubits(uint64_t c) { return c; }
    static HWY_INLINE U shiftleft52(U u) { return u << 52; }
    static HWY_INLINE U shiftleft62(U u) { return u << 62; }
    static HWY_INLINE U shiftright52(U u) { return u >> 52; }
    static HWY_INLINE double select(M m, double yes, double no) { return m ? yes : no; }
    static HWY_INLINE M bitset(U u, uint64_t bit) { return (u & bit) != 0; }
    static HWY_INLINE bool any(M m) { return m; }
    static HWY_INLINE M less(double a, double b) { return a < b; }
    static HWY_INLINE M greater(double a, double b) { return a > b; }
    static HWY_INLINE M equal(double a, double b) { return a == b; }
    static HWY_INLINE M notlessequal(double a, double b) { return !(a <= b); }
    static HWY_INLINE M isnan(double a) { return a != a; }
};

// Two vectors taken side by side: every operation applied to both, one after the other, so that
// the long dependency chains of the polynomials of two vectors run interleaved. Each lane gets the
// bits it gets alone.
template <class V>
struct twovectors {
    V a, b;
};
template <class V>
HWY_INLINE twovectors<V> operator+(twovectors<V> x, twovectors<V> y) {
    return {x.a + y.a, x.b + y.b};
}
template <class V>
HWY_INLINE twovectors<V> operator-(twovectors<V> x, twovectors<V> y) {
    return {x.a - y.a, x.b - y.b};
}
template <class V>
HWY_INLINE twovectors<V> operator*(twovectors<V> x, twovectors<V> y) {
    return {x.a * y.a, x.b * y.b};
}
template <class V>
HWY_INLINE twovectors<V> operator/(twovectors<V> x, twovectors<V> y) {
    return {x.a / y.a, x.b / y.b};
}
template <class V>
HWY_INLINE twovectors<V> operator|(twovectors<V> x, twovectors<V> y) {
    return {x.a | y.a, x.b | y.b};
}
template <class V>
HWY_INLINE twovectors<V> operator&(twovectors<V> x, twovectors<V> y) {
    return {x.a & y.a, x.b & y.b};
}
template <class V>
HWY_INLINE twovectors<V> operator^(twovectors<V> x, twovectors<V> y) {
    return {x.a ^ y.a, x.b ^ y.b};
}

template <class V>
struct lanes<twovectors<V>> {
    using L = lanes<V>;
    using W = twovectors<V>;
    using U = twovectors<typename L::U>;
    struct M {
        typename L::M a, b;
    };

    static HWY_INLINE W set(double c) { return {L::set(c), L::set(c)}; }
    static HWY_INLINE U bits(W v) { return {L::bits(v.a), L::bits(v.b)}; }
    static HWY_INLINE W frombits(U u) { return {L::frombits(u.a), L::frombits(u.b)}; }
    static HWY_INLINE U ubits(uint64_t c) { return {L::ubits(c), L::ubits(c)}; }
    static HWY_INLINE U shiftleft52(U u) { return {L::shiftleft52(u.a), L::shiftleft52(u.b)}; }
    static HWY_INLINE U shiftleft62(U u) { return {L::shiftleft62(u.a), L::shiftleft62(u.b)}; }
    static HWY_INLINE U shiftright52(U u) { return {L::shiftright52(u.a), L::shiftright52(u.b)}; }
    static HWY_INLINE W select(M m, W yes, W no) {
        return {L::select(m.a, yes.a, no.a), L::select(m.b, yes.b, no.b)};
    }
    static HWY_INLINE M bitset(U u, uint64_t bit) { return {L::bitset(u.a, bit), L::bitset(u.b, bit)}; }
    static HWY_INLINE bool any(M m) { return L::any(m.a) || L::any(m.b); }
    static HWY_INLINE M less(W a, W b) { return {L::less(a.a, b.a), L::less(a.b, b.b)}; }
    static HWY_INLINE M greater(W a, W b) { return {L::greater(a.a, b.a), L::greater(a.b, b.b)}; }
    static HWY_INLINE M equal(W a, W b) { return {L::equal(a.a, b.a), L::equal(a.b, b.b)}; }
    static HWY_INLINE M notlessequal(W a, W b) {
        return {L::notlessequal(a.a, b.a), L::notlessequal(a.b, b.b)};
    }
    static HWY_INLINE M isnan(W a) { return {L::isnan(a.a), L::isnan(a.b)}; }
};

// |v| and a sign flip where bit 1 of u is set (both exact bit operations).
template <class V>
HWY_INLINE V absolute(V v) {
    using L = lanes<V>;
    return L::frombits(L::bits(v) & L::ubits(0x7fffffffffffffffULL));
}
template <class V>
HWY_INLINE V flipsignbit1(V v, typename lanes<V>::U u) {
    using L = lanes<V>;
    return L::frombits(L::bits(v) ^ L::shiftleft62(u & L::ubits(2)));
}

// The nearest integer to v as a double, ties to even: adding 1.5 * 2^52 leaves no fraction bits.
// Exact for |v| < 2^51; the sum's low mantissa bits hold the integer modulo 2^51.
constexpr double roundingshifter = 0x1.8p52;

// s + e = a + b exactly (Knuth's TwoSum; no condition on the magnitudes).
template <class V>
HWY_INLINE void twosum(V a, V b, V& s, V& e) {
    s = a + b;
    const V bpart = s - a;
    e = (a - (s - bpart)) + (b - bpart);
}

// c[0] + t (c[1] + t (c[2] + ...)), Horner's rule in that order, written out at compile time.
template <size_t K, class V, size_t N>
HWY_INLINE V hornerdown(V t, V p, const double (&c)[N]) {
    if constexpr (K == 0)
        return p;
    else
        return hornerdown<K - 1>(t, p * t + lanes<V>::set(c[K - 1]), c);
}
template <class V, size_t N>
HWY_INLINE V horner(V t, const double (&c)[N]) {
    return hornerdown<N - 1>(t, lanes<V>::set(c[N - 1]), c);
}

// ---------------------------------------------------------------------------------------------------
// exp

// ln 2 = ln2hi + ln2lo + 1.95e-31: ln2hi has 42 significant bits, so k * ln2hi is exact for the
// |k| <= 1077 that can occur; ln2lo is the rest rounded to double.
constexpr double ln2hi = 0x1.62e42fefa38p-1;
constexpr double ln2lo = 0x1.ef35793c7673p-45;
constexpr double invln2 = 0x1.71547652b82fep+0;  // 1/ln 2 rounded; only picks k, any rounding is fine
// e^r = 1 + r + r^2 E(r) on |r| <= 0.3467 (ln2/2 and a margin for the rounding of x/ln2 that picks k):
// E interpolated at 11 Chebyshev nodes; relative error of 1 + r + r^2 E(r) with these doubles 2^-61.4.
constexpr double expcoefficients[] = {
    0x1p-1,                 // 0.5
    0x1.5555555555557p-3,   // 0.16666666666666671
    0x1.5555555555556p-5,   // 0.041666666666666671
    0x1.11111111100d3p-7,   // 0.0083333333333261202
    0x1.6c16c16c162cfp-10,  // 0.0013888888888883737
    0x1.a01a01abeccc3p-13,  // 0.00019841269874873975
    0x1.a01a01a6db488p-16,  // 2.4801587325585839e-05
    0x1.71de02225a2f3p-19,  // 2.7557255332554409e-06
    0x1.27e4db5bb725ap-22,  // 2.7557273594799413e-07
    0x1.af4e092e1705bp-26,  // 2.5105245153901371e-08
    0x1.1f7315649f2d7p-29,  // 2.0914707069612355e-09
};
// Above this e^x overflows to +inf (ln of the largest double is 709.7827...; between the two the
// computation overflows by itself); below the other it is under half the smallest subnormal.
constexpr double expoverflow = 709.79;
constexpr double expunderflow = -746.0;

// 2^k for an integral double k in [-1022, 1023]: k + 1023 placed in the exponent field. Adding
// 2^52 + 1023 puts k + 1023 in the low mantissa bits; the shift drops the rest.
template <class V>
HWY_INLINE V powerof2(V k) {
    using L = lanes<V>;
    return L::frombits(L::shiftleft52(L::bits(k + L::set(0x1p52 + 1023))));
}

// Up to this |x| the result is normal (|k| <= 1020) and 2^k can be added to e^r's exponent field.
constexpr double expnormallimit = 707.0;

// e^r 2^k where the result may overflow or be subnormal: 2^k in two factors, since 2^1024 and the
// subnormal range are out of reach of one. The first product is exact; the second rounds once, into
// the subnormals where the result lies there. The same bits as adding k to the exponent wherever
// that is possible.
template <class V>
HWY_NOINLINE V expscaled(V x, V k, V er) {
    using L = lanes<V>;
    const V shifter = L::set(roundingshifter);
    const V k1 = (k * L::set(0.5) + shifter) - shifter;
    const V k2 = k - k1;
    V y = er * powerof2(k1) * powerof2(k2);
    y = L::select(L::greater(x, L::set(expoverflow)), L::set(HUGE_VAL), y);
    y = L::select(L::less(x, L::set(expunderflow)), L::set(0.0), y);
    return L::select(L::isnan(x), x + x, y);  // a not-a-number comes back quiet, with its own bits
}

// e^x = 2^k e^r with k the nearest integer to x/ln2 and r = x - k ln2 (Cody and Waite).
template <class V>
HWY_INLINE V vexp(V x) {
    using L = lanes<V>;
    const V shifter = L::set(roundingshifter);
    const V shifted = x * L::set(invln2) + shifter;
    const V k = shifted - shifter;
    // r = x - k ln2 rounded once: x - k ln2hi is exact (Sterbenz), so r is within half its ulp,
    // 2^-55, of the true remainder. Error budget before the last rounding: that 2^-55, the tail's
    // rounding 2^-56.5 and the polynomial's 2^-61.4 relative, under 0.38 ulp of a result in
    // [0.7, 1.42); with the last rounding within 0.88 ulp (0.94 where it lands in the subnormals).
    const V high = x - k * L::set(ln2hi);
    const V klo = k * L::set(ln2lo);
    const V r = high - klo;
    // 1 + r split exactly into a + alo (|r| < 1), the small terms added to alo first.
    const V one = L::set(1.0);
    const V a = one + r;
    const V alo = (one - a) + r;
    const V tail = alo + (r * r) * horner(r, expcoefficients);
    const V er = a + tail;
    // k sits in the low bits of shifted; moved up it is the exponent increment.
    if (HWY_LIKELY(!L::any(L::notlessequal(absolute(x), L::set(expnormallimit)))))
        return L::frombits(L::bits(er) + L::shiftleft52(L::bits(shifted)));
    return expscaled(x, k, er);
}

// ---------------------------------------------------------------------------------------------------
// log

// x = 2^k m with m in [sqrt(2)/2, sqrt(2)): adding logshift to x's bits carries into the exponent field
// exactly when x's mantissa is at least sqrt(2)/2's (sqrthalfbits, sqrt(2)/2 rounded to a double);
// the exponent field then holds k + 1023, and the mantissa bits plus sqrthalfbits are m's bits.
constexpr uint64_t sqrthalfbits = 0x3fe6a09e667f3bcdULL;  // 0x1.6a09e667f3bcdp-1 = 0.70710678118654757
constexpr uint64_t logshift = 0x3ff0000000000000ULL - sqrthalfbits;
// log((1 + s)/(1 - s)) = 2s + s z P(z), z = s^2, on |s| <= 0.17158 ((sqrt 2 - 1)/(sqrt 2 + 1) and a
// margin): P interpolated at 8 Chebyshev nodes in z; relative error of 2s + s z P(z) with these
// doubles 2^-60.7.
constexpr double logcoefficients[] = {
    0x1.5555555555555p-1,  // 0.66666666666666663
    0x1.9999999999a38p-2,  // 0.40000000000000879
    0x1.2492492476c92p-2,  // 0.28571428570803292
    0x1.c71c72015f6a2p-3,  // 0.22222222391785801
    0x1.745cf901ea3e6p-3,  // 0.18181795632452163
    0x1.3b1c35ea195d1p-3,  // 0.15386240120567021
    0x1.0fbe86d326548p-3,  // 0.13268761951330021
    0x1.0c04394f7e564p-3,  // 0.13086743139119072
};

// log x = k ln2 + log(1 + f), f = m - 1, and with s = f/(2 + f), log(1 + f) = f - f^2/2 + s (f^2/2 + R)
// where R = z P(z) (since 2s = f - s f and s f = f^2/2 - s f^2/2). k ln2hi + f is summed exactly, the
// small rest added to its errors once; f^2/2 is split so that its large part is exact. What reaches
// the last bit before the final rounding: the two roundings of s, carried into s (f^2/2 + R) (at most
// 0.0166), that product's and the rest's own roundings, together about 0.17 ulp of the result where
// they weigh most (x just below sqrt(2)/2: k = -1, f = 0.414, log x = -0.347); with the final
// rounding the worst measured against MPFR is 0.67 ulp.
template <class V>
HWY_INLINE V vlog(V x) {
    using L = lanes<V>;
    // Subnormals are scaled into the normals first (exact); zeros and negatives go along and are
    // replaced at the end.
    const auto subnormal = L::less(x, L::set(0x1p-1022));
    const V scaled = L::select(subnormal, x * L::set(0x1p54), x);
    const V bias = L::select(subnormal, L::set(0x1p52 + 1023 + 54), L::set(0x1p52 + 1023));
    const typename L::U u = L::bits(scaled) + L::ubits(logshift);
    // k from the exponent field: placed in the low mantissa bits of 2^52, then the bias subtracted.
    const V k = L::frombits(L::ubits(0x4330000000000000ULL) | L::shiftright52(u)) - bias;
    const V m = L::frombits((u & L::ubits(0x000fffffffffffffULL)) + L::ubits(sqrthalfbits));
    const V f = m - L::set(1.0);  // exact (Sterbenz)
    const V s = f / (L::set(2.0) + f);
    const V z = s * s;
    // f^2/2 = hh + hl: hh exact from f's leading 26 bits, hl = (f - fhigh)(f + fhigh)/2 the small rest.
    const V fhigh = L::frombits(L::bits(f) & L::ubits(0xfffffffff8000000ULL));
    const V minushh = (L::set(-0.5) * fhigh) * fhigh;
    const V hl = (L::set(0.5) * (f - fhigh)) * (f + fhigh);
    const V r = z * horner(z, logcoefficients);
    // k ln2hi + f - hh summed exactly into high + low1 + low2 (k ln2hi is exact: 42 bits times
    // |k| <= 1075), the small rest added to the errors once.
    V sum, low1, high, low2;
    twosum(k * L::set(ln2hi), f, sum, low1);
    twosum(sum, minushh, high, low2);
    const V rest = (((low1 + low2) + k * L::set(ln2lo)) - hl) + s * ((hl - minushh) + r);
    V y = high + rest;
    y = L::select(L::equal(x, L::set(HUGE_VAL)), x, y);
    y = L::select(L::less(x, L::set(0.0)), L::set(NAN), y);
    y = L::select(L::equal(x, L::set(0.0)), L::set(-HUGE_VAL), y);
    return L::select(L::isnan(x), x + x, y);  // a not-a-number comes back quiet, with its own bits
}

// ---------------------------------------------------------------------------------------------------
// sin, cos, sincos

constexpr double twooverpi = 0x1.45f306dc9c883p-1;  // 2/pi rounded; only picks q, any rounding is fine
// pi/2 = halfpi1 + halfpi2 + halfpi3 + halfpi4 + 2.2e-51: the first three have 37 significant bits, so
// q * halfpiN is exact for q < 2^16, i.e. |x| <= fastlimit.
constexpr double halfpi1 = 0x1.921fb5444p+0;
constexpr double halfpi2 = 0x1.68c234c4cp-39;
constexpr double halfpi3 = 0x1.98a2e037p-77;
constexpr double halfpi4 = 0x1.cd129024e088ap-115;
// pi/2 = shorthalfpi1 + shorthalfpi2 + shorthalfpi3 + 7.4e-49: the first two have 49 significant bits,
// so q * shorthalfpiN is exact for q < 16, i.e. |x| <= shortlimit. The doubles come no closer than
// 2^-53.9 to k pi/2 for those q, far above the 2^-100 the short reduction leaves.
constexpr double shorthalfpi1 = 0x1.921fb54442d2p+0;
constexpr double shorthalfpi2 = -0x1.ee59d9cceba4p-50;
constexpr double shorthalfpi3 = 0x1.b839a252049c1p-104;
constexpr double shortlimit = 16;
// Arguments up to this take the branch-free reduction; larger ones (and infinities and
// not-a-numbers) go through vsincoswide's exact reduction.
constexpr double fastlimit = 1e5;

// sin r = r + r^3 P(r^2) on |r| <= 0.7854: P interpolated at 7 Chebyshev nodes in r^2; relative
// error of r + r^3 P(r^2) with these doubles 2^-57.1 (mostly the rounding of -1/6).
constexpr double sincoefficients[] = {
    -0x1.5555555555555p-3,   // -0.16666666666666666
    0x1.111111111111p-7,     // 0.0083333333333333315
    -0x1.a01a01a019938p-13,  // -0.00019841269841265065
    0x1.71de3a5460946p-19,   // 2.7557319219339078e-06
    -0x1.ae645412c3273p-26,  // -2.5052106232417426e-08
    0x1.61217f09bcb04p-33,   // 1.605853161420715e-10
    -0x1.ab17d2facc8bdp-41,  // -7.5866968359948027e-13
};
// cos r = 1 - r^2/2 + r^4 Q(r^2) on |r| <= 0.7854: Q interpolated at 6 Chebyshev nodes in r^2;
// relative error of the whole with these doubles 2^-59.5.
constexpr double coscoefficients[] = {
    0x1.5555555555555p-5,    // 0.041666666666666664
    -0x1.6c16c16c16967p-10,  // -0.0013888888888887398
    0x1.a01a019f4eaf1p-16,   // 2.4801587298765635e-05
    -0x1.27e4fa17d8c71p-22,  // -2.755731727170245e-07
    0x1.1eeb68e7eb073p-29,   // 2.0876146262704946e-09
    -0x1.907da2754caa9p-37,  // -1.1382632014983239e-11
};

// q, the nearest integer to x 2/pi, as a double; its low bits, q modulo 4, in quadrant.
template <class V>
HWY_INLINE V quarterturns(V x, typename lanes<V>::U& quadrant) {
    using L = lanes<V>;
    const V shifter = L::set(roundingshifter);
    const V shifted = x * L::set(twooverpi) + shifter;
    quadrant = L::bits(shifted);
    return shifted - shifter;
}

// x = q pi/2 + rh + rl for shortlimit < |x| <= fastlimit, |rh + rl| <= pi/4 (to rounding), the pair accurate
// to about 2^-100 absolute; quadrant's low bits hold q modulo 4.
template <class V>
HWY_INLINE void reducehalfpi(V x, V& rh, V& rl, typename lanes<V>::U& quadrant) {
    using L = lanes<V>;
    const V q = quarterturns(x, quadrant);
    const V a = x - q * L::set(halfpi1);  // exact: q * halfpi1 is, and it lies within 2x of x
    V s1, e1, s2, e2;
    twosum(a, q * L::set(-halfpi2), s1, e1);
    twosum(s1, q * L::set(-halfpi3), s2, e2);
    const V tail = (e1 + e2) - q * L::set(halfpi4);
    rh = s2 + tail;
    rl = (s2 - rh) + tail;
}

// The same for |x| <= shortlimit (the tracking's arguments), with fewer parts of pi/2.
template <class V>
HWY_INLINE void reducehalfpishort(V x, V& rh, V& rl, typename lanes<V>::U& quadrant) {
    using L = lanes<V>;
    const V q = quarterturns(x, quadrant);
    const V a = x - q * L::set(shorthalfpi1);  // exact
    V s1, e1;
    twosum(a, q * L::set(-shorthalfpi2), s1, e1);
    const V tail = e1 - q * L::set(shorthalfpi3);
    rh = s1 + tail;
    rl = (s1 - rh) + tail;
}

// The common case of the same, for |x| <= shortlimit with |rh| >= nearzero: q shorthalfpi2 is exact
// (49 bits times q < 16), so one subtraction and its exact error (Fast2Sum: |a| > |q shorthalfpi2|
// there) give the pair; the q shorthalfpi3 left out is below 2^-99, 2^-59 of rh. Lanes closer to a
// multiple of pi/2 take reducehalfpishort.
constexpr double nearzero = 0x1p-40;
template <class V>
HWY_INLINE void reducehalfpishortfast(V x, V& rh, V& rl, typename lanes<V>::U& quadrant) {
    using L = lanes<V>;
    const V q = quarterturns(x, quadrant);
    const V a = x - q * L::set(shorthalfpi1);  // exact
    const V qp2 = q * L::set(shorthalfpi2);    // exact
    rh = a - qp2;
    rl = (a - rh) - qp2;
}

// sin and cos of q pi/2 + rh + rl from the reduced pair and q's low bits.
template <class V>
HWY_INLINE void sincosreduced(V rh, V rl, typename lanes<V>::U quadrant, V& s, V& c) {
    using L = lanes<V>;
    const V one = L::set(1.0);
    const V z = rh * rh;
    const V hz = z * L::set(0.5);
    const V w = one - hz;
    // sin(rh + rl) = sin rh + rl cos rh, cos rh taken as 1 - z/2.
    const V sinr = rh + ((rh * z) * horner(z, sincoefficients) + rl * w);
    // cos(rh + rl) = cos rh - rl sin rh; 1 - z/2 = w plus its exact rounding error (1 - w) - hz.
    const V cosr = w + (((one - w) - hz) + ((z * z) * horner(z, coscoefficients) - rh * rl));
    // Odd quadrants swap the two; sin is negative in quadrants 2 and 3, cos in 1 and 2.
    const auto odd = L::bitset(quadrant, 1);
    s = flipsignbit1(L::select(odd, cosr, sinr), quadrant);
    c = flipsignbit1(L::select(odd, sinr, cosr), quadrant + L::ubits(1));
}

// The lanes beyond the fast reduction, one by one through the exact wide reduction.
template <class V>
HWY_NOINLINE void sincoswidelanes(V x, V& s, V& c) {
    const hn::DFromV<V> d;
    constexpr size_t most = HWY_MAX_BYTES / sizeof(double);
    double xs[most], ss[most], cs[most];
    hn::StoreU(x, d, xs);
    hn::StoreU(s, d, ss);
    hn::StoreU(c, d, cs);
    for (size_t i = 0; i < hn::Lanes(d); ++i)
        if (!(std::fabs(xs[i]) <= fastlimit)) vsincoswide(xs[i], &ss[i], &cs[i]);
    s = hn::LoadU(d, ss);
    c = hn::LoadU(d, cs);
}
HWY_INLINE void sincoswidelanes(double x, double& s, double& c) { vsincoswide(x, &s, &c); }

template <class V>
HWY_INLINE void sincoswidelanes(twovectors<V> x, twovectors<V>& s, twovectors<V>& c) {
    sincoswidelanes(x.a, s.a, c.a);
    sincoswidelanes(x.b, s.b, c.b);
}

template <class V>
HWY_INLINE void vsincos(V x, V* s, V* c) {
    using L = lanes<V>;
    V rh, rl, sinx, cosx;
    typename L::U quadrant;
    reducehalfpishortfast(x, rh, rl, quadrant);
    const auto nearmultiple = L::less(absolute(rh), L::set(nearzero));
    if (HWY_UNLIKELY(L::any(nearmultiple))) {
        V shortrh, shortrl;
        typename L::U shortquadrant;
        reducehalfpishort(x, shortrh, shortrl, shortquadrant);
        rh = L::select(nearmultiple, shortrh, rh);
        rl = L::select(nearmultiple, shortrl, rl);
    }
    const V size = absolute(x);
    if (HWY_UNLIKELY(L::any(L::notlessequal(size, L::set(shortlimit))))) {
        V longrh, longrl;
        typename L::U longquadrant;
        reducehalfpi(x, longrh, longrl, longquadrant);
        const auto beyond = L::notlessequal(size, L::set(shortlimit));
        rh = L::select(beyond, longrh, rh);
        rl = L::select(beyond, longrl, rl);
        quadrant = L::bits(L::select(beyond, L::frombits(longquadrant), L::frombits(quadrant)));
    }
    sincosreduced(rh, rl, quadrant, sinx, cosx);
    sinx = L::select(L::equal(x, L::set(0.0)), x, sinx);  // sin(-0) = -0
    if (HWY_UNLIKELY(L::any(L::notlessequal(size, L::set(fastlimit))))) sincoswidelanes(x, sinx, cosx);
    *s = sinx;
    *c = cosx;
}

template <class V>
HWY_INLINE V vsin(V x) {
    V s, c;
    vsincos(x, &s, &c);
    return s;
}

template <class V>
HWY_INLINE V vcos(V x) {
    V s, c;
    vsincos(x, &s, &c);
    return c;
}

// The same with a descriptor first, as Highway's own functions take it.
template <class D>
HWY_INLINE hn::Vec<D> vexp(D, hn::Vec<D> x) {
    return vexp(x);
}
template <class D>
HWY_INLINE hn::Vec<D> vlog(D, hn::Vec<D> x) {
    return vlog(x);
}
template <class D>
HWY_INLINE void vsincos(D, hn::Vec<D> x, hn::Vec<D>* s, hn::Vec<D>* c) {
    vsincos(x, s, c);
}

}  // namespace HWY_NAMESPACE
}  // namespace vecmath
HWY_AFTER_NAMESPACE();

#endif  // TRACKING_VECMATH_INL_H_
