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

// Most cells in a turn, and most magnet instances (cells times sequence) of a ring with errors.
constexpr int32_t maxcellsperturn = 1000000;
constexpr int64_t maxinstances = 100000;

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

// The errors of one magnet instance (a magnet of one cell of the turn). Zero errors are the perfect
// magnet's bits: no rotation is made at a roll of 0, and an offset of 0 is +0.
struct magneterror {
    double field = 0;       // e, relative: B0 becomes B0 (1 + e) in the kick (the correction keeps B0)
    double dx = 0, dy = 0;  // m: the field is evaluated at x - dx, y - dy
    double roll = 0;        // rad, about the beam axis: the field is computed in the rolled frame
};

// Where a ring's errors come from.
enum class errorsource : uint8_t {
    none,       // a perfect ring
    table,      // a CSV table: errors = "FILE.csv" in the lattice file, or --errors FILE
    generator,  // [errors]: truncated Gaussians of our counter-based generator
};

// The generator's parameters: each error of each magnet instance is its rms times a standard
// Gaussian truncated at `truncate` sigmas, keyed by (seed, cell, element, kind).
struct errorgenerator {
    uint64_t seed = 1;
    double fieldrms = 0;          // relative
    double dxrms = 0, dyrms = 0;  // m
    double rollrms = 0;           // rad
    double truncate = 3;          // sigmas (infinite: no truncation)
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
    // A turn of the ring: cellsperturn copies of the cell, each magnet of each copy its own
    // instance; cell c of the turn is the c-th whole cell a particle travels from the observation
    // point, modulo cellsperturn.
    int32_t cellsperturn = 1;
    errorsource errorsfrom = errorsource::none;
    std::string errorfile;     // the table's file (errorsource::table), as the user wrote it
    errorgenerator generator;  // errorsource::generator
    // The errors in use, one per instance: errors[cell * sequence.size() + position] (drifts
    // zero); empty for a perfect ring.
    std::vector<magneterror> errors;
};

// The demo's cell, compiled in: what lattices/fodo.toml holds, checked.
const latticedef& demolattice();
// The text of lattices/fodo.toml, for a copy of the compiled-in cell.
extern const char* const demolatticetext;

// Checks a lattice and sets its species index. False with the key at fault (such as
// "elements.F.length") and what is wrong in one line. The errors in use are checked too (their
// count, finite values, |e| < 1, none on a drift); so is the generator when it is their source.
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
// A fingerprint of everything that decides the tracking (not the name, path or text): a perfect
// ring of one cell has the fingerprint it had before rings existed.
std::string latticefingerprint(const latticedef& lattice);

// Consecutive steps of one element of the sequence.
struct latticerun {
    int32_t position;  // in the sequence
    int64_t count;     // steps
    double h;          // m, each
    int32_t cell = 0;  // the cell of the turn they lie in (a frame's; a cell plan's are its own)
};

// The steps of a whole cell from the observation point for the studies: each element cut into
// elementsteps of L / n, the element the observation point falls in split there. The point must
// lie on a step boundary (checklattice says so).
std::vector<latticerun> cellplan(const latticedef& lattice);

// A frame of the demo and voxda-track: `steps` steps of the lattice's step from `distance` (m),
// each in the element containing its start + 0.001 m, found afresh from the sequence's first
// element, the cell read as a ring. Consecutive steps of one element are one run. In a ring with
// errors a step starting at distance d lies in cell floor((d - start + 0.001 m) / cell) of the
// turn (modulo cellsperturn; the frames start at the observation point); a run never spans two.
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
