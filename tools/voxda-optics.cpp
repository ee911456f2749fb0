// voxda-optics: closed orbit, one-cell transfer matrix and eigentunes of a lattice's cell per energy
// (the run itself: tools/opticsrun.h).
#include "tools/opticsrun.h"
#include "util/stopsignals.h"

namespace {

// Handed to runoptics together with argv. Its usage line, option list, CSV column order and exit
// codes describe that run to the user, so any change to the columns or options there needs the
// matching change here.
const char* const helptext =
    "usage: voxda-optics [--lattice FILE] [--errors FILE] [--print-errors]\n"
    "                    [--energy E | --energy FROM:TO:COUNT] [--math exact|vector]\n"
    "                    [--threads N] [-o PREFIX] [--quiet]\n"
    "\n"
    "For each kinetic energy: the closed orbit at the lattice's observation point (the demo's cell:\n"
    "2 m before an F magnet), found by Newton iteration on the one-cell map, from the axis at the\n"
    "reference energy and continued from the previous energy;\n"
    "the one-cell 4x4 transfer matrix about it, from the tangent map (each step's exact Jacobian);\n"
    "its two eigentunes (fractional phase advance per cell, ascending, in 0 ... 0.5), its\n"
    "determinant and whether the motion is stable; the periodic dispersion (the closed orbit's\n"
    "derivative against relative momentum); each normal mode's beta and alpha in x and in y\n"
    "(Wolski's B matrices, the same numbers as Mais and Ripken's beta_kx, alpha_kx, beta_ky,\n"
    "alpha_ky); and the symplectic normalising matrix W (W^-1 M W: rotations by the two tunes).\n"
    "One CSV row per energy on standard output:\n"
    "energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable,dispx_m,dispxp_rad,dispy_m,\n"
    "dispyp_rad,beta1x_m,alpha1x,beta1y_m,alpha1y,beta2x_m,alpha2x,beta2y_m,alpha2y,w11,...,w44\n"
    "(mode 1 has tune1; W's rows x, xp, y, yp, its columns 1 and 2 mode 1, 3 and 4 mode 2).\n"
    "An energy without a closed orbit inside the aperture gives stable 0 and empty values; an\n"
    "unstable orbit has empty tunes and modes, equal tunes empty modes, an integer tune no\n"
    "dispersion. For a ring (cells_per_turn above 1) whose magnets carry errors the map is one\n"
    "turn: the orbit that at cell 0's observation point, the matrix (from tracked differences)\n"
    "and tunes per turn. Every ring adds turn_tune1,turn_tune2 and the largest closed-orbit\n"
    "distortion (the distance from the perfect ring's orbit over the turn's observation points)\n"
    "in x and y with its cell: cod_x_max_m,cod_x_cell,cod_y_max_m,cod_y_cell.\n"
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
    "                              the closed orbit at every cell to PREFIX-orbit.csv (with\n"
    "                              errors, their table to PREFIX-errors.csv): all or none (the\n"
    "                              previous ones stay); PREFIX.lock keeps a second run out\n"
    "  --quiet                     no progress line and no closing line on standard error\n"
    "  -h, --help                  show this text\n"
    "  --version                   show the version\n"
    "VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD set the engine as for the demo; the options win.\n"
    "Progress goes to standard error: on a terminal a line rewritten every second, otherwise a\n"
    "line a minute (VOXDA_PROGRESS_SECONDS sets the interval), and a closing line when done.\n"
    "Exit status: 0 done, 1 a file or picture could not be made, 2 bad input (nothing computed),\n"
    "130/143 stopped by SIGINT/SIGTERM (no file written).\n";

}  // namespace

int main(int argc, char** argv) {
    // Installed before any parsing or tracking starts, so that a SIGINT or SIGTERM arriving at any
    // point of the run goes through the stop handling. The help text promises exit status 130 or
    // 143 and no file written in that case.
    catchstopsignals();
    opticshooks hooks;
    // The hooks hold addresses rather than copies, so runoptics can see the stop request change
    // while it is still running.
    hooks.stop = &processstop().asked;
    // Kept beside the flag so the run can tell which signal stopped it, as the exit status 130 or
    // 143 depends on it.
    hooks.stopsignal = &processstop().signal;
    // The status of runoptics becomes the process's exit status unchanged: 0 when done, 1 when a
    // file or picture could not be made, 2 for bad input, and 130 or 143 when stopped.
    return runoptics(argc, argv, helptext, hooks);
}
