// voxda-optics' options: its command line and the engine settings of the environment, translated
// into the scan's request, with a one-line reason when they are wrong (a function of its own, so
// that the fuzz target reads them exactly as the tool does).
#pragma once

#include <string>

#include "studies/optics.h"
#include "tracking/options.h"
#include "util/quantities.h"
#include "util/commandline.h"
#include "util/progress.h"

struct opticsoptions {
    opticsrequest request;      // energies and engine
    std::string prefix;         // empty: no pictures
    std::string latticefile;    // empty: the default lattice (lattices/fodo.toml); read by the tool
    std::string errorsfile;     // a table of magnet errors in place of the lattice's own
    bool printerrors = false;   // --print-errors: print the errors in use and nothing else
    bool help = false;          // --help or --version: show the help text and nothing else
    progresssettings progress;  // the progress lines (VOXDA_PROGRESS_SECONDS; off with --quiet)
    bool version = false;       // --version: the version line instead of the help text
};

// Reads the command line into *o; false with *error (one line) when it is wrong. VOXDA_MATH,
// VOXDA_THREADS and VOXDA_SIMD are read first; options win.
inline bool parseopticsoptions(int argc, char** argv, opticsoptions* o, std::string* error) {
    struct badoption {
        std::string message;
    };
    *o = opticsoptions{};
    opticsrequest& r = o->request;
    std::string energytext, mathtext, threadstext;
    try {
        if (!engineoptionsfromenvironment(&r.engine, error) ||
            !progresssettingsfromenvironment(&o->progress, error))
            throw badoption{*error};
        commandline line("voxda-optics");
        line.option("--energy", &energytext);
        line.option("--math", &mathtext);
        line.option("--threads", &threadstext);
        line.option("-o,--output", &o->prefix);
        line.option("--lattice", &o->latticefile);
        line.option("--errors", &o->errorsfile);
        line.flag("--print-errors", &o->printerrors);
        bool quiet = false;
        line.flag("--quiet", &quiet);
        o->help = line.read(argc, argv, [](const std::string& m) { throw badoption{m + " (try --help)"}; });
        o->version = line.versionasked();
        if (o->help) return true;
        o->progress.show = !quiet;
        if (line.given("--lattice") && o->latticefile.empty()) throw badoption{"--lattice needs a file name"};
        if (line.given("--errors") && o->errorsfile.empty()) throw badoption{"--errors needs a file name"};
        r.energiesgiven = line.given("--energy");
        if (r.energiesgiven) {
            const std::string what = "an energy above 0 or FROM:TO:COUNT (such as 800 or 400:1200:17)";
            double energy;
            scanrange range;
            if (parseenergymev(energytext, &energy))
                r.energies = {energy};
            else if (parsescanrange(energytext, parseenergymev, &range) && range.count >= 1 &&
                     range.count <= maxenergies)
                r.energies = energyrange(range.from, range.to, range.count);
            else
                throw badoption{badvalue("--energy", what, energytext)};
        }
        if ((line.given("--math") && !readmathmode("--math", mathtext, &r.engine.math, error)) ||
            (line.given("--threads") && !readthreads("--threads", threadstext, &r.engine.threads, error)))
            throw badoption{*error};
        if (line.given("--output") && o->prefix.empty()) throw badoption{"--output needs a file name prefix"};
        if (std::string fault = checkopticsrequest(r, "--"); !fault.empty()) throw badoption{fault};
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    return true;
}
