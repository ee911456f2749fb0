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
#include <map>
#include <string>
#include <vector>

#include "studies/checkpoint.h"
#include "studies/dascan.h"
#include "studies/optics.h"
#include "studies/plots.h"
#include "studies/seeds.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "util/quantities.h"
#include "tools/daoptions.h"
#include "util/helpers.h"
#include "util/outputfile.h"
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
    "(the dynamic aperture per angle, its minimum and mean over angles, after 1, 10, 100, ... and\n"
    "all cells), the survival map PREFIX.png and PREFIX.svg (with --particles: the beam's initial\n"
    "x-y, x-x' and y-y' coloured by cells survived), PREFIX-lattice.toml (the lattice) and, for a\n"
    "ring with magnet errors, PREFIX-errors.csv (the errors in use).\n"
    "\n"
    "  --amplitude MIN:MAX:COUNT  grid amplitudes, lengths with units (default " +
    defaultamplitudes +
    ")\n"
    "  --angles FROM:TO:COUNT     grid angles from the x axis in degrees, or with a unit (30deg,\n"
    "                             0.5rad); default " +
    defaultangles +
    ", the half plane x >= 0: the field\n"
    "                             is mirror-symmetric in x\n"
    "  --particles FILE.csv       particles instead of the grid: header x,xp,y,yp and optionally\n"
    "                             energy (m, rad, MeV); taken as written\n"
    "  --lattice FILE.toml        the lattice (default lattices/fodo.toml, the demo's cell)\n"
    "  --errors FILE.csv          the magnet errors of the ring (columns cell,element,field_error,\n"
    "                             dx_m,dy_m,roll_rad) in place of the lattice file's own\n"
    "  --print-errors             print the table of the errors in use and nothing else\n"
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
    "  --quiet                    no progress line\n"
    "  -h, --help                 show this text\n"
    "\n"
    "VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD set the engine as for the demo; the options win.\n"
    "Under mpirun the particles are shared out over the processes; the files are the same.\n"
    "Exit status: 0 done, 1 a file or picture could not be made, 2 bad input, 130/143 stopped by\n"
    "SIGINT/SIGTERM (with --checkpoint: results so far saved).\n";

int rank = 0;  // only rank 0 speaks and writes

