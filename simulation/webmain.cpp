// Program entry of the demo in the browser: vector mode on one thread unless the page asks for
// exact mode, and the demo's state handed to the page after every frame.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/screen.h"
#include "platform/platform.h"
#include "platform/web/web.h"
#include "simulation/appmain.h"
#include "simulation/beam.h"
#include "tracking/kernels.h"
#include "util/outputfile.h"

namespace {

const demostate* current = nullptr;  // the running demo's state, for the page to read between frames

// The status the page shows beside the canvas: the frame's numbers and where its time went.
void showstate(const demostate& d, const engine& tracker) {
    current = &d;
    const particle* p = static_cast<const particle*>(d.beam.data);
    double sumy = 0;  // m
    for (uint32_t i = 0; i < d.beam.count; ++i) sumy += p[i].y;
    const engineoptions& o = tracker.options();
    const char* simd = o.math == mathmode::vector ? vectortargetname(o.portablesimd) : "";
    char json[640];
    std::snprintf(json, sizeof json,
                  "{\"frame\":%lld,\"distance\":%.17g,\"count\":%u,\"initial\":%u,\"energy\":%.17g,"
                  "\"meany\":%.17g,\"fast\":%d,\"paused\":%d,\"accelerating\":%d,\"math\":\"%s\","
                  "\"simd\":\"%s\",\"width\":%d,\"height\":%d,\"drawing\":%.9g,\"present\":%.9g,"
                  "\"tracking\":%.9g}",
                  static_cast<long long>(d.frames), d.distance, d.beam.count, beamsize,
                  d.beam.count ? p[0].energy : 0.0, d.beam.count ? sumy / d.beam.count : 0.0, d.fast,
                  d.paused, d.accelerated, mathmodename(o.math), simd, screen.width, screen.height,
                  d.times.drawing, d.times.present, d.times.tracking);
    pfwebstatus(json);
}

// The application's entry: keep the instance, run the main routine, end with status 0.
int demoentry(pfinstance* instance, pfinstance*, const char*, int) {
    screen.instance = instance;
    appmain(pfgetcommandline());
    current = nullptr;
    return 0;
}

}  // namespace

// The beam as it stands (particle records of 40 bytes), for the browser test to compare with the
// desktop's; none before the first frame.
extern "C" uint32_t voxda_beamcount() { return current ? current->beam.count : 0; }
extern "C" const void* voxda_beamdata() { return current ? current->beam.data : nullptr; }

// font.dat, inside the module (web/CMakeLists.txt).
extern const unsigned char webfontdata[];
extern const unsigned long webfontdata_size;

int main(int argc, char** argv) {
    // The font where the demo reads it: the working directory of the page's in-memory files (a
    // failure leaves the placeholder font, as a missing font.dat does on the desktop).
    if (!writewholefile("font.dat", webfontdata, webfontdata_size))
        std::fprintf(stderr, "voxda: font.dat: %s\n", std::strerror(errno));
    setenv("VOXDA_MATH", "vector", 0);  // the page's default: the desktop's vector mode, bit for bit
    setenv("VOXDA_THREADS", "1", 1);    // the browser build runs no threads of its own
    demoengineoptions();                // a bad VOXDA_MATH or VOXDA_SIMD stops it before the display opens
    demoframeobserver = showstate;
    return pfrun(argc, argv, demoentry);
}
