// Program entry of the demo: hands the platform our entry, which runs the main routine.
#include <cstdio>
#include <cstring>
#include <new>

#include "demo/mainloop.h"
#include "display/errorlog.h"
#include "display/screen.h"
#include "platform/platform.h"
#include "util/version.h"

namespace {

// The demo takes no options; it answers these two questions and otherwise ignores its arguments.
const char* const helptext =
    "usage: voxda [--help | --version]\n"
    "\n"
    "Dynamic aperture for exponential VOX-FFAG magnet [Varnholt 2009]: 10000 protons at 800 MeV\n"
    "tracked live, full screen, through a repeating FODO cell of exponential-field magnets; the\n"
    "particles that leave the 0.5 m aperture are removed. The demo takes no options: it reads\n"
    "font.dat from the working directory (else the installed one) and writes crarray.cgf and\n"
    "graphics_error.log there.\n"
    "\n"
    "Keys: F fast mode (a whole cell per frame), A (held) accelerate, P pause, R restart,\n"
    "Q or Esc quit, the Windows key or Control+Esc minimise.\n"
    "\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "\n"
    "Environment: VOXDA_SCREEN=WxH a window instead of full screen; VOXDA_DISPLAY=headless no\n"
    "window (tests, captures); VOXDA_KEYS a key script (F@2 A@10-60 Q@400); VOXDA_CAPTURE=DIR:LIST\n"
    "saves presented frames as BMP files; VOXDA_MATH exact|vector, VOXDA_THREADS N, VOXDA_SIMD\n"
    "scalar|simd set the tracking engine; VOXDA_LATTICE a lattice file (default the demo's cell).\n"
    "Exit status: 0 quit, 1 a fatal display error, 2 a bad setting or no display.\n";

// The application's entry: keep the instance, run the main routine, end with status 0. Memory
// the machine refuses (a huge screen's buffers under a limit) ends it as any fatal error does.
int demoentry(pfinstance* instance, pfinstance* previous, const char* commandline, int showcmd) {
    (void)previous;
    (void)commandline;
    (void)showcmd;
    screen.instance = instance;
    try {
        appmain(pfgetcommandline());
    } catch (const std::bad_alloc&) {
        fatalerror("Out of memory");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return printhelp("voxda", helptext);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return printhelp("voxda", versionline("voxda"));
    // A bad VOXDA_MATH, VOXDA_THREADS, VOXDA_SIMD or VOXDA_LATTICE stops it before the display opens.
    demoengineoptions();
    demolatticefromenvironment();
    return pfrun(argc, argv, demoentry);
}