[[noreturn]] void badinput(const std::string& message) {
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

// A progress line, rewritten in place.
struct progressline {
    bool show = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int64_t earliercells = 0, lastbatchrows = -1, lastbatchdone = 0, lastcells = 0;

    void update(const scanprogress& p) {
        if (p.batchrows != lastbatchrows || p.batchdone < lastbatchdone) {
            earliercells += lastcells;  // a new batch began
            lastbatchrows = p.batchrows;
        }
        lastbatchdone = p.batchdone;
        lastcells = p.particlecells;
        if (!show) return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double rate = seconds > 0 ? static_cast<double>(earliercells + p.particlecells) / seconds : 0;
        double perrow = p.batchdone > 0 ? seconds / static_cast<double>(p.batchdone) : 0;
        double left = perrow * static_cast<double>(p.batchrows - p.batchdone);
        std::fprintf(stderr,
                     "\rvoxda-da: %lld of %lld particles, %.3g particle-cells/s, about %.0f s left   ",
                     static_cast<long long>(p.done), static_cast<long long>(p.rows), rate, left);
        std::fflush(stderr);
    }
    void finish() {
        if (show) std::fprintf(stderr, "\r%79s\r", "");
    }
};

void writeorfail(const std::string& path, const std::string& bytes) {
    if (!writewholefile(path.c_str(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "voxda-da: %s: cannot write: %s\n", oneline(path).c_str(), std::strerror(errno));
        std::exit(1);
    }
}

// The file's text, or "" when it cannot be read.
std::string filetext(const std::string& path) {
    int length = 0;
    unsigned char* bytes = readwholefile(path.c_str(), &length);
    std::string text(reinterpret_cast<const char*>(bytes), bytes ? static_cast<size_t>(length) : 0);
    std::free(bytes);
    return text;
}

// A checkpoint over seeds: a first line, then each seed's checkpoint begun, in seed order, as
// "seed N BYTES" and the BYTES of its own checkpoint text.
const char* const seedsheader = "voxda-da seeds checkpoint\n";

std::string seedscheckpoint(const std::map<int64_t, std::string>& blocks) {
    std::string out = seedsheader;
    for (const auto& [seed, text] : blocks)
        out += "seed " + std::to_string(seed) + " " + std::to_string(text.size()) + "\n" + text;
    return out;
}

// The blocks of a checkpoint over seeds; false when the text is not one.
bool readseedscheckpoint(const std::string& text, std::map<int64_t, std::string>* blocks) {
    if (text.rfind(seedsheader, 0) != 0) return false;
    size_t at = std::strlen(seedsheader);
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        long long seed = 0, bytes = 0;
        if (end == std::string::npos ||
            std::sscanf(text.substr(at, end - at).c_str(), "seed %lld %lld", &seed, &bytes) != 2 ||
            bytes < 0 || static_cast<unsigned long long>(bytes) > text.size() - end - 1)
            return false;
        (*blocks)[seed] = text.substr(end + 1, static_cast<size_t>(bytes));
        at = end + 1 + static_cast<size_t>(bytes);
    }
    return true;
}

// The scan in the ring of every seed from --seeds, one seed after another (each spread over the
// threads and processes): each seed's files as it finishes, then the table, summary and picture
// over the seeds. A checkpoint holds every seed begun, so a stop in any seed's scan resumes there.
int seedscan(const daoptions& options, const dasettings& base, const datable& grid, int* argc, char*** argv) {
    const std::string &prefix = options.prefix, &checkpointfile = options.checkpointfile;
    const int64_t cells = base.run.cells;
    std::map<int64_t, std::string> blocks;  // the checkpoint of every seed begun
    if (!checkpointfile.empty() && access(checkpointfile.c_str(), F_OK) == 0 &&
        !readseedscheckpoint(filetext(checkpointfile), &blocks))
        badinput(checkpointfile +
                 ": not a checkpoint of voxda-da --seeds; remove it or choose another --checkpoint file");
    std::vector<dasettings> rings;
    std::vector<std::string> parameters;
    for (int64_t s = options.seedfrom; s <= options.seedto; ++s) {
        rings.push_back(base);
        rings.back().lattice = withseed(base.lattice, static_cast<uint64_t>(s));
        parameters.push_back(scanparameters(grid, rings.back()));
    }
    std::vector<datable> resume(rings.size());
    std::vector<bool> resuming(rings.size(), false);
    for (const auto& [seed, text] : blocks) {
        const int64_t k = seed - options.seedfrom;
        bool other = false;
        std::string error;
        if (k < 0 || k >= static_cast<int64_t>(rings.size()) ||
            !readcheckpoint(text, parameters[static_cast<size_t>(k)], &resume[static_cast<size_t>(k)], &other,
                            &error))
            badinput(checkpointfile + ": seed " + std::to_string(seed) + ": " +
                     (error.empty() ? std::string("not one of --seeds") : error) +
                     "; remove it or choose another --checkpoint file");
        resuming[static_cast<size_t>(k)] = true;
    }

#ifdef VOXDA_HAVE_MPI
    mpiplace place = mpibegin(argc, argv);
    rank = place.rank;
#else
    (void)argc;
    (void)argv;
#endif
    if (!checkpointfile.empty()) {
        std::signal(SIGINT, onstopsignal);
        std::signal(SIGTERM, onstopsignal);
    }
    cellwatch control;
    control.stop = &stoprequest;
    progressline progress;
    progress.show = !options.quiet && rank == 0 && isatty(2);
    auto lastsave = std::chrono::steady_clock::now();
    std::vector<seedresult> results;
    int status = 0;
    for (size_t k = 0; k < rings.size(); ++k) {
        const int64_t seed = options.seedfrom + static_cast<int64_t>(k);
        const dasettings& settings = rings[k];
        scanwatch watch = [&](const scanprogress& p, const std::function<datable()>& snapshot) {
            progress.update(p);
            if (checkpointfile.empty() || rank != 0) return;
            auto now = std::chrono::steady_clock::now();
            if (std::chrono::duration<double>(now - lastsave).count() < options.every) return;
            blocks[seed] = checkpointtext(snapshot(), parameters[k]);
            writeorfail(checkpointfile, seedscheckpoint(blocks));
            lastsave = now;
        };
#ifdef VOXDA_HAVE_MPI
        batchtracker track = place.size > 1 ? mpitracker(settings, control, watch, place)
                                            : localtracker(settings, control, watch);
#else
        batchtracker track = localtracker(settings, control, watch);
#endif
        datable table = grid;
        const bool finished = runscan(&table, settings, track, resuming[k] ? &resume[k] : nullptr);
        if (!checkpointfile.empty()) blocks[seed] = checkpointtext(table, parameters[k]);
        if (!finished) {
            progress.finish();
            if (rank == 0) {
                writeorfail(checkpointfile, seedscheckpoint(blocks));
                std::fprintf(
                    stderr,
                    "voxda-da: stopped in seed %lld; the seeds so far saved in %s; run the same command "
                    "again to resume\n",
                    static_cast<long long>(seed), checkpointfile.c_str());
            }
            status = 128 + stopsignal.load();
            break;
        }
        results.push_back({static_cast<uint64_t>(seed), aperturesummaries(table, cells)});
        if (rank == 0) {
            const std::string name = prefix + "-seed" + std::to_string(seed);
            writeorfail(name + ".csv", tablecsv(table, settings.lattice.cellsperturn));
            writeorfail(name + "-da.csv", aperturecsv(table, cells));
            writeorfail(name + "-errors.csv", errortablecsv(settings.lattice));
        }
    }
    progress.finish();
    if (status == 0 && rank == 0) {
        const std::vector<seedsummary> summary = summariseseeds(results);
        writeorfail(prefix + "-seeds.csv", seedscsv(results));
        writeorfail(prefix + "-seeds-summary.csv", seedsummarycsv(summary));
        writeorfail(prefix + "-lattice.toml", base.lattice.source);
        plotfiles pictures;
        std::string why;
        const std::string title = "Dynamic aperture over seeds " + std::to_string(options.seedfrom) + " to " +
                                  std::to_string(options.seedto) + " (" + mathmodename(base.engine.math) +
                                  " math)";
        if (!seedsplot(results, summary, title, &pictures, &why)) {
            std::fprintf(stderr, "voxda-da: %s; %s-seeds.png and .svg not written\n", oneline(why).c_str(),
                         prefix.c_str());
            std::exit(1);
        }
        writeorfail(prefix + "-seeds.png", pictures.png);
        writeorfail(prefix + "-seeds.svg", pictures.svg);
        if (!checkpointfile.empty()) std::remove(checkpointfile.c_str());
    }
#ifdef VOXDA_HAVE_MPI
    mpiend();
#endif
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Under mpirun only the first process reports bad input.
    if (const char* r = std::getenv("OMPI_COMM_WORLD_RANK")) rank = std::atoi(r);

    daoptions options;
    std::string error;
    if (!parsedaoptions(argc, argv, &options, &error)) badinput(error);
    if (options.help) {
        std::fputs(helptext.c_str(), stdout);
        std::exit(0);
    }
    const std::string &particlefile = options.particlefile, &prefix = options.prefix,
                      &checkpointfile = options.checkpointfile;
    darequest request = options.request;
    if (!loadlattice(options.latticefile, options.errorsfile, &request.settings.lattice, &error))
        badinput(error);
    if (options.seeds && request.settings.lattice.errorsfrom != errorsource::generator)
        badinput(
            "--seeds needs a lattice whose errors come from the generator ([errors] in the lattice file)");
    if (options.printerrors) {
        if (!options.seeds) std::fputs(errortablecsv(request.settings.lattice).c_str(), stdout);
        for (int64_t s = options.seedfrom; options.seeds && s <= options.seedto; ++s) {
            const std::string t =
                errortablecsv(withseed(request.settings.lattice, static_cast<uint64_t>(s)), true);
            std::fputs(t.c_str() + (s == options.seedfrom ? 0 : t.find('\n') + 1), stdout);
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const latticedef& lattice = request.settings.lattice;
    const double energy = daenergy(request), every = options.every;
    const int64_t cells = request.settings.run.cells;
    const bool quiet = options.quiet;
    dasettings settings = request.settings;

    // The centre of the scan: the closed orbit at the energy, or the axis.
    // Over seeds every ring starts from the same initial conditions: the grid about the perfect
    // ring's closed orbit.
    particle centre;
    darequest centred = request;
    if (options.seeds) centred.settings.lattice = perfectring(lattice);
    if (!dacentre(centred, &centre)) badinput(noorbitmessage(request, "--"));
    const bool haveorbit = request.aboutorbit;
    settings.centre = centre;

    datable table;
    if (particlefile.empty()) {
        table = polargrid(request.amplitudes, request.angles, centre);
    } else {
        int length = 0;
        unsigned char* bytes = readwholefile(particlefile.c_str(), &length);
        if (!bytes && length == 0 && access(particlefile.c_str(), R_OK) != 0)
            badinput(particlefile + ": cannot read: " + std::strerror(errno));
        std::string text(reinterpret_cast<const char*>(bytes), bytes ? static_cast<size_t>(length) : 0);
        std::free(bytes);
        std::string error;
        if (!readparticlecsv(text, energy, centre, &table, &error)) badinput(particlefile + ": " + error);
    }

    if (options.seeds) return seedscan(options, settings, table, &argc, &argv);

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
    progressline progress;
    progress.show = !quiet && rank == 0 && isatty(2);
    auto lastsave = std::chrono::steady_clock::now();
    scanwatch watch = [&](const scanprogress& p, const std::function<datable()>& snapshot) {
        progress.update(p);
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
    progress.finish();

    int status = 0;
    if (!finished) {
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
        writeorfail(prefix + ".csv", tablecsv(table, lattice.cellsperturn));
        writeorfail(prefix + "-da.csv", aperturecsv(table, cells));
        writeorfail(prefix + "-lattice.toml", lattice.source);
        if (lattice.errorsfrom != errorsource::none)
            writeorfail(prefix + "-errors.csv", errortablecsv(lattice));
        survivalinfo info;
        info.energy = energy;
        info.cells = cells;
        info.math = mathmodename(settings.engine.math);
        info.haveorbit = haveorbit;
        info.orbit = centre;
        info.accelerate = settings.run.accelerate;
        info.acceleratefrom = settings.run.from;
        info.accelerateto = settings.run.to;
        // A beam from a file is no grid: its picture shows the particles in space and phase.
        plotfiles pictures;
        std::string why;
        if (!(particlefile.empty() ? survivalmap(table, info, &pictures, &why)
                                   : beamsurvivalmap(table, info, &pictures, &why))) {
            std::fprintf(stderr, "voxda-da: %s; %s.png and %s.svg not written\n", oneline(why).c_str(),
                         prefix.c_str(), prefix.c_str());
            std::exit(1);
        }
        writeorfail(prefix + ".png", pictures.png);
        writeorfail(prefix + ".svg", pictures.svg);
        if (!checkpointfile.empty()) std::remove(checkpointfile.c_str());
    }
#ifdef VOXDA_HAVE_MPI
    mpiend();
#endif
    return status;
}
