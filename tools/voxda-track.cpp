// voxda-track: headless batch tracker running the demo's frame and printing CSV.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/trackoptions.h"
#include "tracking/beam.h"
#include "tracking/engineowner.h"
#include "tracking/frame.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "tracking/particlefile.h"
#include "util/progress.h"
#include "util/dynarray.h"
#include "util/outputfile.h"
#include "util/version.h"

namespace {

// The help text parse() prints for --help; the CSV columns it names match rowheader, and the
// --stats columns come after them in statsheader's order.
const char* const usage =
    "usage: voxda-track [--frames N] [--fast] [--accelerate FROM:TO] [--in FILE] [--out FILE]\n"
    "                   [--lattice FILE] [--errors FILE] [--print-errors] [--math exact|vector]\n"
    "                   [--threads N] [--stats] [--quiet]\n"
    "\n"
    "Tracks the demo's beam through a lattice (the demo's FODO cell unless --lattice says otherwise)\n"
    "without a display, frame by frame as the demo does, and prints one CSV row per frame:\n"
    "frame,distance_m,time_ms,beam_percent,count.\n"
    "\n"
    "  --frames N           number of frames (default 100)\n"
    "  --fast               one whole cell (177 steps of 0.05 m in the demo's cell) per frame\n"
    "                       instead of one step\n"
    "  --accelerate FROM:TO accelerate once per frame in frames FROM to TO (inclusive)\n"
    "  --in FILE            starting beam from a beam file (the growable array's layout,\n"
    "                       element size 40: x, xp, y, yp, energy as little-endian doubles)\n"
    "                       or a CSV file with the columns x,xp,y,yp or x_m,xp_rad,y_m,yp_rad\n"
    "                       and optionally energy or energy_mev (voxda-da's PREFIX.csv reads\n"
    "                       too); default: the demo's 10000-particle beam (at the lattice's\n"
    "                       reference energy, which a CSV file without energies takes too)\n"
    "  --out FILE           write the beam after the last frame to FILE: CSV when its name\n"
    "                       ends in .csv (x_m,xp_rad,y_m,yp_rad,energy_mev), else a beam file\n"
    "  --stats              also print per frame the beam's centroid, rms sizes and angles,\n"
    "                       and rms emittances of the two planes (columns after count)\n"
    "  --lattice FILE.toml  the lattice (default lattices/fodo.toml, the demo's cell); the frames\n"
    "                       start at its observation point and step by its step\n"
    "  --errors FILE.csv    the magnet errors of the ring (columns cell,element,field_error,dx_m,\n"
    "                       dy_m,roll_rad) in place of the lattice file's own\n"
    "  --print-errors       print the table of the errors in use and nothing else\n"
    "  --math MODE          exact (default: the C library's functions, bit for bit the demo)\n"
    "                       or vector (our own SIMD functions, the same bits on every machine)\n"
    "  --threads N          threads to track with, 1 to 256 (default 0: every core); the\n"
    "                       results do not depend on it\n"
    "  --quiet              no progress line and no closing line on standard error\n"
    "  -h, --help           show this text\n"
    "  --version            show the version\n"
    "\n"
    "VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD set the engine as for the demo; the options win.\n"
    "Progress goes to standard error: on a terminal a line rewritten every second, otherwise a\n"
    "line a minute (VOXDA_PROGRESS_SECONDS sets the interval), and a closing line when done.\n";

using options = trackoptions;

// One line naming the problem, status 2.
[[noreturn]] void fail(const std::string& message) {
    // Status 2 keeps usage and input errors apart from the status 1 that --print-errors returns
    // when standard output cannot be flushed.
    std::fprintf(stderr, "voxda-track: %s\n", oneline(message).c_str());
    std::exit(2);
}

options parse(int argc, char** argv) {
    options o;
    std::string error;
    // The option parser reports its own message, which goes out through fail with status 2.
    if (!parsetrackoptions(argc, argv, &o, &error)) fail(error);
    if (o.help) {
        // Help and version both arrive through o.help: the version flag picks the version line in
        // place of the usage text, and printhelp's result becomes the exit status.
        std::exit(printhelp("voxda-track", o.version ? versionline("voxda-track") : usage));
    }
    return o;
}

// statsheader starts with a comma, so main can print it straight after this header when --stats is
// on.
const char* const rowheader = "frame,distance_m,time_ms,beam_percent,count";
const char* const statsheader =
    ",x_mean_m,xp_mean_rad,y_mean_m,yp_mean_rad,x_rms_m,xp_rms_rad,y_rms_m,yp_rms_rad,emittance_x_m_rad,"
    "emittance_y_m_rad";

// Prints a frame's CSV row, with the beam's statistics when asked.
struct rowprinter {
    // Set by main before each runframe, because the report callback gets only the frame's status
    // and not its number.
    int64_t frame;
    // Points at main's static beam, which printrow reads after runframe has moved it.
    const dynarray* beam;
    bool stats;
    // Written in main's frame loop and read by the progress callback, with relaxed atomic loads
    // and stores.
    std::atomic<int64_t> framesdone{0}, particleframes{0};  // for the progress line
    // The particle count of the last reported frame: printrow stores it, and main adds it to
    // particleframes after each frame.
    std::atomic<uint32_t> count{0};
};

// A field of the statistics: empty for an empty beam, as pandas reads it (not a number).
void printfield(double v) {
    // %.17g prints enough significant digits for each double to read back as the same value.
    if (std::isnan(v))
        std::fputs(",", stdout);
    else
        std::printf(",%.17g", v);
}

// The report hook of runframe; context is main's rowprinter, set through hooks.context.
void printrow(const framestatus& status, void* context) {
    rowprinter& r = *static_cast<rowprinter*>(context);
    std::printf("%lld,%.17g,%.17g,%.17g,%u", static_cast<long long>(r.frame), status.distance, status.timems,
                status.percent, status.count);
    if (r.stats) {
        // One more full pass over the beam per frame, taken only with --stats; an empty beam gives
        // NaN moments, which printfield writes as empty fields.
        const beamstatistics s = beammoments(static_cast<const particle*>(r.beam->data), r.beam->count);
        // Means, then rms values, then emittances, each in x, xp, y, yp order, which is the order
        // of statsheader.
        for (double v : s.mean) printfield(v);
        for (double v : s.rms) printfield(v);
        for (double v : s.emittance) printfield(v);
    }
    std::fputs("\n", stdout);
    // Kept for the progress line and for main, which counts particle-frames from it.
    r.count.store(status.count, std::memory_order_relaxed);
}

// The element size in a beam file's header (little-endian u32 at byte 4); false when the
// file holds no whole header.
bool headerelemsize(const std::string& path, uint32_t* elemsize) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    // Only the first eight bytes are read; bytes 4 to 7 hold the element size, least significant
    // byte first.
    unsigned char head[8];
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got != sizeof head) return false;
    *elemsize = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
    return true;
}

