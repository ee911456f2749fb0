// Vector mode: the maps with our own deterministic exp and sincos, compiled once per SIMD target
// (Highway's foreach_target) and once on plain doubles for the portable path. Every target and the
// portable path give the same bits.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tracking/kernelplan.h"
#include "tracking/kernels.h"
#include "tracking/tangent.h"
#include "tracking/vecmath.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracking/kernel_vector.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "tracking/simdtarget.h"

#include "tracking/vecmath-inl.h"

#include "tracking/simdlanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vectorkernel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Several vectors at a time, side by side, so that their long dependency chains overlap: four
// where a target has 32 vector registers (AVX-512, Arm), two where it has 16 (more would spill).
#if HWY_ARCH_X86 && HWY_TARGET > HWY_AVX3
constexpr int groupvectors = 2;
#else
constexpr int groupvectors = 4;
#endif

template <int K, class V>
struct group {
    using type = vecmath::HWY_NAMESPACE::twovectors<typename group<K / 2, V>::type>;
};
template <class V>
struct group<1, V> {
    using type = V;
};

// Vectors in a group type (Highway's scalable vectors have no size to take).
template <class V>
constexpr size_t vectorsin = 1;
template <class V>
constexpr size_t vectorsin<vecmath::HWY_NAMESPACE::twovectors<V>> = 2 * vectorsin<V>;

template <class D, class V>
HWY_INLINE void loadgroup(D d, const double* p, V& v) {
    v = hn::Load(d, p);
}
template <class D, class V>
HWY_INLINE void loadgroup(D d, const double* p, vecmath::HWY_NAMESPACE::twovectors<V>& v) {
    loadgroup(d, p, v.a);
    loadgroup(d, p + vectorsin<V> * hn::Lanes(d), v.b);
}
template <class D, class V>
HWY_INLINE void storegroup(D d, const V& v, double* p) {
    hn::Store(v, d, p);
}
template <class D, class V>
HWY_INLINE void storegroup(D d, const vecmath::HWY_NAMESPACE::twovectors<V>& v, double* p) {
    storegroup(d, v.a, p);
    storegroup(d, v.b, p + vectorsin<V> * hn::Lanes(d));
}

struct ourmath {
    static HWY_INLINE void expsincos(double* e, double* s, double* c, int used) {
        using D = hn::ScalableTag<double>;
        using W = typename group<groupvectors, hn::Vec<D>>::type;
        const D d;
        // Whole groups, then single vectors up to `used` (whole vectors): the lanes past it hold
        // no arguments but what the stack held, which could take the slow reduction of huge ones
        // and made a block of a few particles cost more than a full one.
        const size_t width = static_cast<size_t>(used), group = groupvectors * hn::Lanes(d);
        size_t i = 0;
        for (; i + group <= width; i += group) {
            W x, sv, cv;
            loadgroup(d, e + i, x);
            storegroup(d, vecmath::HWY_NAMESPACE::vexp(x), e + i);
            loadgroup(d, s + i, x);
            vecmath::HWY_NAMESPACE::vsincos(x, &sv, &cv);
            storegroup(d, sv, s + i);
            storegroup(d, cv, c + i);
        }
        for (; i < width; i += hn::Lanes(d)) {
            hn::Vec<D> sv, cv;
            hn::Store(vecmath::HWY_NAMESPACE::vexp(hn::Load(d, e + i)), d, e + i);
            vecmath::HWY_NAMESPACE::vsincos(hn::Load(d, s + i), &sv, &cv);
            hn::Store(sv, d, s + i);
            hn::Store(cv, d, c + i);
        }
    }
};
using simdlanes = kernellanes::HWY_NAMESPACE::simdlanes<ourmath>;

#include "tracking/kernel-inl.h"
#include "tracking/tangent-inl.h"

void simdframe(const kernelconstants& c, const kernelplan& plan, bool accelerate, particle* p, size_t n) {
    trackframe(simdlanes{}, c, plan, accelerate, p, n);
}

bool simdcells(const kernelconstants& c, const kernelturn& turn, const cellrun& run, particle* p,
               int64_t* lost, size_t n, const std::atomic<bool>* stop, cellcounters* counters) {
    return trackcellblocks(simdlanes{}, c, turn, run, p, lost, n, stop, counters);
}

void simdtangentprepare(const kernelconstants& c, tangentblock& t) {
    kickcoefficients(simdlanes{}, c, t.orbit);
}
void simdtangentforward(const kernelplan& plan, tangentblock& t) { tangentforward(simdlanes{}, plan, t); }
void simdtangentbackward(const kernelplan& plan, tangentblock& t) {
    reverseblock(simdlanes{}, plan, t.orbit);
}

