// The demo's main routine: start-up in its fixed order, then the frame loop until the user quits.
#include "demo/mainloop.h"

#include <chrono>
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
#include "util/random.h"

const char* const demotitle = "Dynamic aperture for exponential VOX-FFAG magnet [Varnholt 2009]";

namespace {

constexpr int clearcolour = 0;
constexpr int keyfast = 'F', keyaccelerate = 'A', keyquit = 'Q', keypause = 'P', keyrestart = 'R';

// Down in this pump's keys and up in the last's.
bool pressed(int key) { return keydown(keys, key) && !keydown(lastkeys, key); }

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Keeps a copy of a particle that stays, in the order the cull meets them (room reserved).
void keepparticle(const particle& q, void* context) {
    static_cast<std::vector<particle>*>(context)->push_back(q);
}

// What this frame's keys ask of the stepping; a rising F toggles fast mode first.
frameactions frameactionsfromkeys(uint8_t* fast) {
    if (pressed(keyfast)) *fast = !*fast;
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
    using clock = std::chrono::steady_clock;
    const clock::time_point begun = clock::now();
    if (d.shown.capacity() < d.beam.count) d.shown.reserve(d.beam.count);  // first frame only
    d.shown.clear();
    framehooks keep;
    keep.plot = keepparticle;
    keep.context = &d.shown;
    cullbeam(&d.beam, keep, aperturesquared(enginelattice(tracker)));
    const double distance = d.distance;
    const uint32_t count = d.beam.count;
    if (pressed(keypause)) d.paused = !d.paused;
    const bool restart = pressed(keyrestart);
    const frameactions actions = frameactionsfromkeys(&d.fast);
    const bool moving = !d.paused && !restart;
    if (moving) startstepframe(tracker, &d.beam, &d.distance, actions);
    d.accelerated = moving && actions.accelerate;
    const beamview view = makebeamview(screen.width, screen.height);
    drawscalegrid(view);
    plotparticles(d.shown.data(), d.shown.size(), view);
    drawstatustext(distance, count);
    const clock::time_point drawn = clock::now();
    showframe(clearcolour);
    const clock::time_point shown = clock::now();
    const int closing = dealwithmessages();
    const clock::time_point pumped = clock::now();
    if (moving) {
        finishstepframe(tracker);
        ++d.frames;
    }
    d.times = {seconds(begun, drawn), seconds(drawn, shown), seconds(pumped, clock::now())};
    if (restart) {
        dynarrayrelease(d.beam);
        randstate = d.beamseed;
        startbeam(d, enginelattice(tracker));
    }
    return closing != 0 || keydown(keys, keyquit) || keydown(keys, PFVK_ESCAPE);
}

void startbeam(demostate& d, const latticedef& lattice) {
    d.beamseed = randstate;
    makebeamat(&d.beam, lattice.referenceenergy);
    d.distance = lattice.start;
    d.frames = 0;
}

void (*demoframeobserver)(const demostate& state, const engine& tracker) = nullptr;

int appmain(const char* commandline) {
    (void)commandline;  // the demo takes no options
    const latticedef lattice = demolatticefromenvironment();
    engineloan tracker = borrowengine(demoengineoptions(), lattice);
    GRAPHICS(screen.instance, 0, 0, demotitle, 1, 0);
    // The working directory's font.dat, else the installed one; a missing file gives placeholder
    // glyphs and the demo runs on.
    loadfont(datafilepath("font.dat").c_str(), "normal");
    demostate state;
    startbeam(state, lattice);
    if (screen.width == 0)
        fatalerror("GRAPHICS() macro not called at LOOP start, or no resolution specified");
    dealwithmessages();  // fills keys before the first frame
    while (!demoframe(state, *tracker))
        if (demoframeobserver) demoframeobserver(state, *tracker);
    // The beam is the one allocation of the run that nothing else holds; the display objects
    // and fonts stay with the platform and the font store until the process ends.
    dynarrayrelease(state.beam);
    return 0;
}
