// voxda-optics: closed orbit, one-cell transfer matrix and eigentunes of a lattice's cell per energy.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "studies/optics.h"
#include "studies/savefile.h"
#include "studies/plots.h"
#include "tools/opticsoptions.h"
#include "tracking/latticefile.h"
#include "util/quantities.h"

namespace {

const char* const helptext =
    "usage: voxda-optics [--lattice FILE] [--energy E | --energy FROM:TO:COUNT] [--math exact|vector]\n"
    "                    [-o PREFIX]\n"
    "\n"
    "For each kinetic energy: the closed orbit at the lattice's observation point (the demo's cell:\n"
    "2 m before an F magnet), found by Newton iteration on the one-cell map, from the axis at the\n"
    "reference energy and continued from the previous energy;\n"
    "the one-cell 4x4 transfer matrix about it; its two eigentunes (fractional phase advance per\n"
    "cell, ascending, in 0 ... 0.5), its determinant and whether the motion is stable. One CSV row\n"
    "per energy on standard output:\n"
    "energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable\n"
    "An energy without a closed orbit inside the aperture gives stable 0 and empty values; an\n"
    "unstable orbit has empty tunes.\n"
    "\n"
    "  --lattice FILE.toml         the lattice (default lattices/fodo.toml, the demo's cell)\n"
    "  --energy E | FROM:TO:COUNT  energies, eV units, plain numbers MeV (default the lattice's\n"
    "                              reference energy, 800 MeV for the demo's cell)\n"
    "  --math exact|vector         arithmetic of the tracking (default exact)\n"
    "  -o, --output PREFIX         also draw tunes and orbit against energy to PREFIX.png, .svg,\n"
    "                              and copy the lattice to PREFIX-lattice.toml\n"
    "  -h, --help                  show this text\n"
    "Exit status: 0 done, 1 a file or picture could not be made, 2 bad input.\n";

[[noreturn]] void badinput(const std::string& message) {
    std::fprintf(stderr, "voxda-optics: %s\n", oneline(message).c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    opticsoptions options;
    std::string error;
    if (!parseopticsoptions(argc, argv, &options, &error)) badinput(error);
    if (options.help) {
        std::fputs(helptext, stdout);
        return 0;
    }
    const mathmode math = options.math;
    const std::string& prefix = options.prefix;
    latticedef lattice;
    if (!loadlattice(options.latticefile, &lattice, &error)) badinput(error);
    const std::vector<double> list =
        options.energygiven ? options.energies : std::vector<double>{lattice.referenceenergy};

    std::vector<opticsrow> rows = opticsscan(list, math, nullptr, lattice);
    std::string csv = opticscsv(rows);
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "voxda-optics: cannot write the CSV to standard output\n");
        return 1;
    }
    if (!prefix.empty()) {
        plotfiles pictures;
        std::string error;
        if (!opticsplot(rows, mathmodename(math), &pictures, &error)) {
            std::fprintf(stderr, "voxda-optics: %s; %s.png and %s.svg not written\n", oneline(error).c_str(),
                         prefix.c_str(), prefix.c_str());
            return 1;
        }
        if (!savefile(prefix + ".png", pictures.png, &error) ||
            !savefile(prefix + ".svg", pictures.svg, &error) ||
            !savefile(prefix + "-lattice.toml", lattice.source, &error)) {
            std::fprintf(stderr, "voxda-optics: %s\n", oneline(error).c_str());
            return 1;
        }
    }
    return 0;
}
