// voxda-track's options: its command line and the engine settings of the environment, read into
// a record with a one-line reason when they are wrong (a function of its own, so that the fuzz
// target reads them exactly as the tool does).
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>

#include "tools/clitool.h"
#include "tracking/engine.h"

struct trackoptions {
    long frames = 100;
    bool fast = false;
    bool accelerate = false;
    long from = 0, to = -1;
    std::string in;       // empty: the demo's beam
    std::string out;      // empty: no output file
    std::string lattice;  // empty: the default lattice (lattices/fodo.toml)
    engineoptions engine;
    bool help = false;  // --help: show the usage and nothing else
};

// A whole decimal number without sign up to 10^9, or -1.
inline long trackwholenumber(const std::string& text) {
    if (text.empty()) return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (value > 1000000000L) return -1;
    }
    return value;
}

namespace trackoptionsdetail {

inline bool read(int argc, char** argv, trackoptions* o, std::string* error) {
    *o = trackoptions{};
    if (!engineoptionsfromenvironment(&o->engine, *error)) return false;
    std::string frames, range, math, threads;
    CLI::App app("voxda-track");
    app.set_help_flag("-h,--help");
    app.add_option("--frames", frames);
    app.add_flag("--fast", o->fast)->disable_flag_override();
    app.add_option("--accelerate", range);
    app.add_option("--in", o->in);
    app.add_option("--out", o->out);
    app.add_option("--lattice", o->lattice);
    app.add_option("--math", math);
    app.add_option("--threads", threads);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        o->help = true;
        return true;
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        if (message.find("flag override") != std::string::npos) {
            *error = "--fast takes no value";
            return false;
        }
        std::replace(message.begin(), message.end(), '\n', ' ');
        *error = message + " (try --help)";
        return false;
    }
    if (app.count("--frames")) {
        o->frames = trackwholenumber(frames);
        if (o->frames < 0) {
            *error = "--frames needs a whole number of frames, not '" + frames + "'";
            return false;
        }
    }
    if (app.count("--accelerate")) {
        size_t colon = range.find(':');
        o->from = trackwholenumber(range.substr(0, colon));
        o->to = colon == std::string::npos ? -1 : trackwholenumber(range.substr(colon + 1));
        if (o->from < 0 || o->to < 0 || o->from > o->to) {
            *error = "--accelerate needs a frame range FROM:TO with FROM <= TO, not '" + range + "'";
            return false;
        }
        o->accelerate = true;
    }
    if (app.count("--in") && o->in.empty()) {
        *error = "--in needs a file name";
        return false;
    }
    if (app.count("--lattice") && o->lattice.empty()) {
        *error = "--lattice needs a file name";
        return false;
    }
    if (app.count("--out") && o->out.empty()) {
        *error = "--out needs a file name";
        return false;
    }
    if (app.count("--math") && !parsemathmode(math, &o->engine.math)) {
        *error = "--math needs exact or vector, not '" + math + "'";
        return false;
    }
    if (!mathmodeavailable(o->engine.math)) {
        *error = std::string("--math ") + mathmodename(o->engine.math) + ": not in this build";
        return false;
    }
    if (app.count("--threads") && !parsethreads(threads, &o->engine.threads)) {
        *error = "--threads needs a thread count from 1 to 256 (0: every core), not '" + threads + "'";
        return false;
    }
    return true;
}

}  // namespace trackoptionsdetail

// CLI11 reads the command line (also "--name=value"); the values are checked here, so each
// fault gets its own one-line message in *error (and false). VOXDA_MATH, VOXDA_THREADS and
// VOXDA_SIMD are read first, as the demo reads them; options win.
inline bool parsetrackoptions(int argc, char** argv, trackoptions* o, std::string* error) {
    const bool ok = trackoptionsdetail::read(argc, argv, o, error);
    if (!ok) *error = oneline(*error);
    return ok;
}
