// The block kernels' lane policy on whole Highway vectors, the widest a target has: IEEE
// arithmetic lane by lane, so every target rounds each lane as plain double code does. The math
// functions come from the mode. Re-included once per target by foreach_target.h, hence the toggle
// guard instead of #pragma once.
#if defined(TRACKING_SIMDLANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TRACKING_SIMDLANES_INL_H_
#undef TRACKING_SIMDLANES_INL_H_
#else
#define TRACKING_SIMDLANES_INL_H_
#endif

#include <limits>

#include <hwy/highway.h>

#include "tracking/kernelplan.h"

HWY_BEFORE_NAMESPACE();
namespace kernellanes {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Math provides expsincos(double* e, double* s, double* c) over a block (see kernel-inl.h).
template <class Math>
struct simdlanes : Math {
    using D = hn::ScalableTag<double>;
    using V = hn::Vec<D>;
    static constexpr int lanes = static_cast<int>(HWY_LANES(double));
    static_assert(kernelblock % lanes == 0, "a block is whole vectors");
    static HWY_INLINE V load(const double* p) { return hn::Load(D(), p); }
    static HWY_INLINE void store(V v, double* p) { hn::Store(v, D(), p); }
    static HWY_INLINE V set(double v) { return hn::Set(D(), v); }
    static HWY_INLINE V add(V a, V b) { return hn::Add(a, b); }
    static HWY_INLINE V sub(V a, V b) { return hn::Sub(a, b); }
    static HWY_INLINE V mul(V a, V b) { return hn::Mul(a, b); }
    static HWY_INLINE V div(V a, V b) { return hn::Div(a, b); }
    static HWY_INLINE V neg(V a) { return hn::Neg(a); }
    static HWY_INLINE V sqrt(V a) { return hn::Sqrt(a); }
    // canonicalnan lane by lane (Highway's NaN() has other payload bits than the C++ quiet NaN)
    static HWY_INLINE V canonical(V a) {
        return hn::IfThenElse(hn::IsNaN(a), hn::Set(D(), std::numeric_limits<double>::quiet_NaN()), a);
    }
};

}  // namespace HWY_NAMESPACE
}  // namespace kernellanes
HWY_AFTER_NAMESPACE();

#endif  // TRACKING_SIMDLANES_INL_H_
