// voxda-optics' options: its command line read into a record, with a one-line reason when it is
// wrong (a function of its own, so that the fuzz target reads it exactly as the tool does).
#pragma once

#include <string>
#include <vector>

#include "util/quantities.h"
#include "tools/clitool.h"
#include "tracking/engine.h"

struct opticsoptions {
    std::vector<double> energies;  // MeV
    mathmode math = mathmode::exact;
    std::string prefix;        // empty: no pictures
    std::string latticefile;   // empty: the default lattice (lattices/fodo.toml)
    bool energygiven = false;  // else the lattice's reference energy
    bool help = false;         // --help: show the help text and nothing else
};

// Reads the command line into *o; false with *error (one line) when it is wrong.
inline bool parseopticsoptions(int argc, char** argv, opticsoptions* o, std::string* error) {
    struct badoption {
        std::string message;
    };
    *o = opticsoptions{};
    std::string energytext = "800", mathtext = "exact";
    try {
        CLI::App app("voxda-optics", "voxda-optics");
        app.add_option("--energy", energytext);
        app.add_option("--math", mathtext);
        app.add_option("-o,--output", o->prefix);
        app.add_option("--lattice", o->latticefile);
        o->help = readcommandline(app, argc, argv,
                                  [](const std::string& m) { throw badoption{m + " (try --help)"}; });
        if (o->help) return true;
        o->energygiven = app.count("--energy") > 0;
        if (app.count("--lattice") && o->latticefile.empty()) throw badoption{"--lattice needs a file name"};
        const std::string what =
            "--energy needs an energy above 0 or FROM:TO:COUNT (such as 800 or "
            "400:1200:17), not '" +
            energytext + "'";
        size_t a = energytext.find(':');
        if (a == std::string::npos) {
            double e;
            if (!parseenergymev(energytext, &e)) throw badoption{what};
            o->energies.push_back(e);
        } else {
            size_t b = energytext.find(':', a + 1);
            if (b == std::string::npos) throw badoption{what};
            double from, to;
            std::string countext = energytext.substr(b + 1);
            if (!parseenergymev(energytext.substr(0, a), &from) ||
                !parseenergymev(energytext.substr(a + 1, b - a - 1), &to))
                throw badoption{what};
            if (countext.empty() || countext.size() > 7 ||
                countext.find_first_not_of("0123456789") != std::string::npos)
                throw badoption{what};
            long count = std::atol(countext.c_str());
            if (count < 1) throw badoption{what};
            // The last energy is TO itself: from + (to - from) rounds to 0 when FROM dwarfs TO.
            for (long i = 0; i < count; ++i)
                o->energies.push_back(i == 0           ? from
                                      : i == count - 1 ? to
                                                       : from + (to - from) * static_cast<double>(i) /
                                                                    static_cast<double>(count - 1));
        }
        if (!parsemathmode(mathtext.c_str(), &o->math))
            throw badoption{"--math needs exact or vector, not '" + mathtext + "'"};
        if (app.count("--output") && o->prefix.empty()) throw badoption{"--output needs a file name prefix"};
    } catch (const badoption& b) {
        *error = oneline(b.message);
        return false;
    }
    return true;
}
