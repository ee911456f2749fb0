// voxda-track's options: its command line and the engine settings of the environment, read into
// the run it makes, with a one-line reason when they are wrong (a function of its own, so that the
// fuzz target reads them exactly as the tool does).
#pragma once

#include <string>

#include "tracking/frame.h"
#include "tracking/options.h"
#include "util/commandline.h"
#include "util/progress.h"

struct trackoptions {
    framerun run;               // frames, fast mode, acceleration, engine
    std::string in;             // empty: the demo's beam
    std::string out;            // empty: no output file
    std::string latticefile;    // empty: the default lattice (lattices/fodo.toml)
    std::string errorsfile;     // a table of magnet errors in place of the lattice's own
    bool printerrors = false;   // --print-errors: print the errors in use and nothing else
    bool stats = false;         // beam statistics per frame after the count
    bool help = false;          // --help or --version: show the usage and nothing else
    progresssettings progress;  // the progress lines (VOXDA_PROGRESS_SECONDS; off with --quiet)
    bool version = false;       // --version: the version line instead of the help text
};

// VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD are read first, as the demo reads them; options win.
// False with *error (one line) when a value is wrong.
inline bool parsetrackoptions(int argc, char** argv, trackoptions* o, std::string* error) {
    struct badoption {
        std::string message;
    };
    *o = trackoptions{};
    framerun& run = o->run;
    try {
        if (!engineoptionsfromenvironment(&run.engine, error) ||
            !progresssettingsfromenvironment(&o->progress, error))
            throw badoption{*error};
        std::string frames, range, math, threads;
        commandline line("voxda-track");
        line.option("--frames", &frames);
        line.flag("--fast", &run.fast);
        line.flag("--stats", &o->stats);
        line.option("--accelerate", &range);
        line.option("--in", &o->in);
        line.option("--out", &o->out);
        line.option("--lattice", &o->latticefile);
        line.option("--errors", &o->errorsfile);
        line.flag("--print-errors", &o->printerrors);
        line.option("--math", &math);
        line.option("--threads", &threads);
        bool quiet = false;
        line.flag("--quiet", &quiet);
        o->help = line.read(argc, argv, [](const std::string& m) { throw badoption{m + " (try --help)"}; });
        o->version = line.versionasked();
        if (o->help) return true;
        o->progress.show = !quiet;
        if (line.given("--frames") && !parsewhole(frames, 0, maxcount, &run.frames))
            throw badoption{badvalue("--frames", "a whole number of frames", frames)};
        if (line.given("--accelerate")) {
            if (!parsewholerange(range, &run.from, &run.to))
                throw badoption{badvalue("--accelerate", "a frame range FROM:TO with FROM <= TO", range)};
            run.accelerate = true;
        }
        if (line.given("--in") && o->in.empty()) throw badoption{"--in needs a file name"};
        if (line.given("--out") && o->out.empty()) throw badoption{"--out needs a file name"};
        if (line.given("--lattice") && o->latticefile.empty()) throw badoption{"--lattice needs a file name"};
        if (line.given("--errors") && o->errorsfile.empty()) throw badoption{"--errors needs a file name"};
        if ((line.given("--math") && !readmathmode("--math", math, &run.engine.math, error)) ||
            (line.given("--threads") && !readthreads("--threads", threads, &run.engine.threads, error)))
            throw badoption{*error};
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    return true;
}