const char* simdtarget() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace vectorkernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace vectorkernel {

HWY_EXPORT(simdframe);
HWY_EXPORT(simdcells);
HWY_EXPORT(simdtarget);
HWY_EXPORT(simdtangentprepare);
HWY_EXPORT(simdtangentforward);
HWY_EXPORT(simdtangentbackward);

// The kernels of the best target this machine runs and its name (unqualified names: with one
// target compiled, the dispatch names the target's namespace directly).
kernelset chosen() {
    choosesimdtarget();
    return kernelset{HWY_DYNAMIC_DISPATCH(simdframe), HWY_DYNAMIC_DISPATCH(simdcells)};
}
const char* chosentarget() { return HWY_DYNAMIC_DISPATCH(simdtarget)(); }
tangentkernelset chosentangent() {
    choosesimdtarget();
    return tangentkernelset{HWY_DYNAMIC_DISPATCH(simdtangentprepare),
                            HWY_DYNAMIC_DISPATCH(simdtangentforward),
                            HWY_DYNAMIC_DISPATCH(simdtangentbackward)};
}

// The portable path: plain doubles through the same functions.
struct portablelanes {
    using V = double;
    static constexpr int lanes = 1;
    static V load(const double* p) { return *p; }
    static void store(V v, double* p) { *p = v; }
    static V set(double v) { return v; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V div(V a, V b) { return a / b; }
    static V neg(V a) { return -a; }
    static V sqrt(V a) { return std::sqrt(a); }
    static V canonical(V a) { return canonicalnan(a); }
    static void expsincos(double* e, double* s, double* c, int n) {
        for (int i = 0; i < n; ++i) {
            e[i] = vexp(e[i]);
            vsincos(s[i], &s[i], &c[i]);
        }
    }
};

namespace portable {
#include "tracking/kernel-inl.h"
#include "tracking/tangent-inl.h"
}  // namespace portable

void portableframe(const kernelconstants& c, const kernelplan& plan, bool accelerate, particle* p, size_t n) {
    portable::trackframe(portablelanes{}, c, plan, accelerate, p, n);
}

bool portablecells(const kernelconstants& c, const kernelturn& turn, const cellrun& run, particle* p,
                   int64_t* lost, size_t n, const std::atomic<bool>* stop, cellcounters* counters) {
    return portable::trackcellblocks(portablelanes{}, c, turn, run, p, lost, n, stop, counters);
}

void portabletangentprepare(const kernelconstants& c, tangentblock& t) {
    portable::kickcoefficients(portablelanes{}, c, t.orbit);
}
void portabletangentforward(const kernelplan& plan, tangentblock& t) {
    portable::tangentforward(portablelanes{}, plan, t);
}
void portabletangentbackward(const kernelplan& plan, tangentblock& t) {
    portable::reverseblock(portablelanes{}, plan, t.orbit);
}

}  // namespace vectorkernel

#if defined(__wasm_simd128__)
// The browser build with WebAssembly SIMD: Debian's Highway has no double-precision WebAssembly
// vectors, so the maps and our math run on a two-lane type of our own there.
#include "tracking/wasmlanes-inl.h"

namespace vectorkernel {
namespace wasmsimd {
#include "tracking/kernel-inl.h"
#include "tracking/tangent-inl.h"
}  // namespace wasmsimd

void wasmframe(const kernelconstants& c, const kernelplan& plan, bool accelerate, particle* p, size_t n) {
    wasmsimd::trackframe(wasmlanes{}, c, plan, accelerate, p, n);
}

bool wasmcells(const kernelconstants& c, const kernelturn& turn, const cellrun& run, particle* p,
               int64_t* lost, size_t n, const std::atomic<bool>* stop, cellcounters* counters) {
    return wasmsimd::trackcellblocks(wasmlanes{}, c, turn, run, p, lost, n, stop, counters);
}

void wasmtangentprepare(const kernelconstants& c, tangentblock& t) {
    wasmsimd::kickcoefficients(wasmlanes{}, c, t.orbit);
}
void wasmtangentforward(const kernelplan& plan, tangentblock& t) {
    wasmsimd::tangentforward(wasmlanes{}, plan, t);
}
void wasmtangentbackward(const kernelplan& plan, tangentblock& t) {
    wasmsimd::reverseblock(wasmlanes{}, plan, t.orbit);
}

}  // namespace vectorkernel

const kernelset& vectorkernels(bool portable) {
    static const kernelset portableset{vectorkernel::portableframe, vectorkernel::portablecells};
    static const kernelset simdset{vectorkernel::wasmframe, vectorkernel::wasmcells};
    return portable ? portableset : simdset;
}

const char* vectortargetname(bool portable) { return portable ? "scalar" : "WASM_SIMD128"; }

const tangentkernelset& vectortangentkernels(bool portable) {
    static const tangentkernelset portableset{vectorkernel::portabletangentprepare,
                                              vectorkernel::portabletangentforward,
                                              vectorkernel::portabletangentbackward};
    static const tangentkernelset simdset{vectorkernel::wasmtangentprepare, vectorkernel::wasmtangentforward,
                                          vectorkernel::wasmtangentbackward};
    return portable ? portableset : simdset;
}

#else

const kernelset& vectorkernels(bool portable) {
    static const kernelset portableset{vectorkernel::portableframe, vectorkernel::portablecells};
    static const kernelset simdset = vectorkernel::chosen();  // once, before any thread calls
    return portable ? portableset : simdset;
}

const char* vectortargetname(bool portable) {
    vectorkernels(portable);  // the target is chosen there
    return portable ? "scalar" : vectorkernel::chosentarget();
}

const tangentkernelset& vectortangentkernels(bool portable) {
    static const tangentkernelset portableset{vectorkernel::portabletangentprepare,
                                              vectorkernel::portabletangentforward,
                                              vectorkernel::portabletangentbackward};
    static const tangentkernelset simdset = vectorkernel::chosentangent();  // once, before any thread calls
    return portable ? portableset : simdset;
}

#endif  // __wasm_simd128__

#endif  // HWY_ONCE
