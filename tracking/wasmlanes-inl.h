// WebAssembly SIMD for our math and the maps: two doubles per 128-bit vector. Debian's Highway has
// no double-precision WebAssembly vectors, so the browser build's SIMD path stands on this type:
// the same IEEE operations lane by lane as every Highway target and the portable path, so the same
// bits. Included by tracking/kernel_vector.cpp after tracking/vecmath-inl.h, where the compiler
// targets WebAssembly SIMD (__wasm_simd128__).
#pragma once

#include <wasm_simd128.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tracking/vecmath.h"

namespace vecmath {
namespace HWY_NAMESPACE {

struct wasmf64 {  // two doubles
    v128_t v;
};
struct wasmu64 {  // their bits, as two 64-bit integers
    v128_t v;
};

inline wasmf64 operator+(wasmf64 a, wasmf64 b) { return {wasm_f64x2_add(a.v, b.v)}; }
inline wasmf64 operator-(wasmf64 a, wasmf64 b) { return {wasm_f64x2_sub(a.v, b.v)}; }
inline wasmf64 operator*(wasmf64 a, wasmf64 b) { return {wasm_f64x2_mul(a.v, b.v)}; }
inline wasmu64 operator+(wasmu64 a, wasmu64 b) { return {wasm_i64x2_add(a.v, b.v)}; }
inline wasmu64 operator&(wasmu64 a, wasmu64 b) { return {wasm_v128_and(a.v, b.v)}; }
inline wasmu64 operator^(wasmu64 a, wasmu64 b) { return {wasm_v128_xor(a.v, b.v)}; }

template <>
struct lanes<wasmf64> {
    using U = wasmu64;
    struct M {  // all ones in a lane where true
        v128_t v;
    };

    static inline wasmf64 set(double c) { return {wasm_f64x2_splat(c)}; }
    static inline U bits(wasmf64 v) { return {v.v}; }
    static inline wasmf64 frombits(U u) { return {u.v}; }
    static inline U ubits(uint64_t c) { return {wasm_i64x2_splat(static_cast<int64_t>(c))}; }
    static inline U shiftleft52(U u) { return {wasm_i64x2_shl(u.v, 52)}; }
    static inline U shiftleft62(U u) { return {wasm_i64x2_shl(u.v, 62)}; }
    static inline wasmf64 select(M m, wasmf64 yes, wasmf64 no) {
        return {wasm_v128_bitselect(yes.v, no.v, m.v)};
    }
    static inline M bitset(U u, uint64_t bit) {
        return {wasm_i64x2_ne(wasm_v128_and(u.v, ubits(bit).v), wasm_i64x2_splat(0))};
    }
    static inline bool any(M m) { return wasm_v128_any_true(m.v); }
    static inline M less(wasmf64 a, wasmf64 b) { return {wasm_f64x2_lt(a.v, b.v)}; }
    static inline M greater(wasmf64 a, wasmf64 b) { return {wasm_f64x2_gt(a.v, b.v)}; }
    static inline M equal(wasmf64 a, wasmf64 b) { return {wasm_f64x2_eq(a.v, b.v)}; }
    static inline M notlessequal(wasmf64 a, wasmf64 b) { return {wasm_v128_not(wasm_f64x2_le(a.v, b.v))}; }
    static inline M isnan(wasmf64 a) { return {wasm_f64x2_ne(a.v, a.v)}; }
};

// The lanes beyond the fast reduction, one by one through the exact wide reduction (found by the
// generic vsincos through argument-dependent lookup).
inline void sincoswidelanes(wasmf64 x, wasmf64& s, wasmf64& c) {
    double xs[2], ss[2], cs[2];
    wasm_v128_store(xs, x.v);
    wasm_v128_store(ss, s.v);
    wasm_v128_store(cs, c.v);
    for (int i = 0; i < 2; ++i)
        if (!(std::fabs(xs[i]) <= fastlimit)) vsincoswide(xs[i], &ss[i], &cs[i]);
    s.v = wasm_v128_load(ss);
    c.v = wasm_v128_load(cs);
}

}  // namespace HWY_NAMESPACE
}  // namespace vecmath

namespace vectorkernel {

// The lane policy of the maps (tracking/kernel-inl.h) on WebAssembly SIMD, with our math four
// vectors at a time so that their dependency chains overlap.
struct wasmlanes {
    using V = vecmath::HWY_NAMESPACE::wasmf64;
    using W = vecmath::HWY_NAMESPACE::twovectors<vecmath::HWY_NAMESPACE::twovectors<V>>;
    static constexpr int lanes = 2;
    static_assert(kernelblock % 8 == 0, "a block is whole groups of four vectors");
    static V load(const double* p) { return {wasm_v128_load(p)}; }
    static void store(V v, double* p) { wasm_v128_store(p, v.v); }
    static V set(double v) { return {wasm_f64x2_splat(v)}; }
    static V add(V a, V b) { return {wasm_f64x2_add(a.v, b.v)}; }
    static V sub(V a, V b) { return {wasm_f64x2_sub(a.v, b.v)}; }
    static V mul(V a, V b) { return {wasm_f64x2_mul(a.v, b.v)}; }
    static V div(V a, V b) { return {wasm_f64x2_div(a.v, b.v)}; }
    static V neg(V a) { return {wasm_f64x2_neg(a.v)}; }
    static V sqrt(V a) { return {wasm_f64x2_sqrt(a.v)}; }
    static V canonical(V a) {
        const v128_t nan = wasm_f64x2_splat(std::numeric_limits<double>::quiet_NaN());
        return {wasm_v128_bitselect(nan, a.v, wasm_f64x2_ne(a.v, a.v))};
    }
    static W loadgroup(const double* p) { return {{load(p), load(p + 2)}, {load(p + 4), load(p + 6)}}; }
    static void storegroup(const W& w, double* p) {
        store(w.a.a, p);
        store(w.a.b, p + 2);
        store(w.b.a, p + 4);
        store(w.b.b, p + 6);
    }
    // Whole groups, then single vectors up to `used` (whole vectors): the lanes past it hold no
    // arguments but what the stack held, which could take the slow reduction of huge ones.
    static void expsincos(double* e, double* s, double* c, int used) {
        int i = 0;
        for (; i + 8 <= used; i += 8) {
            storegroup(vecmath::HWY_NAMESPACE::vexp(loadgroup(e + i)), e + i);
            W sv, cv;
            vecmath::HWY_NAMESPACE::vsincos(loadgroup(s + i), &sv, &cv);
            storegroup(sv, s + i);
            storegroup(cv, c + i);
        }
        for (; i < used; i += 2) {
            store(vecmath::HWY_NAMESPACE::vexp(load(e + i)), e + i);
            V sv, cv;
            vecmath::HWY_NAMESPACE::vsincos(load(s + i), &sv, &cv);
            store(sv, s + i);
            store(cv, c + i);
        }
    }
};

}  // namespace vectorkernel
