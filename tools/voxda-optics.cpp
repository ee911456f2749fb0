// voxda-optics: closed orbit, one-cell transfer matrix and eigentunes of a lattice's cell per energy.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "studies/optics.h"
#include "studies/plots.h"
#include "tools/opticsoptions.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "util/outputfile.h"

namespace {

const char* const helptext =
    "usage: voxda-optics [--lattice FILE] [--errors FILE] [--print-errors]\n"
    "                    [--energy E | --energy FROM:TO:COUNT] [--math exact|vector]\n"
    "                    [--threads N] [-o PREFIX]\n"
    "\n"
    "For each kinetic energy: the closed orbit at the lattice's observation point (the demo's cell:\n"
    "2 m before an F magnet), found by Newton iteration on the one-cell map, from the axis at the\n"
    "reference energy and continued from the previous energy;\n"
    "the one-cell 4x4 transfer matrix about it; its two eigentunes (fractional phase advance per\n"
    "cell, ascending, in 0 ... 0.5), its determinant and whether the motion is stable. One CSV row\n"
    "per energy on standard output:\n"
    "energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable\n"
    "An energy without a closed orbit inside the aperture gives stable 0 and empty values; an\n"
    "unstable orbit has empty tunes. For a ring (cells_per_turn above 1) whose magnets carry\n"
    "errors the map is one turn, the orbit that at cell 0's observation point and the tunes per\n"
    "turn; every ring adds turn_tune1,turn_tune2 and the largest closed-orbit distortion (the\n"
    "distance from the perfect ring's orbit over the turn's observation points) in x and y with\n"
    "its cell: cod_x_max_m,cod_x_cell,cod_y_max_m,cod_y_cell.\n"
    "\n"
    "  --lattice FILE.toml         the lattice (default lattices/fodo.toml, the demo's cell)\n"
    "  --errors FILE.csv           the magnet errors of the ring (columns cell,element,\n"
    "                              field_error,dx_m,dy_m,roll_rad) in place of the lattice file's\n"
    "  --print-errors              print the table of the errors in use and nothing else\n"
    "  --energy E | FROM:TO:COUNT  energies, eV units, plain numbers MeV (default the lattice's\n"
    "                              reference energy, 800 MeV for the demo's cell)\n"
    "  --math exact|vector         arithmetic of the tracking (default exact, or VOXDA_MATH)\n"
    "  --threads N                 threads of the tracking, 1 to 256 (default 1, or VOXDA_THREADS;\n"
    "                              0: every core); no result depends on it\n"
    "  -o, --output PREFIX         also draw tunes and orbit against energy to PREFIX.png, .svg,\n"
    "                              copy the lattice to PREFIX-lattice.toml and, for a ring, write\n"
    "                              the closed orbit at every cell to PREFIX-orbit.csv and the\n"
    "                              errors in use to PREFIX-errors.csv\n"
    "  -h, --help                  show this text\n"
    "VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD set the engine as for the demo; the options win.\n"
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
    const std::string& prefix = options.prefix;
    opticsrequest request = options.request;
    if (!loadlattice(options.latticefile, options.errorsfile, &request.lattice, &error)) badinput(error);
    if (options.printerrors) {
        std::fputs(errortablecsv(request.lattice).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const latticedef& lattice = request.lattice;

    std::vector<opticsrow> rows = opticsscan(opticsenergies(request), request.engine, nullptr, lattice);
    const bool ring = lattice.cellsperturn > 1;
    std::string csv = opticscsv(rows, ring);
    if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "voxda-optics: cannot write the CSV to standard output\n");
        return 1;
    }
    if (!prefix.empty()) {
        plotfiles pictures;
        std::string error;
        if (!opticsplot(rows, mathmodename(request.engine.math), &pictures, &error)) {
            std::fprintf(stderr, "voxda-optics: %s; %s.png and %s.svg not written\n", oneline(error).c_str(),
                         prefix.c_str(), prefix.c_str());
            return 1;
        }
        for (const auto& [path, bytes] :
             {std::pair<std::string, std::string>{prefix + ".png", pictures.png},
              {prefix + ".svg", pictures.svg},
              {prefix + "-lattice.toml", lattice.source},
              {prefix + "-orbit.csv", ring ? ringorbitcsv(rows) : std::string()},
              {prefix + "-errors.csv",
               lattice.errorsfrom != errorsource::none ? errortablecsv(lattice) : std::string()}}) {
            if (bytes.empty()) continue;  // not a ring, or no errors
            if (!writewholefile(path.c_str(), bytes.data(), bytes.size())) {
                std::fprintf(stderr, "voxda-optics: %s: cannot write: %s\n", oneline(path).c_str(),
                             std::strerror(errno));
                return 1;
            }
        }
    }
    return 0;
}
