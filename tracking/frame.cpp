// One frame of the demo's beam.
#include "tracking/frame.h"

uint32_t cullbeam(dynarray* beam, const framehooks& hooks, double aperture2) {
    uint32_t removed = 0;
    for (int64_t i = static_cast<int64_t>(beam->count) - 1; i >= 0; --i) {
        const particle& p = static_cast<const particle*>(beam->data)[i];  // removal may move the storage
        // Written as a negated comparison so that a particle whose x or y is not a number fails
        // the test and is removed as well.
        if (!(p.x * p.x + p.y * p.y <= aperture2)) {
            dynarrayremove(beam, static_cast<uint32_t>(i));
            ++removed;
        } else if (hooks.plot) {
            hooks.plot(p, hooks.context);
        }
    }
    return removed;
}

framestatus beamstatus(double distance, uint32_t count, uint32_t initialcount) {
    // The share is of the starting count, not the previous frame's: 150 particles left of 200 give
    // 75 %.
    return {distance, displaytimems(distance), beampercent(count, initialcount), count};
}

// Any frame begun with startstepframe is finished by the engine before this one is planned.
void stepframe(engine& e, dynarray* beam, double* distance, frameactions actions) {
    advanceandaccelerate(e, static_cast<particle*>(beam->data), beam->count, distance, actions.fast,
                         actions.accelerate);
}

void startstepframe(engine& e, dynarray* beam, double* distance, frameactions actions) {
    startadvance(e, static_cast<particle*>(beam->data), beam->count, distance, actions.fast,
                 actions.accelerate);
}

void finishstepframe(engine& e) { finishadvance(e); }

void runframe(engine& e, dynarray* beam, double* distance, uint32_t initialcount, frameactions actions,
              const framehooks& hooks) {
    // The cull uses the engine's own lattice aperture and comes first, so the report and the step
    // see only the survivors.
    cullbeam(beam, hooks, aperturesquared(enginelattice(e)));
    if (hooks.report) hooks.report(beamstatus(*distance, beam->count, initialcount), hooks.context);
    stepframe(e, beam, distance, actions);
}
