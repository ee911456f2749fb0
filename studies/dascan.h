// Dynamic-aperture scan: initial conditions, whole-cell tracking, bisection at the edge, and the
// aperture per angle derived from the table of results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tracking/beam.h"
#include "tracking/cellrun.h"
#include "tracking/engine.h"
#include "tracking/latticedef.h"
#include "tracking/options.h"
#include "util/quantities.h"

// The demo beam's edge radius sqrt(beta epsilon), the unit of the aperture tables, m.
double beamedge();

// lost value of a row not tracked yet.
constexpr int64_t pending = -2;

// The scan's table, one row per initial condition, in columns. Rows are never reordered.
struct datable {
    std::vector<particle> initial;  // coordinates before the first cell
    std::vector<double> amplitude;  // m, distance in (x, y) from the centre of the scan
    std::vector<double> angle;      // degrees, atan2(y, x) about the centre
    std::vector<int64_t> lost;      // cells travelled at the first failed check, survived or pending
    size_t size() const { return initial.size(); }
    void add(const particle& p, double amplitude, double angle);
    // Adds p with its amplitude and angle measured from (centre.x, centre.y).
    void addabout(const particle& p, const particle& centre);
};

// What a scan needs besides its initial conditions.
struct dasettings {
    cellrun run{1000};                   // cells and acceleration
    latticedef lattice = demolattice();  // checked (tracking/latticefile.h reads one)
    engineoptions engine;                // math, threads, SIMD path
    double refine = 0;  // m: bisect each angle's edge until the bounds are closer; 0: no bisection
    particle centre{};  // amplitudes are measured from (centre.x, centre.y); found from the request
};

// The grid of a scan when none is given, as voxda-da and da_scan() write it.
constexpr const char* defaultamplitudes = "1mm:150mm:150";  // m
constexpr const char* defaultangles = "-90:90:19";          // degrees
// Most initial conditions a grid may have (each row takes some 64 bytes before tracking).
constexpr int64_t maxgridrows = 10000000;
// A grid axis as its text reads (the defaults above).
scanrange gridaxis(const char* text, bool (*bound)(const std::string&, double*));

// Everything that decides a scan, with its defaults: what voxda-da's options and da_scan()'s
// arguments are translated into, checked by checkdarequest.
struct darequest {
    scanrange amplitudes = gridaxis(defaultamplitudes, parselength);  // m
    scanrange angles = gridaxis(defaultangles, parseangledegrees);    // degrees
    bool gridgiven = false;                                           // amplitudes or angles were given
    bool particlesgiven = false;  // initial conditions come with the request instead of the grid
    double energy = 0;            // MeV, kinetic: of the grid and of particles without their own;
    bool energygiven = false;     // else the lattice's reference energy
    bool aboutorbit = true;       // the centre: the closed orbit at the energy, else the axis
    dasettings settings;          // cells, lattice, engine, bisection (the centre comes later)
};

// The kinetic energy of a request's scan, MeV.
double daenergy(const darequest& request);

// The first fault of a request as one line, options named `dashes` + their name ("--cells" in
// the tools, "cells" in Python), or "" when there is none.
std::string checkdarequest(const darequest& request, const char* dashes);
// The centre of the request's scan: the closed orbit at its energy (false when there is none
// inside the aperture) or the axis.
bool dacentre(const darequest& request, particle* centre);
// The one line saying that the energy has no closed orbit.
std::string noorbitmessage(const darequest& request, const char* dashes);

// The point at amplitude a (m) and angle (degrees) from the centre; the angles and energy are the
// centre's.
particle gridpoint(const particle& centre, double amplitude, double angle);
// Rows of a polar grid, angle-major, each at gridpoint(centre, amplitude, angle).
datable polargrid(const scanrange& amplitudes, const scanrange& angles, const particle& centre);

// Rows from a CSV text with the header x,xp,y,yp and an optional energy column (any column
// order); amplitude and angle are measured from the centre. False with *error set (one line)
// on a bad header, a missing column, a field that is not a number, a short row or no rows.
bool readparticlecsv(const std::string& text, double defaultenergy, const particle& centre, datable* table,
                     std::string* error);

// Tracks rows [first, end) whose lost value is pending; false when stopped early.
using batchtracker = std::function<bool(datable& table, size_t first, size_t end)>;

// Where a running scan stands, for progress lines.
struct scanprogress {
    int64_t rows = 0;                      // rows in the table so far
    int64_t done = 0;                      // rows with their result
    int64_t particlecells = 0;             // cells travelled by the finished rows of this run
    int64_t batchrows = 0, batchdone = 0;  // rows of the batch being tracked, and of them finished
};

// Called about twenty times a second while a batch runs. `snapshot` gives the table with every
// row finished so far (the others pending), for checkpoints; it copies the table.
using scanwatch = std::function<void(const scanprogress& progress, const std::function<datable()>& snapshot)>;

// Tracks the listed rows of the table on an engine of the settings' options; watch may be empty.
// A stop flag in control ends early with the finished rows kept; false then.
bool trackrows(datable& table, const std::vector<size_t>& rows, const dasettings& settings,
               const cellwatch& control, const scanwatch& watch);

// The local tracker: the pending rows of each batch through trackrows.
batchtracker localtracker(const dasettings& settings, const cellwatch& control, scanwatch watch);

// Runs the scan: the rows already in the table, then rounds of bisection rows appended at the
// end. Rows that `resume` holds finished with the same initial coordinates are not tracked again.
// False when the tracker stopped early; the table then holds what is finished.
bool runscan(datable* table, const dasettings& settings, const batchtracker& track,
             const datable* resume = nullptr);

// The aperture of one angle after a number of cells, m: lower is the largest amplitude below
// which every row of the angle survived (0 when the smallest was lost), upper the smallest lost
// amplitude (not a number when none was lost).
struct daedge {
    double angle;  // degrees
    double lower, upper;
};

// Per angle, in increasing angle, for rows that survived more than `cells` cells.
std::vector<daedge> apertureedges(const datable& table, int64_t cells);

// The counts of cells reported: 1, 10, 100, ... below cells, then cells itself.
std::vector<int64_t> reportedcells(int64_t cells);

// The aperture after each reported count of cells: per angle, then over the angles the minimum
// of each bound (upper: of those that exist) and their mean (upper: not a number unless every
// angle has one). Counts of cells without any angle (no finite row) are left out.
struct aperturesummary {
    int64_t cells;
    std::vector<daedge> edges;
    double minlower, minupper, meanlower, meanupper;  // m
};
std::vector<aperturesummary> aperturesummaries(const datable& table, int64_t cells);

// The -da.csv text: per counts of cells, one row per angle, then the minimum and the mean
// over angles, in metres and in beam edges.
std::string aperturecsv(const datable& table, int64_t cells);
// The cell of a ring's turn (from 0) in which a particle lost after `lost` cells left:
// (lost - 1) mod N; -1 for one outside at the start or never lost.
inline int64_t lostincell(int64_t lost, int64_t cellsperturn) {
    return lost > 0 ? (lost - 1) % cellsperturn : -1;
}
// The table as CSV, one row per initial condition (coordinates before tracking). Given the cells
// of a ring's turn, a last column lost_in_cell (lostincell) says where in the turn each was lost.
std::string tablecsv(const datable& table, int64_t cellsperturn = 0);
