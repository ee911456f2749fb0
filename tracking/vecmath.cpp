// Array routines of our math for every SIMD target Highway compiles (one translation unit, re-read per
// target by foreach_target.h), the portable ones, and the choice between them.
#include <cstdlib>
#include <cstring>
#include <vector>

#undef HWY_TARGET_INCLUDE
// HWY_TARGET_INCLUDE names this very file, so foreach_target.h re-reads it once for each compiled
// target and each pass builds its own copy of the code inside HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "tracking/vecmath.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "tracking/vecmath-inl.h"
#include "tracking/vecmath.h"

// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE bracket the per-target code so that it is compiled
// with the instruction set of the target of the current pass.
HWY_BEFORE_NAMESPACE();
namespace vecmath {
namespace HWY_NAMESPACE {

// Whole vectors, then the rest through one zero-padded vector: lanes never mix, so every element gets
// the same bits as in a full vector.
template <class F>
HWY_INLINE void eachvector(const double* x, double* y, size_t n, F f) {
    // Example with 4 lanes and n = 10: the loop handles i = 0 and 4, then the tail copies the last
    // 2 elements into the padded buffer and copies 2 results back.
    const hn::ScalableTag<double> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(f(hn::LoadU(d, x + i)), d, y + i);
    if (i < n) {
        // HWY_MAX_BYTES / sizeof(double) is the most lanes of any target, so a whole-vector load
        // from in and store to out stays inside these arrays; the padding lanes compute from 0 and
        // are dropped.
        double in[HWY_MAX_BYTES / sizeof(double)] = {}, out[HWY_MAX_BYTES / sizeof(double)];
        std::memcpy(in, x + i, (n - i) * sizeof(double));
        hn::StoreU(f(hn::LoadU(d, in)), d, out);
        std::memcpy(y + i, out, (n - i) * sizeof(double));
    }
}

void exparray(const double* x, double* y, size_t n) {
    eachvector(x, y, n, [](auto v) { return vexp(v); });
}
void logarray(const double* x, double* y, size_t n) {
    eachvector(x, y, n, [](auto v) { return vlog(v); });
}
void sinarray(const double* x, double* y, size_t n) {
    eachvector(x, y, n, [](auto v) { return vsin(v); });
}
void cosarray(const double* x, double* y, size_t n) {
    eachvector(x, y, n, [](auto v) { return vcos(v); });
}
// Same whole-vector-then-padded-tail scheme as eachvector, with two outputs per vector; vs and vc
// are reused by every call to vsincos.
void sincosarray(const double* x, double* s, double* c, size_t n) {
    const hn::ScalableTag<double> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    hn::Vec<decltype(d)> vs, vc;
    for (; i + lanes <= n; i += lanes) {
        vsincos(hn::LoadU(d, x + i), &vs, &vc);
        hn::StoreU(vs, d, s + i);
        hn::StoreU(vc, d, c + i);
    }
    if (i < n) {
        constexpr size_t most = HWY_MAX_BYTES / sizeof(double);
        double in[most] = {}, outs[most], outc[most];
        std::memcpy(in, x + i, (n - i) * sizeof(double));
        vsincos(hn::LoadU(d, in), &vs, &vc);
        hn::StoreU(vs, d, outs);
        hn::StoreU(vc, d, outc);
        std::memcpy(s + i, outs, (n - i) * sizeof(double));
        std::memcpy(c + i, outc, (n - i) * sizeof(double));
    }
}
// Each copy reports the target it was compiled for; dispatched reads it through the same table
// index as the routines.
const char* targetname() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace vecmath
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vecmath {
// HWY_EXPORT builds a table per name holding every target's copy; it sits under HWY_ONCE so the
// tables are made in one pass only.
HWY_EXPORT(exparray);
HWY_EXPORT(logarray);
HWY_EXPORT(sinarray);
HWY_EXPORT(cosarray);
HWY_EXPORT(sincosarray);
HWY_EXPORT(targetname);

namespace {

// These call the plain-double overloads from vecmath.h element by element.
void scalarexp(const double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = vexp(x[i]);
}
void scalarlog(const double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = vlog(x[i]);
}
void scalarsin(const double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = vsin(x[i]);
}
void scalarcos(const double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) y[i] = vcos(x[i]);
}
void scalarsincos(const double* x, double* s, double* c, size_t n) {
    for (size_t i = 0; i < n; ++i) vsincos(x[i], &s[i], &c[i]);
}
// Initializers follow the struct's order: target, exp, sin, cos, sincos, log; exp, sin, cos and
// log share one type, so a swap would still compile.
constexpr vecmathroutines scalarroutines = {"scalar",  scalarexp,    scalarsin,
                                            scalarcos, scalarsincos, scalarlog};

// The routines of the target Highway's dispatch has chosen.
vecmathroutines dispatched() {
    // All six tables are read at the same index, so the returned set always belongs to a single
    // target.
    const size_t index = hwy::GetChosenTarget().GetIndex();
    return {HWY_DISPATCH_TABLE(targetname)[index](), HWY_DISPATCH_TABLE(exparray)[index],
            HWY_DISPATCH_TABLE(sinarray)[index],     HWY_DISPATCH_TABLE(cosarray)[index],
            HWY_DISPATCH_TABLE(sincosarray)[index],  HWY_DISPATCH_TABLE(logarray)[index]};
}

}  // namespace
}  // namespace vecmath

bool simdforcedscalar() {
    // A function-local static is initialized once, so the environment is read on the first call
    // only; only the exact value "scalar" forces the portable path.
    static const bool forced = [] {
        const char* value = std::getenv("VOXDA_SIMD");
        return value != nullptr && std::strcmp(value, "scalar") == 0;
    }();
    return forced;
}

const vecmathroutines& vecmathchosen() {
    static const vecmathroutines chosen = [] {
        if (simdforcedscalar()) return vecmath::scalarroutines;
        // Update with this CPU's supported targets runs before dispatched reads the chosen index,
        // so the index names the best target this CPU runs.
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        return vecmath::dispatched();
    }();
    return chosen;
}

std::vector<vecmathroutines> vecmathalltargets() {
    std::vector<vecmathroutines> all{vecmath::scalarroutines};
    // SetSupportedTargetsForTest narrows the supported set to one target; Update then makes it the
    // chosen one, so dispatched reads that target's copies.
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        all.push_back(vecmath::dispatched());
    }
    // Passing 0 drops the override, and Update restores the CPU's own choice.
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    return all;
}
#endif  // HWY_ONCE
