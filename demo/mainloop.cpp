// The demo's main routine: start-up in its fixed order, then the frame loop until the user quits.
#include "demo/mainloop.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/drawing.h"
#include "display/errorlog.h"
#include "display/graphics.h"
#include "display/screen.h"
#include "display/window.h"
#include "text/fontstore.h"
#include "tracking/beam.h"
#include "tracking/engineowner.h"
#include "tracking/frame.h"
#include "tracking/latticefile.h"
#include "tracking/options.h"
#include "util/datafile.h"

const char* const demotitle = "Dynamic aperture for exponential VOX-FFAG magnet [Varnholt 2009]";

namespace {

constexpr int clearcolour = 0;
constexpr int keyfast = 'F', keyaccelerate = 'A', keyquit = 'Q';

// Keeps a copy of a particle that stays, in the order the cull meets them (room reserved).
void keepparticle(const particle& q, void* context) {
    static_cast<std::vector<particle>*>(context)->push_back(q);
}

// What this frame's keys ask of the stepping; a rising F toggles fast mode first.
frameactions frameactionsfromkeys(uint8_t* fast) {
    if (keydown(keys, keyfast) && !keydown(lastkeys, keyfast)) *fast = !*fast;
    return {*fast != 0, keydown(keys, keyaccelerate)};
}

}  // namespace

void stepbeam(engine& e, dynarray* beam, double* distance, uint8_t* fast) {
    stepframe(e, beam, distance, frameactionsfromkeys(fast));
}

engineoptions demoengineoptions() {
    engineoptions options;
    std::string error;
    if (!engineoptionsfromenvironment(&options, &error)) {
        std::fprintf(stderr, "voxda: %s\n", error.c_str());
        std::exit(2);
    }
    return options;
}

latticedef demolatticefromenvironment() {
    latticedef lattice;
    std::string error;
    const char* path = std::getenv("VOXDA_LATTICE");
    if (!loadlattice(path ? path : "", &lattice, &error)) {
        std::fprintf(stderr, "voxda: VOXDA_LATTICE: %s\n", error.c_str());
        std::exit(2);
    }
    return lattice;
}

// The cull comes first and keeps a copy of the particles that stay, in the order it meets them.
// Then the engine's workers step the beam while this thread draws the grid, the particles from
// the copy and the status text from the state taken before the step, presents, clears and
// pumps; last it takes the stepping tasks no worker has begun. Every picture and the beam are as
// if all were done in sequence: the grid, the plot and the text land in shad in the same order.
bool demoframe(demostate& d, engine& tracker) {
    if (d.shown.capacity() < d.beam.count) d.shown.reserve(d.beam.count);  // first frame only
    d.shown.clear();
    framehooks keep;
    keep.plot = keepparticle;
    keep.context = &d.shown;
    cullbeam(&d.beam, keep, aperturesquared(enginelattice(tracker)));
    const double distance = d.distance;
    const uint32_t count = d.beam.count;
    startstepframe(tracker, &d.beam, &d.distance, frameactionsfromkeys(&d.fast));
    const beamview view = makebeamview(screen.width, screen.height);
    drawscalegrid(view);
    plotparticles(d.shown.data(), d.shown.size(), view);
    drawstatustext(distance, count);
    showframe(clearcolour);
    const int closing = dealwithmessages();
    finishstepframe(tracker);
    return closing != 0 || keydown(keys, keyquit) || keydown(keys, PFVK_ESCAPE);
}

int appmain(const char* commandline) {
    (void)commandline;  // the demo takes no options
    const latticedef lattice = demolatticefromenvironment();
    engineloan tracker = borrowengine(demoengineoptions(), lattice);
    GRAPHICS(screen.instance, 0, 0, demotitle, 1, 0);
    // The working directory's font.dat, else the installed one; a missing file gives placeholder
    // glyphs and the demo runs on.
    loadfont(datafilepath("font.dat").c_str(), "normal");
    demostate state;
    state.distance = lattice.start;
    makebeamat(&state.beam, lattice.referenceenergy);
    if (screen.width == 0)
        fatalerror("GRAPHICS() macro not called at LOOP start, or no resolution specified");
    dealwithmessages();  // fills keys before the first frame
    while (!demoframe(state, *tracker)) {
    }
    // The beam is the one allocation of the run that nothing else holds; the display objects
    // and fonts stay with the platform and the font store until the process ends.
    dynarrayrelease(state.beam);
    return 0;
}
