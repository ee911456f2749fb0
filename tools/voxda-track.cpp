// voxda-track: headless batch tracker running the demo's frame and printing CSV.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tools/trackoptions.h"
#include "tracking/beam.h"
#include "tracking/engineowner.h"
#include "tracking/frame.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "util/dynarray.h"
#include "util/outputfile.h"

namespace {

const char* const usage =
    "usage: voxda-track [--frames N] [--fast] [--accelerate FROM:TO] [--in FILE] [--out FILE]\n"
    "                   [--lattice FILE] [--errors FILE] [--print-errors] [--math exact|vector]\n"
    "                   [--threads N]\n"
    "\n"
    "Tracks the demo's beam through a lattice (the demo's FODO cell unless --lattice says otherwise)\n"
    "without a display, frame by frame as the demo does, and prints one CSV row per frame:\n"
    "frame,distance_m,time_ms,beam_percent,count.\n"
    "\n"
    "  --frames N           number of frames (default 100)\n"
    "  --fast               one whole cell (177 steps of 0.05 m in the demo's cell) per frame\n"
    "                       instead of one step\n"
    "  --accelerate FROM:TO accelerate once per frame in frames FROM to TO (inclusive)\n"
    "  --in FILE            starting beam from a growable-array file (element size 40:\n"
    "                       x, xp, y, yp, energy as little-endian doubles); default: the\n"
    "                       demo's 10000-particle beam (at the lattice's reference energy)\n"
    "  --out FILE           write the beam after the last frame to FILE in the same layout\n"
    "  --lattice FILE.toml  the lattice (default lattices/fodo.toml, the demo's cell); the frames\n"
    "                       start at its observation point and step by its step\n"
    "  --errors FILE.csv    the magnet errors of the ring (columns cell,element,field_error,dx_m,\n"
    "                       dy_m,roll_rad) in place of the lattice file's own\n"
    "  --print-errors       print the table of the errors in use and nothing else\n"
    "  --math MODE          exact (default: the C library's functions, bit for bit the demo)\n"
    "                       or vector (our own SIMD functions, the same bits on every machine)\n"
    "  --threads N          threads to track with, 1 to 256 (default 0: every core); the\n"
    "                       results do not depend on it\n"
    "  --help               show this text\n";

using options = trackoptions;

// One line naming the problem, status 2.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "voxda-track: %s\n", oneline(message).c_str());
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    std::string error;
    if (!parsetrackoptions(argc, argv, &o, &error)) fail(error);
    if (o.help) {
        std::fputs(usage, stdout);
        std::exit(0);
    }
    return o;
}

// Prints a frame's CSV row.
struct rowprinter {
    int64_t frame;
};

void printrow(const framestatus& status, void* context) {
    const rowprinter& r = *static_cast<const rowprinter*>(context);
    std::printf("%lld,%.17g,%.17g,%.17g,%u\n", static_cast<long long>(r.frame), status.distance,
                status.timems, status.percent, status.count);
}

// The element size in a beam file's header (little-endian u32 at byte 4); false when the
// file holds no whole header.
bool headerelemsize(const std::string& path, uint32_t* elemsize) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char head[8];
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got != sizeof head) return false;
    *elemsize = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
    return true;
}

// The starting beam from a file in the full growable-array layout.
dynarray loadbeam(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail(path + ": cannot open: " + std::strerror(errno));
    bool ok = false;
    errno = 0;
    dynarray beam = dynarrayread(file, &ok);
    int error = errno;
    bool readfailed = std::ferror(file);
    std::fclose(file);
    if (!ok && readfailed) fail(path + ": cannot read: " + std::strerror(error));
    // A wrong element size also makes the length disagree with the header: name the size.
    // Every size but 40, 0 included, is refused: the tracker indexes the data as particles.
    uint32_t elemsize = beam.elemsize;
    bool known = ok || headerelemsize(path, &elemsize);
    if (known && elemsize != sizeof(particle))
        fail(path + ": element size is " + std::to_string(elemsize) + ", expected 40 (x, xp, y, yp, energy)");
    if (!ok) fail(path + ": file is shorter than its header says");
    return beam;
}

// The temporary output file, removed when a signal ends the run early.
char pendingtemp[4096];

void removependingtemp(int signal) {
    if (pendingtemp[0]) unlink(pendingtemp);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    latticedef lattice;
    std::string error;
    if (!loadlattice(o.latticefile, o.errorsfile, &lattice, &error)) fail(error);
    if (o.printerrors) {
        std::fputs(errortablecsv(lattice).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Static: the beam stays reachable when fail() ends the program (nothing is freed at exit).
    static dynarray beam;
    if (!o.in.empty())
        beam = loadbeam(o.in);
    else
        makebeamat(&beam, lattice.referenceenergy);

    // Claim the output's temporary file before tracking, so a bad path fails at once
    // and a failed run never leaves a partial file under the output's name.
    outputfile out;
    if (!o.out.empty()) {
        if (!openoutput(&out, o.out.c_str())) fail(o.out + ": cannot write: " + std::strerror(out.error));
        if (out.temporary.size() < sizeof pendingtemp) {
            std::memcpy(pendingtemp, out.temporary.c_str(), out.temporary.size() + 1);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, removependingtemp);
        }
    }

    engineloan tracker = borrowengine(o.run.engine, lattice);
    const uint32_t initialcount = beam.count;
    double distance = lattice.start;  // m
    std::printf("frame,distance_m,time_ms,beam_percent,count\n");
    rowprinter row{0};
    framehooks hooks;
    hooks.report = printrow;
    hooks.context = &row;
    for (int64_t frame = 0; frame < o.run.frames; ++frame) {
        row.frame = frame;
        runframe(*tracker, &beam, &distance, initialcount, {o.run.fast, o.run.acceleratesin(frame)}, hooks);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        abortoutput(&out);
        fail("cannot write the CSV to standard output");
    }

    if (out.file) {
        errno = 0;
        bool good = dynarraywrite(&beam, out.file);
        if (!good) {
            // The reason of the failed write (a full disk, say), before the clean-up's calls.
            out.error = errno ? errno : EIO;
            abortoutput(&out);
        }
        good = good && commitoutput(&out);
        pendingtemp[0] = 0;
        if (!good) fail(o.out + ": cannot write: " + std::strerror(out.error ? out.error : EIO));
    }
    return 0;
}
