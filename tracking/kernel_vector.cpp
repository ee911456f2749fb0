// Vector mode: the maps with our own deterministic exp and sincos, compiled once per SIMD target
// (Highway's foreach_target) and once on plain doubles for the portable path. Every target and the
// portable path give the same bits.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tracking/kernelplan.h"
#include "tracking/kernels.h"
#include "tracking/vecmath.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracking/kernel_vector.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "tracking/vecmath-inl.h"

#include "tracking/simdlanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vectorkernel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Two vectors at a time, side by side, so that their long dependency chains overlap.
struct ourmath {
    static HWY_INLINE void expsincos(double* e, double* s, double* c) {
        using D = hn::ScalableTag<double>;
        using W = vecmath::HWY_NAMESPACE::twovectors<hn::Vec<D>>;
        const D d;
        const size_t n = hn::Lanes(d);
        for (size_t i = 0; i < kernelblock; i += 2 * n) {
            const W x = vecmath::HWY_NAMESPACE::vexp(W{hn::Load(d, e + i), hn::Load(d, e + i + n)});
            hn::Store(x.a, d, e + i);
            hn::Store(x.b, d, e + i + n);
        }
        for (size_t i = 0; i < kernelblock; i += 2 * n) {
            W sv, cv;
            vecmath::HWY_NAMESPACE::vsincos(W{hn::Load(d, s + i), hn::Load(d, s + i + n)}, &sv, &cv);
            hn::Store(sv.a, d, s + i);
            hn::Store(sv.b, d, s + i + n);
            hn::Store(cv.a, d, c + i);
            hn::Store(cv.b, d, c + i + n);
        }
    }
};
using simdlanes = kernellanes::HWY_NAMESPACE::simdlanes<ourmath>;

#include "tracking/kernel-inl.h"

void simdframe(const kernelconstants& c, const stepplan& plan, bool accelerate, particle* p, size_t n) {
    trackframe(simdlanes{}, c, plan, accelerate, p, n);
}

void simdcells(const kernelconstants& c, const stepplan& cell, const cellrange& range, particle* p,
               int64_t* lost, size_t n) {
    trackcellblocks(simdlanes{}, c, cell, range, p, lost, n);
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
    static void expsincos(double* e, double* s, double* c) {
        for (int i = 0; i < kernelblock; ++i) {
            e[i] = vexp(e[i]);
            vsincos(s[i], &s[i], &c[i]);
        }
    }
};

namespace portable {
#include "tracking/kernel-inl.h"
}  // namespace portable

void portableframe(const kernelconstants& c, const stepplan& plan, bool accelerate, particle* p, size_t n) {
    portable::trackframe(portablelanes{}, c, plan, accelerate, p, n);
}

void portablecells(const kernelconstants& c, const stepplan& cell, const cellrange& range, particle* p,
                   int64_t* lost, size_t n) {
    portable::trackcellblocks(portablelanes{}, c, cell, range, p, lost, n);
}

}  // namespace vectorkernel

const kernelset& vectorkernels(bool portable) {
    static const kernelset portableset{vectorkernel::portableframe, vectorkernel::portablecells};
    static const kernelset simdset = [] {
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());  // choose once, before any thread calls
        return kernelset{HWY_DYNAMIC_DISPATCH(vectorkernel::simdframe),
                         HWY_DYNAMIC_DISPATCH(vectorkernel::simdcells)};
    }();
    return portable ? portableset : simdset;
}

const char* vectortargetname(bool portable) {
    vectorkernels(portable);  // the target is chosen there
    return portable ? "scalar" : HWY_DYNAMIC_DISPATCH(vectorkernel::simdtarget)();
}

#endif  // HWY_ONCE