// The starting beam from a CSV file (tracking/particlefile.h), with the energy given where it has none.
dynarray loadcsvbeam(const std::string& path, FILE* file, double energy) {
    std::string text;
    char chunk[65536];
    // The whole file is read into memory in 64 KiB chunks before it is parsed.
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    // errno is saved before fclose, which may change it, so the message names the read's own
    // error.
    const int error = errno;
    const bool readfailed = std::ferror(file);
    std::fclose(file);
    if (readfailed) fail(path + ": cannot read: " + std::strerror(error));
    std::vector<particle> particles;
    std::string why;
    // The energy argument fills in energies for rows whose file has no energy column.
    if (!readparticlecsv(text, energy, &particles, &why)) fail(path + ": " + why);
    dynarray beam;
    // The CSV particles are copied into the same growable array a beam file gives, so the tracker
    // gets one form whatever the input.
    dynarrayinit(&beam, sizeof(particle));
    for (const particle& p : particles) dynarrayappend(&beam, &p);
    return beam;
}

// The starting beam from a file: the full growable-array layout, or CSV (whose first eight bytes
// hold no zero byte, tracking/particlefile.h).
dynarray loadbeam(const std::string& path, double energy) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail(path + ": cannot open: " + std::strerror(errno));
    unsigned char head[8];
    const size_t headsize = std::fread(head, 1, sizeof head, file);
    // An empty file has headsize 0 and skips the CSV path; dynarrayread and the size checks below
    // then handle it.
    if (headsize > 0 && !isbeamfile(std::string(reinterpret_cast<const char*>(head), headsize))) {
        // Rewound so the CSV reader sees the text from its first byte.
        std::rewind(file);
        return loadcsvbeam(path, file, energy);
    }
    std::rewind(file);
    bool ok = false;
    // Cleared so that a failed read reports its own errno rather than an older one.
    errno = 0;
    dynarray beam = dynarrayread(file, &ok);
    int error = errno;
    bool readfailed = std::ferror(file);
    std::fclose(file);
    if (!ok && readfailed) fail(path + ": cannot read: " + std::strerror(error));
    // A wrong element size also makes the length disagree with the header: name the size.
    // Every size but 40, 0 included, is refused: the tracker indexes the data as particles.
    uint32_t elemsize = beam.elemsize;
    // When the read failed, the element size comes from the header alone, so a file with the wrong
    // size is named by that size rather than as truncated.
    bool known = ok || headerelemsize(path, &elemsize);
    // A message from nulintext about the first bytes takes precedence over the size message below.
    if (!known || elemsize != sizeof(particle))
        if (std::string text = nulintext(std::string(reinterpret_cast<const char*>(head), headsize));
            !text.empty())
            fail(path + ": " + text);
    // For example, a header giving 32 fails with "element size is 32, expected 40".
    if (known && elemsize != sizeof(particle))
        fail(path + ": element size is " + std::to_string(elemsize) + ", expected 40 (x, xp, y, yp, energy)");
    // Reached with a correct element size but a failed read that set no stream error.
    if (!ok) fail(path + ": file is shorter than its header says");
    return beam;
}

