// Highway's choice of the SIMD target its dynamic dispatch calls.
#pragma once

#include <hwy/highway.h>

// Picks the best target this machine runs; call once, before any thread dispatches. A build that
// compiles one target only (the browser's, which links no Highway library) has it fixed already.
inline void choosesimdtarget() {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
#endif
}
