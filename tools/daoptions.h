// voxda-da's options: its command line and the engine settings of the environment, translated into
// the scan's request, with a one-line reason when they are wrong (a function of its own, so that
// the fuzz target reads them exactly as the tool does).
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "studies/dascan.h"
#include "tracking/options.h"
#include "util/quantities.h"
#include "util/commandline.h"

constexpr int64_t maxseeds = 100000;  // of one --seeds range

struct daoptions {
    darequest request;         // grid, energy, centre, cells, acceleration, engine, bisection
    std::string particlefile;  // empty: the polar grid
    std::string latticefile;   // empty: the default lattice (lattices/fodo.toml); read by the tool
    std::string errorsfile;    // a table of magnet errors in place of the lattice's own
    bool printerrors = false;  // --print-errors: print the errors in use and nothing else
    bool seeds = false;        // --seeds FROM:TO: the scan in the ring of every seed of its errors
    int64_t seedfrom = 0, seedto = 0;
    std::string prefix = "da", checkpointfile;
    double every = 30;  // s between checkpoints
    bool quiet = false;
    bool help = false;  // --help: show the help text and nothing else
};

// Reads the command line into *o; false with *error (one line, "(try --help)" after faults of the
// line itself) when it is wrong. VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD are read first; options
// win.
inline bool parsedaoptions(int argc, char** argv, daoptions* o, std::string* error) {
    struct badoption {
        std::string message;
    };
    *o = daoptions{};
    darequest& r = o->request;
    std::string amplitudetext = defaultamplitudes, angletext = defaultangles, energytext, cellstext, mathtext,
                acceleratetext, refinetext, threadstext, about = "orbit", everytext = "30";
    try {
        if (!engineoptionsfromenvironment(&r.settings.engine, error)) throw badoption{*error};
        commandline line("voxda-da");
        line.option("--amplitude", &amplitudetext);
        line.option("--angles", &angletext);
        line.option("--particles", &o->particlefile);
        line.option("--energy", &energytext);
        line.option("--lattice", &o->latticefile);
        line.option("--errors", &o->errorsfile);
        line.flag("--print-errors", &o->printerrors);
        std::string seedstext;
        line.option("--seeds", &seedstext);
        line.option("--about", &about);
        line.option("--cells", &cellstext);
        line.option("--math", &mathtext);
        line.option("--accelerate", &acceleratetext);
        line.option("--refine", &refinetext);
        line.option("--threads", &threadstext);
        line.option("-o,--output", &o->prefix);
        line.option("--checkpoint", &o->checkpointfile);
        line.option("--checkpoint-every", &everytext);
        line.flag("--quiet", &o->quiet);
        o->help = line.read(argc, argv, [](const std::string& m) { throw badoption{m + " (try --help)"}; });
        if (o->help) return true;

        if (line.given("--lattice") && o->latticefile.empty()) throw badoption{"--lattice needs a file name"};
        if (line.given("--errors") && o->errorsfile.empty()) throw badoption{"--errors needs a file name"};
        o->seeds = line.given("--seeds");
        if (o->seeds &&
            (!parsewholerange(seedstext, &o->seedfrom, &o->seedto) || o->seedto - o->seedfrom >= maxseeds))
            throw badoption{badvalue(
                "--seeds", "a range of seeds FROM:TO with FROM <= TO, at most 100000 seeds", seedstext)};
        if (o->seeds && !o->errorsfile.empty())
            throw badoption{"--seeds and --errors exclude each other: the seeds draw the errors"};
        r.energygiven = line.given("--energy");
        if (r.energygiven && !parseenergymev(energytext, &r.energy))
            throw badoption{badvalue("--energy", valuekind::energy, energytext)};
        if (line.given("--cells") && !parsewhole(cellstext, 0, maxcount, &r.settings.run.cells))
            throw badoption{badvalue("--cells", "a whole number of cells", cellstext)};
        if ((line.given("--math") && !readmathmode("--math", mathtext, &r.settings.engine.math, error)) ||
            (line.given("--threads") &&
             !readthreads("--threads", threadstext, &r.settings.engine.threads, error)))
            throw badoption{*error};
        if (line.given("--accelerate")) {
            cellrun& run = r.settings.run;
            if (!parsewholerange(acceleratetext, &run.from, &run.to))
                throw badoption{
                    badvalue("--accelerate", "a cell range FROM:TO with FROM <= TO", acceleratetext)};
            run.accelerate = true;
        }
        if (line.given("--refine") &&
            (!parselength(refinetext, &r.settings.refine) || !(r.settings.refine > 0)))
            throw badoption{badvalue("--refine", valuekind::refine, refinetext)};
        if (about != "orbit" && about != "axis") throw badoption{badvalue("--about", "orbit or axis", about)};
        r.aboutorbit = about == "orbit";
        if (o->prefix.empty()) throw badoption{"--output needs a file name prefix"};
        char* everyend = nullptr;
        o->every = std::strtod(everytext.c_str(), &everyend);
        if (everytext.empty() || *everyend != '\0' || !(o->every >= 0) || !std::isfinite(o->every))
            throw badoption{badvalue("--checkpoint-every", "a number of seconds", everytext)};
        r.particlesgiven = !o->particlefile.empty();
        r.gridgiven = line.given("--amplitude") || line.given("--angles");
        if (!r.particlesgiven) {
            if (!parsescanrange(amplitudetext, parselength, &r.amplitudes) || !validscanrange(r.amplitudes))
                throw badoption{badvalue(
                    "--amplitude", std::string("MIN:MAX:COUNT with lengths such as ") + defaultamplitudes,
                    amplitudetext)};
            if (!parsescanrange(angletext, parseangledegrees, &r.angles) || !validscanrange(r.angles) ||
                !validangle(r.angles.from) || !validangle(r.angles.to))
                throw badoption{badvalue(
                    "--angles",
                    std::string("FROM:TO:COUNT in degrees such as ") + defaultangles + " or 0deg:90deg:3",
                    angletext)};
        }
        if (std::string fault = checkdarequest(r, "--"); !fault.empty()) throw badoption{fault};
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    return true;
}
