// voxda-fma's options: its command line and the engine settings of the environment, translated
// into the frequency map's request, with a one-line reason when they are wrong.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "studies/fmascan.h"
#include "studies/naff.h"
#include "tracking/options.h"
#include "util/commandline.h"
#include "util/progress.h"
#include "util/quantities.h"

// The help text is one literal string. Its defaults (1mm:60mm:60 amplitudes, -90:90:19 angles, 30
// s checkpoints and the rest) are written by hand, so they must be kept in step with the defaults
// set in parsefmaoptions and in the request.
inline std::string fmahelptext() {
    return std::string("usage: voxda-fma [options] [-o PREFIX]\n") +
           "\n"
           "The frequency map of a lattice's cell (the demo's FODO cell unless --lattice says\n"
           "otherwise): each initial condition is tracked 2N whole cells from the observation point,\n"
           "with its tangent vector (each step's exact Jacobian), then the same cells back through the\n"
           "exact inverse of each step. Its deviations from the closed orbit, in the normal modes' "
           "normalised\n"
           "coordinates, give by frequency analysis (NAFF) the tunes of the first N cells and of the\n"
           "last N; their change gives the diffusion index log10 sqrt(dnu1^2 + dnu2^2). Also the fast\n"
           "Lyapunov indicator (log10 of the largest length of the tangent vector, normalised) and the\n"
           "reversibility error (the distance from the start after the way back, sqrt(m rad)).\n"
           "Writes PREFIX-fma.csv (one row per particle:\n"
           "index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,tune2,\n"
           "tune1_second,tune2_second,diffusion,fli,reversibility_error; empty where not defined),\n"
           "PREFIX-detuning.csv (the tunes against the normal-mode actions, fitted to the regular\n"
           "orbits), PREFIX.png and PREFIX.svg (the frequency map in the tune plane with its resonance\n"
           "lines, the initial conditions coloured alike, the tune footprint and the detuning) and\n"
           "PREFIX-lattice.toml, as one set.\n"
           "\n"
           "  --amplitude MIN:MAX:COUNT  grid amplitudes: lengths (default 1mm:60mm:60), or sigmas of\n"
           "                             the beam (1sigma:3sigma:40), the grid then in the normal-mode\n"
           "                             plane, angle 0 mode 1 alone, 90 mode 2 alone\n"
           "  --angles FROM:TO:COUNT     grid angles in degrees (default -90:90:19)\n"
           "  --emittance E[,E2]         rms emittance of both modes, or of each, m rad (default 1.5e-4)\n"
           "  --particles FILE.csv       particles instead of the grid: header x,xp,y,yp and optionally\n"
           "                             energy (m, rad, MeV)\n"
           "  --lattice FILE.toml        the lattice (default lattices/fodo.toml, the demo's cell)\n"
           "  --energy E                 kinetic energy, eV units, plain number MeV (default the\n"
           "                             lattice's reference energy)\n"
           "  --about orbit|axis         grid centre in metres: the closed orbit (default) or the axis\n"
           "  --cells 2N                 whole cells, even, at least 32 (default 2048)\n"
           "  --window ORDER             the analysis window's cosine order, 0 to 6 (default 1: Hann)\n"
           "  --resonance-order K        resonance lines drawn up to order K, 1 to 12 (default 5)\n"
           "  --math exact|vector        arithmetic of the tracking (default exact, or VOXDA_MATH)\n"
           "  --threads N                threads per process, 1 to 256 (default 0: every core, or\n"
           "                             VOXDA_THREADS); no result depends on it, nor on the processes\n"
           "                             of an MPI run (mpirun -n 4 voxda-fma ...)\n"
           "  --checkpoint FILE          save finished particles every 30 s and on Ctrl+C or SIGTERM; the\n"
           "                             same command resumes from FILE, removed once the files are written\n"
           "  --checkpoint-every SECONDS seconds between checkpoints (default 30)\n"
           "  -o, --output PREFIX        output name prefix (default fma)\n"
           "  --quiet                    no progress line and no closing line on standard error\n"
           "  -h, --help                 show this text\n"
           "  --version                  show the version\n"
           "\n"
           "Exit status: 0 done, 1 a file or picture could not be made or the machine refused a resource,\n"
           "2 bad input (nothing tracked), 130/143 stopped by SIGINT/SIGTERM (with --checkpoint: the\n"
           "finished particles saved).\n";
}

