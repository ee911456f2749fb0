// Exact mode: the maps with the C library's exp and sincos (sincos gives the bits of sin and cos).
// The arithmetic runs on whole SIMD vectors of the widest target this machine has (Highway's
// foreach_target), the C library's functions lane by lane: IEEE addition, multiplication, division
// and square root round each lane as the plain double code does, so every target gives its bits.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tracking/kernelplan.h"
#include "tracking/kernels.h"
#include "tracking/tangent.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tracking/kernel_exact.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "tracking/simdtarget.h"

#include "tracking/simdlanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace exactkernel {
namespace HWY_NAMESPACE {

// The C library's functions lane by lane, in one plain loop: no vector is live across the calls,
// which would otherwise save and restore every vector register around each of them. Never
// inlined: inside a kernel the compiler may keep a kernel's constants in vector registers over the
// loop and save and restore them around every call (a rolled magnet's rotation cost 40 % more
// per step so); one call per pass spills them once.
struct libmmath {
    static HWY_NOINLINE void expsincos(double* e, double* s, double* c, int n) {
        for (int i = 0; i < n; ++i) {
            e[i] = std::exp(e[i]);
            ::sincos(s[i], &s[i], &c[i]);
        }
    }
};
using exactlanes = kernellanes::HWY_NAMESPACE::simdlanes<libmmath>;

#include "tracking/kernel-inl.h"
#include "tracking/tangent-inl.h"

void exactframe(const kernelconstants& c, const kernelplan& plan, bool accelerate, particle* p, size_t n) {
    trackframe(exactlanes{}, c, plan, accelerate, p, n);
}

bool exactcells(const kernelconstants& c, const kernelturn& turn, const cellrun& run, particle* p,
                int64_t* lost, size_t n, const std::atomic<bool>* stop, cellcounters* counters) {
    return trackcellblocks(exactlanes{}, c, turn, run, p, lost, n, stop, counters);
}

void exacttangentprepare(const kernelconstants& c, tangentblock& t) {
    kickcoefficients(exactlanes{}, c, t.orbit);
}
void exacttangentforward(const kernelplan& plan, tangentblock& t) { tangentforward(exactlanes{}, plan, t); }
void exacttangentbackward(const kernelplan& plan, tangentblock& t) {
    reverseblock(exactlanes{}, plan, t.orbit);
}

}  // namespace HWY_NAMESPACE
}  // namespace exactkernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace exactkernel {
HWY_EXPORT(exactframe);
HWY_EXPORT(exactcells);
HWY_EXPORT(exacttangentprepare);
HWY_EXPORT(exacttangentforward);
HWY_EXPORT(exacttangentbackward);

// The kernels of the best target this machine runs (unqualified names: with one target compiled,
// the dispatch names the target's namespace directly).
kernelset chosen() {
    choosesimdtarget();
    return kernelset{HWY_DYNAMIC_DISPATCH(exactframe), HWY_DYNAMIC_DISPATCH(exactcells)};
}
tangentkernelset chosentangent() {
    choosesimdtarget();
    return tangentkernelset{HWY_DYNAMIC_DISPATCH(exacttangentprepare),
                            HWY_DYNAMIC_DISPATCH(exacttangentforward),
                            HWY_DYNAMIC_DISPATCH(exacttangentbackward)};
}
}  // namespace exactkernel

const kernelset& exactkernels() {
    static const kernelset set = exactkernel::chosen();  // once, before any thread calls
    return set;
}

const tangentkernelset& exacttangentkernels() {
    static const tangentkernelset set = exactkernel::chosentangent();
    return set;
}

#endif  // HWY_ONCE
