// Linear optics of the cell: closed orbit, one-cell transfer matrix (from the tangent map),
// eigentunes, normal form, each mode's lattice functions and the periodic dispersion.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tracking/engine.h"
#include "tracking/latticedef.h"
#include "tracking/options.h"
#include "tracking/particle.h"
#include "studies/normalform.h"

// The optics of a lattice's cell at one energy, at its observation point (2 m before an F magnet
// in the demo's cell). Every function below tracks the given lattice, the demo's cell by default.
struct opticsrow {
    double energy = 0;            // MeV
    bool found = false;           // a closed orbit inside the aperture was found; nothing below holds without
    particle orbit{};             // the closed orbit (energy included)
    double matrix[4][4]{};        // one-cell map linearised about the orbit, rows and columns x, xp, y, yp
    double momentum[4]{};         // the one-cell map's derivative against relative momentum there
    double det = 0;               // its determinant (1 for a symplectic map)
    bool stable = false;          // both eigenvalue pairs on the unit circle
    double tune1 = 0, tune2 = 0;  // fractional phase advance per cell, ascending, in [0, 0.5]; stable only
    bool haveform = false;        // the normal form exists (stable, and the two tunes differ)
    normalform form;              // W, each mode's tune and lattice functions (mode 1: tune1)
    bool havedispersion = false;  // no integer tune
    double dispersion[4]{};       // periodic dispersion: D_x (m), D_x' (rad), D_y (m), D_y' (rad)
    // A ring's (cells_per_turn above 1; found only): the closed orbit at every cell's observation
    // point from cell 0, the tunes per turn, and the largest closed-orbit distortion, the orbit's
    // distance from the perfect ring's closed orbit at the same energy, in x and in y and the cell
    // where it is (the first when several tie).
    std::vector<particle> cellorbits;
    double turntune1 = 0, turntune2 = 0;  // stable only
    double codx = 0, cody = 0;            // m, of |x - x0| and |y - y0|
    int64_t codxcell = 0, codycell = 0;
};

// The cells of a lattice's periodic map: 1, or a whole turn of a ring whose magnet errors differ
// from cell to cell. The optics below are of this map (a ring with errors: of one turn, its tunes
// per turn).
int64_t periodcells(const latticedef& lattice);

// The particle after one period (periodcells) of the lattice, without acceleration (a particle
// outside the aperture at the start is not moved).
particle onecell(const particle& p, const engineoptions& engine, const latticedef& lattice = demolattice());
// The one-period 4x4 matrix about p, from the tangent map (each step's exact Jacobian, every
// magnet with its own errors).
void cellmatrix(const particle& p, const engineoptions& engine, double matrix[4][4],
                const latticedef& lattice = demolattice());
// The same and the map's derivative against relative momentum (d (x, x', y, y') / d(dp/p)).
void cellderivatives(const particle& p, const engineoptions& engine, double matrix[4][4], double momentum[4],
                     const latticedef& lattice = demolattice());
// The optics of a closed orbit found at its energy: matrix, determinant, tunes, normal form and
// dispersion (row->orbit and row->energy set, row->found true); found false when the matrix is not
// finite (a fixed point whose neighbours overflow is no usable orbit).
void opticsat(opticsrow* row, const engineoptions& engine, const latticedef& lattice = demolattice());
// Determinant of a 4x4 matrix.
double determinant4(const double m[4][4]);

// Closed orbit at an energy by Newton iteration on the one-cell map, started at `guess`; false
// when it does not converge to a point inside the aperture.
bool closedorbit(double energy, const particle& guess, const engineoptions& engine, particle* orbit,
                 const latticedef& lattice = demolattice());
// Closed orbit at an energy, continued from the axis at the lattice's reference energy (800 MeV
// for the demo's cell) through intermediate energies.
bool closedorbitfromreference(double energy, const engineoptions& engine, particle* orbit,
                              const latticedef& lattice = demolattice());
// Optics at each energy in the order given, each orbit continued from the previous one found.
// A set stop flag ends the scan early with the rows so far; `done` (may be null) counts the
// energies finished, for progress lines.
std::vector<opticsrow> opticsscan(const std::vector<double>& energies, const engineoptions& engine,
                                  const std::atomic<bool>* stop = nullptr,
                                  const latticedef& lattice = demolattice(),
                                  std::atomic<int64_t>* done = nullptr);

// Everything that decides an optics scan, with its defaults: what voxda-optics's options and
// optics()'s arguments are translated into, checked by checkopticsrequest.
struct opticsrequest {
    std::vector<double> energies;        // MeV, kinetic, in the order given
    bool energiesgiven = false;          // else the lattice's reference energy alone
    latticedef lattice = demolattice();  // checked (tracking/latticefile.h reads one)
    // One thread: each call tracks one particle, or the eight of a matrix.
    engineoptions engine{mathmode::exact, 1, false};
};
// The energies the request scans: its own, or the lattice's reference energy.
std::vector<double> opticsenergies(const opticsrequest& request);
// Most energies of one scan.
constexpr int64_t maxenergies = 9999999;
// The energies of FROM:TO:COUNT, from FROM to exactly TO.
std::vector<double> energyrange(double from, double to, int64_t count);
// The first fault of a request as one line, options named `dashes` + their name, or "".
std::string checkopticsrequest(const opticsrequest& request, const char* dashes);
// The optics CSV: energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable, the dispersion
// dispx_m,dispxp_rad,dispy_m,dispyp_rad, each mode's beta1x_m,alpha1x,beta1y_m,alpha1y (then 2),
// and W's entries w11 ... w44 (row: x, xp, y, yp; columns 1, 2 mode 1, 3, 4 mode 2); empty fields
// where there is no orbit (for the tunes, no stable motion; for the modes, no normal form; for the
// dispersion, an integer tune). For a ring (ring set) also
// turn_tune1,turn_tune2,cod_x_max_m,cod_x_cell,cod_y_max_m,cod_y_cell.
std::string opticscsv(const std::vector<opticsrow>& rows, bool ring = false);
// A ring's closed orbit at every cell's observation point, one row per energy and cell:
// energy_mev,cell,x_m,xp_rad,y_m,yp_rad.
std::string ringorbitcsv(const std::vector<opticsrow>& rows);
