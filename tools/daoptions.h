// voxda-da's options: its command line read into a record, with a one-line reason when it is
// wrong (a function of its own, so that the fuzz target reads it exactly as the tool does).
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

#include "studies/dascan.h"
#include "util/quantities.h"
#include "tools/clitool.h"

struct daoptions {
    std::string particlefile;  // empty: the polar grid
    std::string latticefile;   // empty: the default lattice (lattices/fodo.toml)
    std::string about = "orbit", prefix = "da", checkpointfile;
    double energy = 800;       // MeV
    bool energygiven = false;  // else the lattice's reference energy
    double every = 30;         // s between checkpoints
    bool quiet = false;
    bool help = false;     // --help: show the help text and nothing else
    scanrange amplitudes;  // m, the grid (without a particle file)
    scanrange angles;      // degrees
    dasettings settings;   // cells, math, acceleration, refinement, threads
};

// Most initial conditions a grid may have (each row takes some 64 bytes before tracking).
constexpr long long damaxgridrows = 10000000;

namespace daoptionsdetail {

struct badoption {
    std::string message;
};

// "A:B:N" split in three.
inline bool splitrange(const std::string& text, std::string parts[3]) {
    size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos) return false;
    parts[0] = text.substr(0, a);
    parts[1] = text.substr(a + 1, b - a - 1);
    parts[2] = text.substr(b + 1);
    return true;
}

// A whole decimal number from low to high, or -1.
inline long long wholenumber(const std::string& text, long long low, long long high) {
    if (text.empty() || text.size() > 12) return -1;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v >= low && v <= high ? v : -1;
}

[[noreturn]] inline void bad(const std::string& message) { throw badoption{message}; }

inline scanrange amplituderange(const std::string& text) {
    std::string p[3];
    scanrange r;
    const std::string what =
        "--amplitude needs MIN:MAX:COUNT with lengths such as 1mm:150mm:150, not '" + text + "'";
    if (!splitrange(text, p) || !parselength(p[0], &r.from) || !parselength(p[1], &r.to)) bad(what);
    r.count = wholenumber(p[2], 1, 100000000);
    if (r.count < 1 || r.from > r.to) bad(what);
    return r;
}

inline scanrange anglerange(const std::string& text) {
    std::string p[3];
    scanrange r;
    const std::string what =
        "--angles needs FROM:TO:COUNT in degrees such as -90:90:19 or 0deg:90deg:3, not '" + text + "'";
    if (!splitrange(text, p)) bad(what);
    for (int k = 0; k < 2; ++k) {
        double v;
        if (!parseangledegrees(p[k], &v) || std::fabs(v) > 360) bad(what);
        (k ? r.to : r.from) = v;
    }
    r.count = wholenumber(p[2], 1, 100000000);
    if (r.count < 1 || r.from > r.to) bad(what);
    return r;
}

}  // namespace daoptionsdetail

// Reads the command line into *o; false with *error (one line, "(try --help)" after faults of
// the line itself) when it is wrong.
inline bool parsedaoptions(int argc, char** argv, daoptions* o, std::string* error) {
    using namespace daoptionsdetail;
    *o = daoptions{};
    std::string amplitudetext = "1mm:150mm:150", angletext = "-90:90:19", energytext = "800",
                cellstext = "1000", mathtext = "exact", acceleratetext, refinetext, threadstext = "0",
                everytext = "30";
    try {
        CLI::App app("voxda-da", "voxda-da");
        app.add_option("--amplitude", amplitudetext);
        app.add_option("--angles", angletext);
        app.add_option("--particles", o->particlefile);
        app.add_option("--energy", energytext);
        app.add_option("--lattice", o->latticefile);
        app.add_option("--about", o->about);
        app.add_option("--cells", cellstext);
        app.add_option("--math", mathtext);
        app.add_option("--accelerate", acceleratetext);
        app.add_option("--refine", refinetext);
        app.add_option("--threads", threadstext);
        app.add_option("-o,--output", o->prefix);
        app.add_option("--checkpoint", o->checkpointfile);
        app.add_option("--checkpoint-every", everytext);
        app.add_flag("--quiet", o->quiet);
        o->help = readcommandline(app, argc, argv, [](const std::string& m) { bad(m + " (try --help)"); });
        if (o->help) return true;

        o->energygiven = app.count("--energy") > 0;
        if (app.count("--lattice") && o->latticefile.empty()) bad("--lattice needs a file name");
        if (!parseenergymev(energytext, &o->energy))
            bad("--energy needs a kinetic energy above 0 such as 800 or 1.2GeV, not '" + energytext + "'");
        cellrequest& tracking = o->settings.tracking;
        long long cells = wholenumber(cellstext, 0, 1000000000);
        if (cells < 0) bad("--cells needs a whole number of cells, not '" + cellstext + "'");
        tracking.cells = cells;
        if (!parsemathmode(mathtext.c_str(), &tracking.math))
            bad("--math needs exact or vector, not '" + mathtext + "'");
        if (!acceleratetext.empty()) {
            size_t colon = acceleratetext.find(':');
            long long from = wholenumber(acceleratetext.substr(0, colon), 0, 1000000000);
            long long to = colon == std::string::npos
                               ? -1
                               : wholenumber(acceleratetext.substr(colon + 1), 0, 1000000000);
            if (from < 0 || to < 0 || from > to)
                bad("--accelerate needs a cell range FROM:TO with FROM <= TO, not '" + acceleratetext + "'");
            tracking.accelerate = true;
            tracking.from = from;
            tracking.to = to;
        }
        if (!refinetext.empty() &&
            (!parselength(refinetext, &o->settings.refine) || !(o->settings.refine > 0)))
            bad("--refine needs a length above 0 such as 0.1mm, not '" + refinetext + "'");
        long long threads = wholenumber(threadstext, 0, 4096);
        if (threads < 0) bad("--threads needs a whole number (0: every core), not '" + threadstext + "'");
        tracking.threads = static_cast<int>(threads);
        if (o->about != "orbit" && o->about != "axis")
            bad("--about needs orbit or axis, not '" + o->about + "'");
        if (o->prefix.empty()) bad("--output needs a file name prefix");
        char* everyend = nullptr;
        o->every = std::strtod(everytext.c_str(), &everyend);
        if (everytext.empty() || *everyend != '\0' || !(o->every >= 0) || !std::isfinite(o->every))
            bad("--checkpoint-every needs a number of seconds, not '" + everytext + "'");
        bool gridgiven = app.count("--amplitude") + app.count("--angles") > 0;
        if (!o->particlefile.empty() && gridgiven)
            bad("--particles and a grid (--amplitude, --angles) exclude each other");
        if (o->particlefile.empty()) {
            o->amplitudes = amplituderange(amplitudetext);
            o->angles = anglerange(angletext);
            // Checked before the grid is made: its rows would not fit in memory.
            if (o->amplitudes.count * o->angles.count > damaxgridrows)
                bad("the grid of " + std::to_string(o->amplitudes.count) + " amplitudes by " +
                    std::to_string(o->angles.count) + " angles has more than " +
                    std::to_string(damaxgridrows) + " points");
        }
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    return true;
}