// The request is what the scan reads. The other fields are the tool's own file names, checkpoint
// pacing and what to print.
struct fmaoptions {
    fmarequest request;
    std::string particlefile;  // empty: the grid
    std::string latticefile;   // empty: the default lattice
    std::string prefix = "fma";
    std::string checkpointfile;  // empty: none
    double every = 30;           // s between checkpoints
    progresssettings progress;   // the progress lines (VOXDA_PROGRESS_SECONDS; off with --quiet)
    bool help = false;           // --help or --version: show the help text and nothing else
    bool version = false;        // --version: the version line instead of the help text
};

// Reads the command line into *o; false with *error (one line) when it is wrong. VOXDA_MATH,
// VOXDA_THREADS and VOXDA_SIMD are read first; options win.
inline bool parsefmaoptions(int argc, char** argv, fmaoptions* o, std::string* error) {
    // A local type thrown by every check, including the callback given to line.read. Every failure
    // therefore lands in the one catch below and becomes a false return; any other exception
    // passes through untouched.
    struct badoption {
        std::string message;
    };
    *o = fmaoptions{};
    fmarequest& f = o->request;
    darequest& r = f.scan;
    // The default grid is set before parsing so that it holds when --amplitude is absent; a given
    // --amplitude overwrites it later.
    r.amplitudes = gridaxis("1mm:60mm:60", parselength);
    std::string amplitudetext, angletext, energytext, cellstext, mathtext, threadstext,
        about = "orbit", emittancetext, windowtext, ordertext, everytext = "30";
    try {
        // The environment is read before the command line, so --math and --threads, parsed later,
        // overwrite what VOXDA_MATH and VOXDA_THREADS set.
        if (!engineoptionsfromenvironment(&r.settings.engine, error) ||
            !progresssettingsfromenvironment(&o->progress, error))
            throw badoption{*error};
        commandline line("voxda-fma");
        line.option("--amplitude", &amplitudetext);
        line.option("--angles", &angletext);
        line.option("--emittance", &emittancetext);
        line.option("--particles", &o->particlefile);
        line.option("--energy", &energytext);
        line.option("--lattice", &o->latticefile);
        line.option("--about", &about);
        line.option("--cells", &cellstext);
        line.option("--window", &windowtext);
        line.option("--resonance-order", &ordertext);
        line.option("--math", &mathtext);
        line.option("--threads", &threadstext);
        line.option("-o,--output", &o->prefix);
        line.option("--checkpoint", &o->checkpointfile);
        line.option("--checkpoint-every", &everytext);
        bool quiet = false;
        line.flag("--quiet", &quiet);
        // read stops at the first bad option through the throwing callback and returns true when
        // help or the version is asked.
        o->help = line.read(argc, argv, [](const std::string& m) { throw badoption{m + " (try --help)"}; });
        o->version = line.versionasked();
        // With help asked nothing else is checked, so a help request with a bad --cells still
        // succeeds; progress.show also keeps its value from the environment.
        if (o->help) return true;
        o->progress.show = !quiet;

        // An option given with an empty value leaves its string empty, which otherwise means the
        // default lattice; given() tells the two apart.
        if (line.given("--lattice") && o->latticefile.empty()) throw badoption{"--lattice needs a file name"};
        r.energygiven = line.given("--energy");
        if (r.energygiven && !parseenergymev(energytext, &r.energy))
            throw badoption{badvalue("--energy", valuekind::energy, energytext)};
        // parsewhole bounds the count to 0..maxcount only. Nothing in this function checks that it
        // is even.
        if (line.given("--cells") && !parsewhole(cellstext, 0, maxcount, &r.settings.run.cells))
            throw badoption{badvalue("--cells", "an even number of cells", cellstext)};
        // Scratch shared by --window and --resonance-order. Each value is narrowed to int only
        // after its bounds check.
        int64_t whole = 0;
        if (line.given("--window")) {
            if (!parsewhole(windowtext, 0, largestnafforder, &whole))
                throw badoption{badvalue("--window", "a window order from 0 to 6", windowtext)};
            f.window = static_cast<int>(whole);
        }
        if (line.given("--resonance-order")) {
            if (!parsewhole(ordertext, 1, largestresonanceorder, &whole))
                throw badoption{badvalue("--resonance-order", "an order from 1 to 12", ordertext)};
            f.resonanceorder = static_cast<int>(whole);
        }
        if (line.given("--emittance") && !parseemittances(emittancetext, r.emittance))
            throw badoption{badvalue(
                "--emittance", "one or two emittances in m rad such as 1.5e-4 or 2e-4,1e-4", emittancetext)};
        // readmathmode and readthreads write their own message into *error, which is rethrown
        // unchanged. They report in the same form as the environment's errors.
        if ((line.given("--math") && !readmathmode("--math", mathtext, &r.settings.engine.math, error)) ||
            (line.given("--threads") &&
             !readthreads("--threads", threadstext, &r.settings.engine.threads, error)))
            throw badoption{*error};
        // The comparison is exact, so "Orbit" or "axis " is rejected.
        if (about != "orbit" && about != "axis") throw badoption{badvalue("--about", "orbit or axis", about)};
        r.aboutorbit = about == "orbit";
        if (o->prefix.empty()) throw badoption{"--output needs a file name prefix"};
        if (line.given("--checkpoint") && o->checkpointfile.empty())
            throw badoption{"--checkpoint needs a file name"};
        // The whole text must be consumed, so "30s" fails at everyend. The empty check is needed
        // because strtod would read "" as 0. !(every >= 0) rejects NaN as well as negatives, and
        // isfinite rejects "inf"; "2.5" gives 2.5 and "0" is accepted.
        char* everyend = nullptr;
        o->every = std::strtod(everytext.c_str(), &everyend);
        if (everytext.empty() || *everyend != '\0' || !(o->every >= 0) || !std::isfinite(o->every))
            throw badoption{badvalue("--checkpoint-every", "a number of seconds", everytext)};
        // Both flags are recorded. Nothing in this function rejects a particle file given together
        // with --amplitude or --angles.
        r.particlesgiven = !o->particlefile.empty();
        r.gridgiven = line.given("--amplitude") || line.given("--angles");
        // Both amplitudes and sigmas are passed because the range may be written in lengths
        // (1mm:60mm:60) or in sigmas of the beam (1sigma:3sigma:40).
        if (line.given("--amplitude") && !parseamplituderange(amplitudetext, &r.amplitudes, &r.sigmas))
            throw badoption{badvalue("--amplitude",
                                     "MIN:MAX:COUNT with lengths (1mm:60mm:60) or sigmas (1sigma:3sigma:40)",
                                     amplitudetext)};
        // The text must parse, form a valid range, and have both endpoints pass validangle. Every
        // one of these failures gives the same message.
        if (line.given("--angles") &&
            (!parsescanrange(angletext, parseangledegrees, &r.angles) || !validscanrange(r.angles) ||
             !validangle(r.angles.from) || !validangle(r.angles.to)))
            throw badoption{badvalue("--angles", "FROM:TO:COUNT in degrees such as -90:90:19", angletext)};
        // checkfmarequest runs last, after every field is set, so it sees the whole request at
        // once. A non-empty string is its one reason for refusing it.
        if (std::string fault = checkfmarequest(f, "--"); !fault.empty()) throw badoption{fault};
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    // Reaching here means every given option parsed and the request passed its check.
    return true;
}
