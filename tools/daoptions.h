// voxda-da's options: its command line and the engine settings of the environment, translated into
// the scan's request, with a one-line reason when they are wrong (a function of its own, so that
// the fuzz target reads them exactly as the tool does).
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "studies/dascan.h"
#include "studies/longtermda.h"
#include "tracking/options.h"
#include "util/quantities.h"
#include "util/commandline.h"
#include "util/memoryplan.h"
#include "util/progress.h"

// The help text (-h, --help).
inline std::string dahelptext() {
    // The text starts as a std::string so that each + appends to it, and defaultamplitudes and
    // defaultangles are spliced in so that the help always shows the defaults the parser actually
    // starts from.
    return std::string("usage: voxda-da [options] [-o PREFIX]\n") +
           "\n"
           "Tracks a polar grid of initial conditions (or particles from a file) through whole cells\n"
           "of a lattice (the demo's FODO cell unless --lattice says otherwise) from its observation point\n"
           "(2 m before an F magnet there), and records after how many cells each leaves the aperture\n"
           "(x^2 + y^2 <= r^2; r = 0.5 m there). Writes PREFIX.csv (one row per particle), PREFIX-da.csv\n"
           "(the dynamic aperture per angle after 1, 10, 100, ... and all cells), PREFIX-da-summary.csv\n"
           "(its minimum and mean over angles), the survival map PREFIX.png and PREFIX.svg, and\n"
           "PREFIX-lattice.toml (the lattice). With --particles, PREFIX-survival.csv (the surviving\n"
           "fraction against cells and the dynamic aperture in the amplitude sqrt(dx^2 + (8 m dx')^2 +\n"
           "dy^2 + (8 m dy')^2) about the centre) replaces the two aperture files, and the picture shows\n"
           "the beam's initial x-y, x-x' and y-y' coloured by cells survived. The files are one set: all\n"
           "of them or, when one cannot be made, none (the previous ones stay). PREFIX.lock keeps a\n"
           "second run from writing the same prefix at the same time.\n"
           "\n"
           "  --amplitude MIN:MAX:COUNT  grid amplitudes, lengths with units (default " +
           defaultamplitudes +
           ")\n"
           "                             or sigmas of the beam (1sigma:3sigma:40): the grid then lies\n"
           "                             in the normal-mode plane about the closed orbit, angle 0 mode\n"
           "                             1 alone, 90 mode 2 alone, and PREFIX-da.csv gives the DA in\n"
           "                             sigmas too\n"
           "  --emittance E[,E2]         rms emittance of both modes or of each, m rad (default 1.5e-4)\n"
           "  --angles FROM:TO:COUNT     grid angles from the x axis in degrees, or with a unit (30deg,\n"
           "                             0.5rad); default " +
           defaultangles +
           ", the half plane x >= 0: the field\n"
           "                             is mirror-symmetric in x\n"
           "  --particles FILE           particles instead of the grid, taken as written: a beam file (as\n"
           "                             voxda-track --out writes) or CSV with the columns x,xp,y,yp (or\n"
           "                             x_m,xp_rad,y_m,yp_rad, as PREFIX.csv has them) and optionally\n"
           "                             energy or energy_mev (m, rad, MeV); - reads standard input\n"
           "  --lattice FILE.toml        the lattice (default lattices/fodo.toml, the demo's cell)\n"
           "  --errors FILE.csv          the magnet errors of the ring (columns cell,element,field_error,\n"
           "                             dx_m,dy_m,roll_rad) in place of the lattice file's own; a ring\n"
           "                             with errors adds PREFIX-errors.csv (the errors in use)\n"
           "  --print-errors             print the table of the errors in use and nothing else\n"
           "  --seeds FROM:TO            the scan in the ring of every seed of the lattice's [errors]\n"
           "                             generator, from the grid about the perfect ring's orbit:\n"
           "                             PREFIX-seedN.csv, -seedN-da.csv, -seedN-errors.csv per seed,\n"
           "                             PREFIX-seeds.csv (per seed the minimum and mean over angles),\n"
           "                             PREFIX-seeds-summary.csv (their minimum, mean and maximum over\n"
           "                             the seeds), PREFIX-seeds.png and .svg, PREFIX-lattice.toml\n"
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
           "  --checkpoint FILE          save finished results every 30 s and on Ctrl+C or SIGTERM; the "
           "same\n"
           "                             command run again resumes from FILE (removed when done)\n"
           "  --checkpoint-every SECONDS seconds between checkpoints (default 30)\n"
           "  --max-memory SIZE          memory the run may take (2GiB, 500M); default the machine's: a\n"
           "                             scan planned to need more is refused before it starts\n"
           "  --fit-from N               the DA-against-cells fit takes the counts of cells from N on\n"
           "                             (default 100: earlier losses are the fast ones)\n"
           "  --indicators               also PREFIX-indicators.csv: each particle's fast Lyapunov\n"
           "                             indicator and reversibility error over the cells (as\n"
           "                             voxda-fma's), from the tangent and reverse maps\n"
           "  --no-plots                 no pictures (PREFIX.png, PREFIX.svg, PREFIX-fit.png, ...)\n"
           "  --quiet                    no progress line and no closing line\n"
           "  -h, --help                 show this text\n"
           "  --version                  show the version\n"
           "\n"
           "VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD set the engine as for the demo; the options win.\n"
           "Progress goes to standard error: on a terminal a line rewritten every second, otherwise a\n"
           "line a minute (VOXDA_PROGRESS_SECONDS sets the interval), and a closing line when done.\n"
           "Under mpirun the particles are shared out over the processes; the files are the same.\n"
           "Exit status: 0 done, 1 a file or picture could not be made or the machine refused threads or\n"
           "memory, 2 bad input (nothing tracked), 130/143 stopped by SIGINT/SIGTERM (with --checkpoint:\n"
           "results so far saved). Under mpirun a signal to one process stops them all, each with that\n"
           "status; mpirun passes a signal it gets on to the processes as SIGTERM and ends with status 1.\n";
}