// The temporary output file, removed when a signal ends the run early.
char pendingtemp[4096];

// Removes the pending temporary file, restores the default action and raises the signal again, so
// the process still ends with that signal's status.
void removependingtemp(int signal) {
    // An empty name means nothing is pending: either no --out was given or the output has already
    // been committed.
    if (pendingtemp[0]) unlink(pendingtemp);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    latticedef lattice;
    std::string error;
    // The --errors file, when given, takes the place of the lattice file's own magnet errors.
    if (!loadlattice(o.latticefile, o.errorsfile, &lattice, &error)) fail(error);
    // This mode prints the error table only, tracks nothing, and exits with 1 when standard output
    // cannot be flushed.
    if (o.printerrors) {
        std::fputs(errortablecsv(lattice).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Static: the beam stays reachable when fail() ends the program (nothing is freed at exit).
    static dynarray beam;
    // A loaded beam gets the lattice's reference energy for any particle whose file carries no
    // energy.
    if (!o.in.empty())
        beam = loadbeam(o.in, lattice.referenceenergy);
    else
        makebeamat(&beam, lattice.referenceenergy);

    // Claim the output's temporary file before tracking, so a bad path fails at once
    // and a failed run never leaves a partial file under the output's name.
    outputfile out;
    if (!o.out.empty()) {
        if (!openoutput(&out, o.out.c_str())) fail(o.out + ": cannot write: " + std::strerror(out.error));
        // Only a name that fits the buffer with its terminator is registered; a longer one gets no
        // removal on a signal.
        if (out.temporary.size() < sizeof pendingtemp) {
            // The copy includes the terminating NUL and goes into a fixed static buffer, so the
            // handler touches no heap object.
            std::memcpy(pendingtemp, out.temporary.c_str(), out.temporary.size() + 1);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, removependingtemp);
        }
    }

    engineloan tracker = borrowengine(o.run.engine, lattice);
    // Kept for the frames' percentages and for the closing line's "N of M particles left".
    const uint32_t initialcount = beam.count;
    // Starts at the lattice's observation point; runframe advances it frame by frame.
    double distance = lattice.start;  // m
    std::printf("%s%s\n", rowheader, o.stats ? statsheader : "");
    rowprinter row{0, &beam, o.stats};
    framehooks hooks;
    hooks.report = printrow;
    hooks.context = &row;
    // The time left: the frames to come, each costing the particles left at the rate so far.
    progressreporter progress("voxda-track", o.progress, [&] {
        progressfigures f;
        f.done = row.framesdone.load(std::memory_order_relaxed);
        f.total = o.run.frames;
        f.items = "frames";
        f.rateunit = o.run.fast ? "particle-cells/s" : "particle-steps/s";
        const double seconds = progress.seconds();
        const double work = static_cast<double>(row.particleframes.load(std::memory_order_relaxed));
        // Before the first frame ends, or at zero elapsed time, rate and secondsleft keep the
        // defaults of progressfigures.
        if (f.done > 0 && seconds > 0) {
            f.rate = work / seconds;
            // When no work has been done yet, for example because the beam holds no particles, the
            // time left is reported as 0 instead of being divided out.
            f.secondsleft = work > 0 ? static_cast<double>(f.total - f.done) *
                                           row.count.load(std::memory_order_relaxed) / f.rate
                                     : 0;
        }
        return f;
    });
    for (int64_t frame = 0; frame < o.run.frames; ++frame) {
        row.frame = frame;
        // acceleratesin reports whether this frame lies in the --accelerate FROM:TO range, both
        // ends included.
        runframe(*tracker, &beam, &distance, initialcount, {o.run.fast, o.run.acceleratesin(frame)}, hooks);
        // Adds the count left after this frame, which printrow stored while runframe ran.
        row.particleframes.fetch_add(row.count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        row.framesdone.store(frame + 1, std::memory_order_relaxed);
    }
    // Standard output is checked once, after every row, so a write error is reported before any
    // output file is committed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        progress.stop();
        abortoutput(&out);
        fail("cannot write the CSV to standard output");
    }

    if (out.file) {
        // Cleared so the failure reason below comes from this write and not an earlier call.
        errno = 0;
        bool good;
        // csvname decides the format from the output's name: CSV for a .csv name, otherwise a beam
        // file.
        if (csvname(o.out)) {
            const std::string text = particlecsv(static_cast<const particle*>(beam.data), beam.count);
            good = std::fwrite(text.data(), 1, text.size(), out.file) == text.size();
        } else {
            good = dynarraywrite(&beam, out.file);
        }
        if (!good) {
            // The reason of the failed write (a full disk, say), before the clean-up's calls.
            out.error = errno ? errno : EIO;
            abortoutput(&out);
        }
        // commitoutput runs only after a good write; after a failed write abortoutput has already
        // been called.
        good = good && commitoutput(&out);
        // From here on, a signal no longer removes anything.
        pendingtemp[0] = 0;
        if (!good) {
            progress.stop();
            // EIO is used when neither the write nor the commit recorded an errno.
            fail(o.out + ": cannot write: " + std::strerror(out.error ? out.error : EIO));
        }
    }
    // For example: "100 frames, 9876 of 10000 particles left; wrote out.csv"; a run of a single
    // frame says "1 frame".
    progress.close(std::to_string(o.run.frames) + (o.run.frames == 1 ? " frame, " : " frames, ") +
                   std::to_string(beam.count) + " of " + std::to_string(initialcount) + " particles left" +
                   (o.out.empty() ? "" : "; wrote " + o.out));
    return 0;
}
