// voxda-da: dynamic-aperture scan of the FODO cell, on one machine or over MPI processes.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "studies/checkpoint.h"
#include "studies/dascan.h"
#include "studies/optics.h"
#include "studies/plots.h"
#include "tracking/latticefile.h"
#include "util/quantities.h"
#include "tools/daoptions.h"
#include "util/helpers.h"
#include "util/outputfile.h"
#include "util/progress.h"
#include "util/version.h"
#ifdef VOXDA_HAVE_MPI
#include "studies/mpi/mpiscan.h"
#endif

#if defined(VOXDA_HAVE_MPI) && defined(__SANITIZE_ADDRESS__)
// Open MPI and its plugins are built without frame pointers, so AddressSanitizer's quick stack
// walk at each allocation stops in them and the leak check at exit cannot tell what MPI_Init
// left behind (MPI_Finalize frees little of it) from a leak of ours. The full walk reaches
// MPI's own frames, which the test run's suppressions name. The runtime asks for these
// options before it reads ASAN_OPTIONS.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

const std::string helptext =
    std::string("usage: voxda-da [options] [-o PREFIX]\n") +
    "\n"
    "Tracks a polar grid of initial conditions (or particles from a CSV file) through whole cells\n"
    "of a lattice (the demo's FODO cell unless --lattice says otherwise) from its observation point\n"
    "(2 m before an F magnet there), and records after how many cells each leaves the aperture\n"
    "(x^2 + y^2 <= r^2; r = 0.5 m there). Writes PREFIX.csv (one row per particle), PREFIX-da.csv\n"
    "(the dynamic aperture per angle after 1, 10, 100, ... and all cells), PREFIX-da-summary.csv\n"
    "(its minimum and mean over angles), the survival map PREFIX.png and PREFIX.svg, and\n"
    "PREFIX-lattice.toml (the lattice). With --particles, PREFIX-survival.csv (the surviving\n"
    "fraction against cells and the dynamic aperture in the amplitude sqrt(dx^2 + (8 m dx')^2 +\n"
    "dy^2 + (8 m dy')^2) about the centre) replaces the two aperture files, and the picture shows\n"
    "the beam's initial x-y, x-x' and y-y' coloured by cells survived.\n"
    "\n"
    "  --amplitude MIN:MAX:COUNT  grid amplitudes, lengths with units (default " +
    defaultamplitudes +
    ")\n"
    "  --angles FROM:TO:COUNT     grid angles from the x axis in degrees, or with a unit (30deg,\n"
    "                             0.5rad); default " +
    defaultangles +
    ", the half plane x >= 0: the field\n"
    "                             is mirror-symmetric in x\n"
    "  --particles FILE           particles instead of the grid, taken as written: a beam file (as\n"
    "                             voxda-track --out writes) or CSV with the columns x,xp,y,yp (or\n"
    "                             x_m,xp_rad,y_m,yp_rad, as PREFIX.csv has them) and optionally\n"
    "                             energy or energy_mev (m, rad, MeV)\n"
    "  --lattice FILE.toml        the lattice (default lattices/fodo.toml, the demo's cell)\n"
    "  --energy E                 kinetic energy, eV units, plain number MeV (default the lattice's\n"
    "                             reference energy, 800 MeV for the demo's cell)\n"
    "  --about orbit|axis         grid centre: the closed orbit at that energy (default) or the axis\n"
    "  --cells N                  whole cells to track (default 1000)\n"
    "  --math exact|vector        arithmetic of the tracking (default exact, or VOXDA_MATH)\n"
    "  --accelerate FROM:TO       accelerate once per cell in cells FROM to TO, as the demo\n"
    "  --refine DISTANCE          bisect each angle's edge until the bounds are closer (a length)\n"
    "  --threads N                threads per process, 1 to 256 (default 0: every core, or\n"
    "                             VOXDA_THREADS); no result depends on it\n"
    "  -o, --output PREFIX        output name prefix (default da)\n"
    "  --checkpoint FILE          save finished results every 30 s and on Ctrl+C or SIGTERM; the same\n"
    "                             command run again resumes from FILE (removed when done)\n"
    "  --checkpoint-every SECONDS seconds between checkpoints (default 30)\n"
    "  --no-plots                 no pictures (PREFIX.png, PREFIX.svg)\n"
    "  --quiet                    no progress line and no closing line\n"
    "  -h, --help                 show this text\n"
    "  --version                  show the version\n"
    "\n"
    "VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD set the engine as for the demo; the options win.\n"
    "Progress goes to standard error: on a terminal a line rewritten every second, otherwise a\n"
    "line a minute (VOXDA_PROGRESS_SECONDS sets the interval), and a closing line when done.\n"
    "Under mpirun the particles are shared out over the processes; the files are the same.\n"
    "Exit status: 0 done, 1 a file or picture could not be made, 2 bad input, 130/143 stopped by\n"
    "SIGINT/SIGTERM (with --checkpoint: results so far saved).\n";