// Checked as seedto - seedfrom >= maxseeds, so the inclusive range holds at most 100000 seeds:
// 0:99999 passes (difference 99999) and 0:100000 is refused.
constexpr int64_t maxseeds = 100000;  // of one --seeds range

// Everything parsedaoptions fills; it resets *o to these defaults first, so a field no option
// touches keeps the value written here.
struct daoptions {
    darequest request;                 // grid, energy, centre, cells, acceleration, engine, bisection
    // Only changed by --fit-from, which accepts 10 up to maxcount.
    int64_t fitfrom = defaultfitfrom;  // the DA-against-cells fit's first count of cells
    // Any non-empty text counts as a file, "-" included; request.particlesgiven is derived from
    // whether this is empty.
    std::string particlefile;          // empty: the polar grid
    std::string latticefile;           // empty: the default lattice (lattices/fodo.toml); read by the tool
    std::string errorsfile;            // a table of magnet errors in place of the lattice's own
    bool printerrors = false;          // --print-errors: print the errors in use and nothing else
    // When true, seedfrom and seedto hold an inclusive range already checked for size; never true
    // together with a non-empty errorsfile.
    bool seeds = false;                // --seeds FROM:TO: the scan in the ring of every seed of its errors
    int64_t seedfrom = 0, seedto = 0;
    // The prefix cannot end up empty: parsedaoptions refuses an empty --output.
    std::string prefix = "da", checkpointfile;
    // Parsed from text that defaults to "30"; only finite values of 0 or more get through.
    double every = 30;       // s between checkpoints
    uint64_t maxmemory = 0;  // bytes the run may take (--max-memory); 0: what the machine gives
    bool quiet = false;
    bool plots = true;          // PREFIX.png and PREFIX.svg (--no-plots: none)
    bool indicators = false;    // PREFIX-indicators.csv: each row's FLI and reversibility error
    // Filled from the environment first; show is then set from --quiet, so the option wins over
    // the environment.
    progresssettings progress;  // the progress lines (VOXDA_PROGRESS_SECONDS; off with --quiet)
    // When set, parsedaoptions returns at once and no other value below has been checked.
    bool help = false;          // --help or --version: show the help text and nothing else
    bool version = false;       // --version: the version line instead of the help text
};

