// A lattice as data: the elements of one cell, their order, the particle and the tracking's step
// and integrator; the demo's "FODO" cell compiled in; the checks every lattice passes; and the
// step plans the engine tracks: whole cells from the observation point for the studies, and the
// demo's frames by its locating rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a magnet step of length h is integrated. Drifts are drifts whatever the integrator.
enum class integrator : uint8_t {
    kickdrift,       // the demo's: kick at the step's start, then the drift of h (first order)
    driftkickdrift,  // leapfrog: drift h/2, kick h, drift h/2 (second order)
    yoshida4,        // three leapfrogs of w1 h, w0 h, w1 h (fourth order)
};

// Yoshida's fourth-order weights: w1 = 1 / (2 - 2^(1/3)), w0 = -2^(1/3) / (2 - 2^(1/3)), each the
// double nearest the exact value (computed to 60 digits), so that no machine's cbrt enters.
constexpr double yoshidaw1 = 1.3512071919596575;
constexpr double yoshidaw0 = -1.7024143839193153;

// Distinct kick lengths whose per-particle coefficients the kernels keep (the demo's cell has one,
// 0.05 m; Yoshida's integrator doubles them): a lattice with more is refused.
constexpr int maxkicklengths = 8;

// "kick-drift", "drift-kick-drift" or "yoshida4".
const char* integratorname(integrator method);
// Reads an integrator's name; false (method untouched) on anything else.
bool parseintegrator(const std::string& text, integrator* method);

enum class elementkind : uint8_t { drift, magnet };

// One element of the cell. A magnet's field is B = B0 e^(k y) (cos kx, with bx = -B0 e^(k y) sin kx).
struct latticeelement {
    std::string name;
    elementkind kind = elementkind::drift;
    double length = 0;  // m
    double field = 0;   // B0, T, signed: a defocusing magnet has the opposite sign
    double index = 0;   // k, 1/m
};

// A lattice: one cell, read as a ring. Plain data; checklattice says whether it can be tracked.
struct latticedef {
    std::string name;
    std::string particle = "proton";  // a species name of the particle tables
    int species = -1;                 // its index, set by checklattice
    double referenceenergy = 0;       // MeV: kinetic energy of the reference orbit
    double step = 0;                  // m: nominal step length
    double aperture = 0;              // m: radius of the circular aperture at the observation point
    double start = 0;                 // m: the observation point, from the first element's entrance
    integrator method = integrator::kickdrift;
    std::vector<latticeelement> elements;
    std::vector<int32_t> sequence;  // the cell: positions in elements, in order
    std::string source;             // the lattice file's text, written beside the studies' outputs
    std::string path;               // the file it was read from; empty for the compiled-in cell
};

// The demo's cell, compiled in: what lattices/fodo.toml holds, checked.
const latticedef& demolattice();
// The text of lattices/fodo.toml, for a copy of the compiled-in cell.
extern const char* const demolatticetext;

// Checks a lattice and sets its species index. False with the key at fault (such as
// "elements.F.length") and what is wrong in one line.
bool checklattice(latticedef* lattice, std::string* key, std::string* fault);

// What pictures call the lattice: its name, else its file's name, else "the lattice".
std::string latticelabel(const latticedef& lattice);
// The cell length: the element lengths added in sequence order, m.
double latticecelllength(const latticedef& lattice);
// Steps of an element: n = floor(L / step + 0.5), at least 1; each is L / n long.
int64_t elementsteps(const latticeelement& element, double step);
// A charged particle's rest energy, MeV, and charge, C, from the species tables.
double latticerestenergymev(const latticedef& lattice);
double latticecharge(const latticedef& lattice);
// The radius squared of the aperture, computed once: inside means x^2 + y^2 <= r r.
inline double aperturesquared(const latticedef& lattice) { return lattice.aperture * lattice.aperture; }
// A fingerprint of everything that decides the tracking (not the name, path or text).
std::string latticefingerprint(const latticedef& lattice);

// Consecutive steps of one element of the sequence.
struct latticerun {
    int32_t position;  // in the sequence
    int64_t count;     // steps
    double h;          // m, each
};

// The steps of a whole cell from the observation point for the studies: each element cut into
// elementsteps of L / n, the element the observation point falls in split there. The point must
// lie on a step boundary (checklattice says so).
std::vector<latticerun> cellplan(const latticedef& lattice);

// A frame of the demo and voxda-track: `steps` steps of the lattice's step from `distance` (m),
// each in the element containing its start + 0.001 m, found afresh from the sequence's first
// element, the cell read as a ring. Consecutive steps of one element are one run.
struct frameplan {
    std::vector<latticerun> runs;
    int64_t steps = 0;
    double enddistance = 0;  // m: the distance after the frame, each step added in turn
};
frameplan locateframe(const latticedef& lattice, double distance, int64_t steps);
// The same into *plan, reusing its storage (the engine's frames allocate nothing).
void locateframe(const latticedef& lattice, double distance, int64_t steps, frameplan* plan);
// Steps of a fast frame: the whole cell, floor(cell / step + 0.5).
int64_t framecellsteps(const latticedef& lattice);
