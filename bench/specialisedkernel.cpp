// The engine's kernels for the demo's cell alone, as they were before the engine took any lattice:
// the benchmarks' baseline for the general kernels, in exact and vector mode on the widest SIMD
// target (Highway's foreach_target, as the engine's kernels).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "bench/specialisedplan.h"
#include "particles/decays.h"
#include "particles/kinematics.h"
#include "particles/species.h"
#include "tracking/lattice.h"
#include "tracking/maps.h"
#include "tracking/vecmath.h"
#include "util/constants.h"

#undef HWY_TARGET_INCLUDE
// Highway compiles this file again for each SIMD target through foreach_target, so the code
// between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE exists once per target, while the HWY_ONCE
// part below is built only once.
#define HWY_TARGET_INCLUDE "bench/specialisedkernel.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

#include "tracking/vecmath-inl.h"

#include "tracking/simdlanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace specialised {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Exact mode's math: one element at a time, e becomes exp(e), and s and c become the sine and
// cosine of the incoming s, all through the C library.
struct libmmath {
    static void expsincos(double* e, double* s, double* c, int n) {
        for (int i = 0; i < n; ++i) {
            e[i] = std::exp(e[i]);
            ::sincos(s[i], &s[i], &c[i]);
        }
    }
};

#if HWY_ARCH_X86 && HWY_TARGET > HWY_AVX3
// Highway vectors handled per loop pass: 2 on x86 targets older than AVX3, otherwise 4.
constexpr int groupvectors = 2;
#else
constexpr int groupvectors = 4;
#endif

// Nests twovectors, halving K at each level: group<4,V> is twovectors<twovectors<V>>. K must be a
// power of two for the recursion to reach the group<1,V> case.
template <int K, class V>
struct group {
    using type = vecmath::HWY_NAMESPACE::twovectors<typename group<K / 2, V>::type>;
};
template <class V>
struct group<1, V> {
    using type = V;
};
// Counts the plain vectors in a nested group: 1 for V, 2 for twovectors<V>, 4 for
// twovectors<twovectors<V>>.
template <class V>
constexpr size_t vectorsin = 1;
template <class V>
constexpr size_t vectorsin<vecmath::HWY_NAMESPACE::twovectors<V>> = 2 * vectorsin<V>;
template <class D, class V>
HWY_INLINE void loadgroup(D d, const double* p, V& v) {
    v = hn::Load(d, p);
}
// Fills half a first, then half b further on. With 4 lanes and a group of 4 vectors, the pieces
// start at p, p+4, p+8 and p+12.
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
        // Each pass covers groupvectors * Lanes elements and may run past used, so every array
        // must hold used rounded up to that multiple.
        for (size_t i = 0; i < static_cast<size_t>(used); i += groupvectors * hn::Lanes(d)) {
            W x, sv, cv;
            loadgroup(d, e + i, x);
            // exp is written back into e before x is reused for the angles.
            storegroup(d, vecmath::HWY_NAMESPACE::vexp(x), e + i);
            loadgroup(d, s + i, x);
            vecmath::HWY_NAMESPACE::vsincos(x, &sv, &cv);
            storegroup(d, sv, s + i);
            storegroup(d, cv, c + i);
        }
    }
};

#include "bench/specialised-inl.h"

void exactframe(const kernelconstants& c, const stepplan& plan, particle* p, size_t n) {
    trackframe(kernellanes::HWY_NAMESPACE::simdlanes<libmmath>{}, c, plan, false, p, n);
}

void vectorframe(const kernelconstants& c, const stepplan& plan, particle* p, size_t n) {
    trackframe(kernellanes::HWY_NAMESPACE::simdlanes<ourmath>{}, c, plan, false, p, n);
}

}  // namespace HWY_NAMESPACE
}  // namespace specialised
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace specialised {

// These exports build the per-target tables that HWY_DYNAMIC_DISPATCH in frametask picks from at
// run time.
HWY_EXPORT(exactframe);
HWY_EXPORT(vectorframe);

stepplan locatesteps(double distance, int steps) {
    stepplan plan{};
    double cell = celllength(lattice);
    // Wraps distance into [0, cell) for any distance above -cell.
    double pos = std::fmod(distance + cell, cell);
    const char* cursor = lattice;
    char current = lattice[0];
    for (int s = 0; s < steps; ++s) {
        // Walks the elements until the step's position lies inside one. The -0.001 m tolerance
        // means a step sitting exactly on an element's end moves into the next element. For
        // example, ten 0.05 m steps through a 0.5 m element bring pos back to 0, which passes on
        // to the next element.
        while (pos > -0.001) {
            pos -= elementlength(*cursor);
            current = *cursor;
            ++cursor;
            if (!*cursor) cursor = lattice;
        }
        stepkind kind = current == 'F'   ? stepkind::focusing
                        : current == 'D' ? stepkind::defocusing
                                         : stepkind::drift;
        // Run-length encodes the kinds. Once 8 runs exist, later kinds are no longer recorded,
        // though steps still counts them.
        if (plan.runcount > 0 && plan.runs[plan.runcount - 1].kind == kind)
            ++plan.runs[plan.runcount - 1].count;
        else if (plan.runcount < 8)
            plan.runs[plan.runcount++] = {kind, 1};
        ++plan.steps;
        distance = distance + beamstep;
        pos = pos + beamstep;
    }
    plan.enddistance = distance;
    return plan;
}

kernelconstants makeconstants() {
    makedecaytables();
    const double q = speciescharge[protonindex];
    const double m = speciesmass[protonindex];
    const double mc2 = speciesrestenergy[protonindex] / joulespermev;
    kernelconstants c;
    c.mc2 = mc2;
    c.cm = lightspeed * m;
    c.hq = beamstep * q;
    // With an argument of 0 this reduces to b0. steer then bends the reference momentum back by
    // the kick it takes on one step.
    const double by0 = std::cos(magnetk * 0) * (std::exp(magnetk * 0) * magnetb0);
    const double pref = momentumfromkinetic(referenceenergy, mc2, m);
    c.steer = -by0 * (beamstep * q / pref);
    c.fieldindex = magnetk;
    c.b0 = magnetb0;
    c.step = beamstep;
    c.accelerationfactor = accelerationfactor;
    return c;
}

namespace {

struct framejob {
    kernelconstants c;
    stepplan plan;
    bool vector;
    particle* p;
    size_t n;
};

void frametask(void* context, size_t index) {
    const framejob& j = *static_cast<const framejob*>(context);
    // Task i takes particles from i * 2 * kernelblock, and the last task gets the remainder. If 2
    // * kernelblock is 128, then n = 10000 gives 79 tasks, the last one holding 16 particles.
    const size_t start = index * 2 * kernelblock;
    const size_t count = std::min<size_t>(2 * kernelblock, j.n - start);
    if (j.vector)
        HWY_DYNAMIC_DISPATCH(vectorframe)(j.c, j.plan, j.p + start, count);
    else
        HWY_DYNAMIC_DISPATCH(exactframe)(j.c, j.plan, j.p + start, count);
}

}  // namespace

void fastframe(threadpool& pool, bool vector, particle* p, size_t n, double* distance) {
    // The constants are built on the first call only. The plan, however, is rebuilt from *distance
    // on every frame.
    static const kernelconstants constants = makeconstants();
    framejob job{constants, locatesteps(*distance, cellsteps()), vector, p, n};
    pool.run((n + 2 * kernelblock - 1) / (2 * kernelblock), frametask, &job);
    *distance = job.plan.enddistance;
}

}  // namespace specialised

#endif  // HWY_ONCE