// Reads the command line into *o; false with *error (one line, "(try --help)" after faults of the
// line itself) when it is wrong. VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD are read first; options
// win.
inline bool parsedaoptions(int argc, char** argv, daoptions* o, std::string* error) {
    // A local exception type: every fault, whether from the environment, the command line or a
    // value, is thrown as one of these, so a single catch can turn it into the one-line error.
    struct badoption {
        std::string message;
    };
    *o = daoptions{};
    darequest& r = o->request;
    // Option values are gathered as text and checked only after the whole line is read; amplitude
    // and angles start from their defaults, so the grid parse below runs even when neither option
    // is given.
    std::string amplitudetext = defaultamplitudes, angletext = defaultangles, energytext, cellstext, mathtext,
                acceleratetext, refinetext, fitfromtext, emittancetext, threadstext, about = "orbit",
                everytext = "30", memorytext;
    try {
        // The environment is read before the line so that the options parsed later overwrite
        // r.settings.engine; these readers write their own message into *error, which is rethrown
        // unchanged.
        if (!engineoptionsfromenvironment(&r.settings.engine, error) ||
            !progresssettingsfromenvironment(&o->progress, error))
            throw badoption{*error};
        // Each registration only binds an option name to a destination; nothing is parsed until
        // line.read.
        commandline line("voxda-da");
        line.option("--amplitude", &amplitudetext);
        line.option("--angles", &angletext);
        line.option("--particles", &o->particlefile);
        line.option("--energy", &energytext);
        line.option("--lattice", &o->latticefile);
        line.option("--errors", &o->errorsfile);
        line.flag("--print-errors", &o->printerrors);
        std::string seedstext;
        // Kept as text because the range is parsed only when --seeds was given.
        line.option("--seeds", &seedstext);
        line.option("--about", &about);
        line.option("--cells", &cellstext);
        line.option("--math", &mathtext);
        line.option("--accelerate", &acceleratetext);
        line.option("--refine", &refinetext);
        line.option("--fit-from", &fitfromtext);
        line.option("--emittance", &emittancetext);
        line.option("--threads", &threadstext);
        line.option("-o,--output", &o->prefix);
        line.option("--checkpoint", &o->checkpointfile);
        line.option("--checkpoint-every", &everytext);
        line.option("--max-memory", &memorytext);
        line.flag("--quiet", &o->quiet);
        bool noplots = false;
        line.flag("--no-plots", &noplots);
        line.flag("--indicators", &o->indicators);
        // Faults of the line itself (unknown options, missing values) get "(try --help)" added;
        // the value faults found further down do not.
        o->help = line.read(argc, argv, [](const std::string& m) { throw badoption{m + " (try --help)"}; });
        // Read before the early return so that a caller seeing help can still tell a version
        // request apart.
        o->version = line.versionasked();
        // A help request skips every check below, so a bad value typed alongside --help is not
        // reported.
        if (o->help) return true;
        o->progress.show = !o->quiet;
        o->plots = !noplots;

        // An empty lattice file name means the default lattice, so an explicit empty value such as
        // --lattice= is refused instead of silently falling back to that default.
        if (line.given("--lattice") && o->latticefile.empty()) throw badoption{"--lattice needs a file name"};
        if (line.given("--errors") && o->errorsfile.empty()) throw badoption{"--errors needs a file name"};
        o->seeds = line.given("--seeds");
        // Refused when the text is not a FROM:TO range or when it spans maxseeds or more.
        if (o->seeds &&
            (!parsewholerange(seedstext, &o->seedfrom, &o->seedto) || o->seedto - o->seedfrom >= maxseeds))
            throw badoption{badvalue(
                "--seeds", "a range of seeds FROM:TO with FROM <= TO, at most 100000 seeds", seedstext)};
        // Checked after both are known: the seeds draw the errors, so a table of errors would
        // conflict with them.
        if (o->seeds && !o->errorsfile.empty())
            throw badoption{"--seeds and --errors exclude each other: the seeds draw the errors"};
        // An empty particle file name means the polar grid, so a given but empty value has to be
        // refused here.
        if (line.given("--particles") && o->particlefile.empty())
            throw badoption{"--particles needs a file name (- for standard input)"};
        if (line.given("--checkpoint") && o->checkpointfile.empty())
            throw badoption{"--checkpoint needs a file name"};
        if (line.given("--max-memory") && !parsememorysize(memorytext, &o->maxmemory))
            throw badoption{badvalue("--max-memory", "a size such as 2GiB or 500M", memorytext)};
        // Recorded apart from the value, because a request without --energy is left to the
        // lattice's reference energy.
        r.energygiven = line.given("--energy");
        if (r.energygiven && !parseenergymev(energytext, &r.energy))
            throw badoption{badvalue("--energy", valuekind::energy, energytext)};
        // Zero cells is accepted; the upper bound is maxcount.
        if (line.given("--cells") && !parsewhole(cellstext, 0, maxcount, &r.settings.run.cells))
            throw badoption{badvalue("--cells", "a whole number of cells", cellstext)};
        // The math and thread readers write their own message into *error, which is thrown as it
        // stands.
        if ((line.given("--math") && !readmathmode("--math", mathtext, &r.settings.engine.math, error)) ||
            (line.given("--threads") &&
             !readthreads("--threads", threadstext, &r.settings.engine.threads, error)))
            throw badoption{*error};
        if (line.given("--accelerate")) {
            cellrun& run = r.settings.run;
            // The range is stored straight into the run settings, and accelerate is turned on only
            // once it has parsed.
            if (!parsewholerange(acceleratetext, &run.from, &run.to))
                throw badoption{
                    badvalue("--accelerate", "a cell range FROM:TO with FROM <= TO", acceleratetext)};
            run.accelerate = true;
        }
        // This has to come after --accelerate is parsed, since it reads the run's accelerate flag.
        if (o->indicators && r.settings.run.accelerate)
            throw badoption{"--indicators needs a fixed energy: not with --accelerate"};
        if (line.given("--emittance") && !parseemittances(emittancetext, r.emittance))
            throw badoption{badvalue(
                "--emittance", "one or two emittances in m rad such as 1.5e-4 or 2e-4,1e-4", emittancetext)};
        // The lower bound is 10, unlike --cells, which accepts 0.
        if (line.given("--fit-from") && !parsewhole(fitfromtext, 10, maxcount, &o->fitfrom))
            throw badoption{badvalue("--fit-from", "a number of cells of 10 or more", fitfromtext)};
        // Written as !(refine > 0) so that a NaN length is refused along with zero and negative
        // ones.
        if (line.given("--refine") &&
            (!parselength(refinetext, &r.settings.refine) || !(r.settings.refine > 0)))
            throw badoption{badvalue("--refine", valuekind::refine, refinetext)};
        // about starts as "orbit", so leaving out --about gives the closed-orbit centre.
        if (about != "orbit" && about != "axis") throw badoption{badvalue("--about", "orbit or axis", about)};
        r.aboutorbit = about == "orbit";
        if (o->prefix.empty()) throw badoption{"--output needs a file name prefix"};
        char* everyend = nullptr;
        // everyend marks where strtod stopped, so the next check can require that the whole text
        // was a number.
        o->every = std::strtod(everytext.c_str(), &everyend);
        // "30s" is refused because everyend stops at 's'; !(every >= 0) catches negatives and NaN,
        // and isfinite catches "inf" or an overflow such as 1e400.
        if (everytext.empty() || *everyend != '\0' || !(o->every >= 0) || !std::isfinite(o->every))
            throw badoption{badvalue("--checkpoint-every", "a number of seconds", everytext)};
        // Derived from the file name, not from whether --particles was typed; an empty name was
        // already refused above.
        r.particlesgiven = !o->particlefile.empty();
        // Records whether either grid option was actually typed, which the defaults parsed below
        // cannot show.
        r.gridgiven = line.given("--amplitude") || line.given("--angles");
        // The grid texts are parsed only without a particle file; with one, r.amplitudes and
        // r.angles keep the values from the reset.
        if (!r.particlesgiven) {
            if (!parseamplituderange(amplitudetext, &r.amplitudes, &r.sigmas))
                throw badoption{badvalue("--amplitude",
                                         std::string("MIN:MAX:COUNT with lengths such as ") +
                                             defaultamplitudes + " or sigmas (1sigma:3sigma:40)",
                                         amplitudetext)};
            // The angle range has to parse, form a valid scan range, and have valid endpoints; any
            // one failure gives the same message.
            if (!parsescanrange(angletext, parseangledegrees, &r.angles) || !validscanrange(r.angles) ||
                !validangle(r.angles.from) || !validangle(r.angles.to))
                throw badoption{badvalue(
                    "--angles",
                    std::string("FROM:TO:COUNT in degrees such as ") + defaultangles + " or 0deg:90deg:3",
                    angletext)};
        }
        // The last cross-check of the assembled request; a non-empty fault ends parsing with that
        // message, and "--" is passed in with the request.
        if (std::string fault = checkdarequest(r, "--"); !fault.empty()) throw badoption{fault};
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    // Reached only when every check passed: *o holds the full request and *error is left
    // untouched.
    return true;
}