int rank = 0;  // only rank 0 speaks and writes

// The progress line, cleared before a failure is reported.
progressreporter* reporting = nullptr;

[[noreturn]] void badinput(const std::string& message) {
    if (reporting) reporting->stop();
    if (rank == 0) std::fprintf(stderr, "voxda-da: %s\n", oneline(message).c_str());
    std::exit(2);
}

std::atomic<bool> stoprequest{false};
std::atomic<int> stopsignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

void onstopsignal(int signal) {
    stopsignal.store(signal);
    stoprequest.store(true);
}

void writeorfail(const std::string& path, const std::string& bytes) {
    if (!writewholefile(path.c_str(), bytes.data(), bytes.size())) {
        const int error = errno;
        if (reporting) reporting->stop();
        std::fprintf(stderr, "voxda-da: %s: cannot write: %s\n", oneline(path).c_str(), std::strerror(error));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Under mpirun only the first process reports bad input.
    if (const char* r = std::getenv("OMPI_COMM_WORLD_RANK")) rank = std::atoi(r);

    daoptions options;
    std::string error;
    if (!parsedaoptions(argc, argv, &options, &error)) badinput(error);
    if (options.help) {
        std::fputs(options.version ? versionline("voxda-da").c_str() : helptext.c_str(), stdout);
        std::exit(0);
    }
    const std::string &particlefile = options.particlefile, &prefix = options.prefix,
                      &checkpointfile = options.checkpointfile;
    // From the start, so that a slow start (a large particle file, an orbit far from the reference)
    // shows too.
    progresssettings shown = options.progress;
    shown.show = shown.show && rank == 0;  // rank 0 reports for every process
    progressreporter progress("voxda-da", shown);
    reporting = &progress;
    auto stage = [&](const std::string& text) {
        progressfigures f;
        f.stage = text;
        progress.update(f);
    };
    darequest request = options.request;
    if (!loadlattice(options.latticefile, &request.settings.lattice, &error)) badinput(error);
    const latticedef& lattice = request.settings.lattice;
    const double energy = daenergy(request), every = options.every;
    const int64_t cells = request.settings.run.cells;
    dasettings settings = request.settings;

    // The centre of the scan: the closed orbit at the energy, or the axis.
    if (request.aboutorbit) stage("finding the closed orbit at " + shortreal(energy) + " MeV");
    particle centre;
    if (!dacentre(request, &centre)) badinput(noorbitmessage(request, "--"));
    const bool haveorbit = request.aboutorbit;
    settings.centre = centre;

    datable table;
    if (particlefile.empty()) {
        table = polargrid(request.amplitudes, request.angles, centre);
    } else {
        stage("reading " + oneline(particlefile));
        int length = 0;
        unsigned char* bytes = readwholefile(particlefile.c_str(), &length);
        if (!bytes && length == 0 && access(particlefile.c_str(), R_OK) != 0)
            badinput(particlefile + ": cannot read: " + std::strerror(errno));
        std::string text(reinterpret_cast<const char*>(bytes), bytes ? static_cast<size_t>(length) : 0);
        std::free(bytes);
        std::string error;
        if (!readparticlefile(text, energy, centre, &table, &error)) badinput(particlefile + ": " + error);
    }

    const std::string parameters = scanparameters(table, settings);
    datable resume;
    bool resuming = false;
    if (!checkpointfile.empty() && access(checkpointfile.c_str(), F_OK) == 0) {
        int length = 0;
        unsigned char* bytes = readwholefile(checkpointfile.c_str(), &length);
        std::string text(reinterpret_cast<const char*>(bytes), bytes ? static_cast<size_t>(length) : 0);
        std::free(bytes);
        bool other = false;
        std::string error;
        if (!readcheckpoint(text, parameters, &resume, &other, &error))
            badinput(checkpointfile + ": " + error +
                     (other ? "; remove it or choose another --checkpoint file" : ""));
        resuming = true;
    }

#ifdef VOXDA_HAVE_MPI
    mpiplace place = mpibegin(&argc, &argv);
    rank = place.rank;
#endif
    if (!checkpointfile.empty()) {
        std::signal(SIGINT, onstopsignal);
        std::signal(SIGTERM, onstopsignal);
    }
    cellwatch control;
    control.stop = &stoprequest;
    auto lastsave = std::chrono::steady_clock::now();
    scanwatch watch = [&](const scanprogress& p, const std::function<datable()>& snapshot) {
        progressfigures figures;
        figures.done = p.done;
        figures.total = p.rows;
        figures.rate = p.rate;
        figures.secondsleft = p.secondsleft;
        progress.update(figures);
        if (checkpointfile.empty() || rank != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - lastsave).count() < every) return;
        writeorfail(checkpointfile, checkpointtext(snapshot(), parameters));
        lastsave = now;
    };
#ifdef VOXDA_HAVE_MPI
    batchtracker track =
        place.size > 1 ? mpitracker(settings, control, watch, place) : localtracker(settings, control, watch);
#else
    batchtracker track = localtracker(settings, control, watch);
#endif
    bool finished = runscan(&table, settings, track, resuming ? &resume : nullptr);

    int status = 0;
    if (!finished) {
        progress.stop();
        if (rank == 0) {
            writeorfail(checkpointfile, checkpointtext(table, parameters));
            int64_t done = 0;
            for (int64_t l : table.lost) done += l != pending;
            std::fprintf(
                stderr,
                "voxda-da: stopped; %lld of %zu particles saved in %s; run the same command again to "
                "resume\n",
                static_cast<long long>(done), table.size(), checkpointfile.c_str());
        }
        status = 128 + stopsignal.load();
    } else if (rank == 0) {
        std::string written;
        auto write = [&](const char* suffix, const std::string& bytes) {
            writeorfail(prefix + suffix, bytes);
            written += (written.empty() ? "" : ", ") + prefix + suffix;
        };
        write(".csv", tablecsv(table));
        // A beam from a file is no grid: its summary is its survival against cells.
        if (particlefile.empty()) {
            write("-da.csv", aperturecsv(table, cells));
            write("-da-summary.csv", aperturesummarycsv(table, cells));
        } else {
            write("-survival.csv", survivalcsv(beamsurvival(table, cells, centre)));
        }
        write("-lattice.toml", lattice.source);
        survivalinfo info;
        info.energy = energy;
        info.cells = cells;
        info.math = mathmodename(settings.engine.math);
        info.haveorbit = haveorbit;
        info.orbit = centre;
        info.accelerate = settings.run.accelerate;
        info.acceleratefrom = settings.run.from;
        info.accelerateto = settings.run.to;
        // A beam's picture shows the particles in space and phase.
        plotfiles pictures;
        std::string why;
        if (options.plots && !(particlefile.empty() ? survivalmap(table, info, &pictures, &why)
                                                    : beamsurvivalmap(table, info, &pictures, &why))) {
            progress.stop();
            std::fprintf(stderr, "voxda-da: %s; %s.png and %s.svg not written\n", oneline(why).c_str(),
                         prefix.c_str(), prefix.c_str());
            std::exit(1);
        }
        if (options.plots) {
            write(".png", pictures.png);
            write(".svg", pictures.svg);
        }
        if (!checkpointfile.empty()) std::remove(checkpointfile.c_str());
        progress.close("wrote " + written + " (" + std::to_string(table.size()) + " particles, " +
                       std::to_string(cells) + " cells)");
    }
#ifdef VOXDA_HAVE_MPI
    mpiend();
#endif
    return status;
}
