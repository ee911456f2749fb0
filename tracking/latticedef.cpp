// A lattice as data: the compiled-in cell, the checks, the step plans.
#include "tracking/latticedef.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <utility>

#include "particles/species.h"
#include "tracking/counterrandom.h"
#include "util/quantities.h"

namespace {

// A step counts as lying in the element that holds its start plus this margin. checklattice
// refuses any cell that is not longer than it.
constexpr double locatetolerance = 0.001;   // m: absorbs the rounding accumulated in distance
constexpr double gridtolerance = 1e-6;      // m: how near a step boundary the observation point must lie
constexpr int64_t maxcellsteps = 10000000;  // a cell of more steps is a typing error, not a design
constexpr size_t maxsequence = 100000;      // elements in one cell

std::string metres(double v) { return shortreal(v) + " m"; }

// Where the observation point falls: the sequence position and the steps of that element before it.
struct cellpoint {
    size_t position;
    // Steps of that element that lie before the point. A value of 0 means the point is at the
    // element's entrance.
    int64_t stepsbefore;
};

// The observation point as a position in [0, cell): start, or start + cell when negative.
double startposition(const latticedef& l) {
    const double cell = latticecelllength(l);
    // Demo: a start of -2 m in a cell of 8.85 m gives 6.85 m. checklattice keeps |start| < cell,
    // so the result stays in [0, cell).
    return l.start < 0 ? l.start + cell : l.start;
}

// False when the point is off the step grid; *offgrid then holds the nearest boundaries' distance.
bool locatestart(const latticedef& l, cellpoint* point, double* offgrid) {
    const double pos = startposition(l);
    double entrance = 0;
    // Walks the sequence, adding up exits. The first element whose exit lies past the point holds
    // it, and the last element takes any point that rounding leaves at or past the cell's end.
    for (size_t s = 0; s < l.sequence.size(); ++s) {
        const latticeelement& e = l.elements[static_cast<size_t>(l.sequence[s])];
        const double exit = entrance + e.length;
        if (pos < exit || s + 1 == l.sequence.size()) {
            // The point must lie on one of the element's own n boundaries, which fall at multiples
            // of L / n rather than the nominal step. Demo: 6.85 m lies in the second O (entrance
            // 4.85 m, n = 80, h = 0.05 m); j = round(2 / 0.05) = 40, so the point is {3, 40}.
            const int64_t n = elementsteps(e, l.step);
            const double h = e.length / static_cast<double>(n);
            const double j = std::round((pos - entrance) / h);
            *offgrid = std::fabs((pos - entrance) - j * h);
            // The negated comparison also refuses a NaN. Once the point is accepted, j == n means
            // the element's exit. That is stored as the next element's entrance, with the ring
            // wrapping to position 0.
            if (!(*offgrid <= gridtolerance) || j < 0 || j > static_cast<double>(n)) return false;
            *point = static_cast<int64_t>(j) == n ? cellpoint{(s + 1) % l.sequence.size(), 0}
                                                  : cellpoint{s, static_cast<int64_t>(j)};
            return true;
        }
        entrance = exit;
    }
    // Reached only when the sequence is empty.
    return false;
}

// Names instance i of the ring for messages. With a cell of 4 elements, instance 6 is cell 1,
// element 2.
std::string instancename(const latticedef& l, size_t instance) {
    const size_t count = l.sequence.size();
    const size_t position = instance % count;
    return "cell " + std::to_string(instance / count) + ", element " + std::to_string(position) + " (" +
           l.elements[static_cast<size_t>(l.sequence[position])].name + ")";
}

// The ring's size, the generator's parameters when it is the source, and the errors in use.
bool checkerrors(const latticedef& l, std::string* key, std::string* fault) {
    // Stores the key and the message and returns false, so each check is a single return.
    auto bad = [&](const std::string& k, const std::string& f) {
        *key = k;
        *fault = f;
        return false;
    };
    // Checked first, because the instance count below multiplies by it.
    if (l.cellsperturn < 1 || l.cellsperturn > maxcellsperturn)
        return bad("cells_per_turn", "must be a whole number of cells from 1 to " +
                                         std::to_string(maxcellsperturn) + ", not " +
                                         std::to_string(l.cellsperturn));
    // Computed in doubles, so up to 1e6 cells times 1e5 elements (1e11) cannot overflow. The limit
    // applies only when some error source is set.
    const double instances = static_cast<double>(l.cellsperturn) * static_cast<double>(l.sequence.size());
    if (l.errorsfrom != errorsource::none && instances > static_cast<double>(maxinstances))
        return bad("cells_per_turn", std::to_string(l.cellsperturn) + " cells of " +
                                         std::to_string(l.sequence.size()) + " elements make more than " +
                                         std::to_string(maxinstances) + " magnet instances to give errors");
    if (l.errorsfrom == errorsource::generator) {
        const errorgenerator& g = l.generator;
        const std::pair<const char*, double> spreads[] = {{"errors.field_rms", g.fieldrms},
                                                          {"errors.dx_rms", g.dxrms},
                                                          {"errors.dy_rms", g.dyrms},
                                                          {"errors.roll_rms", g.rollrms}};
        // The form !(v >= 0) also catches NaN, and every spread must also be finite.
        for (const auto& [name, v] : spreads)
            if (!(v >= 0) || !std::isfinite(v))
                return bad(name, "must be a finite spread of 0 or more, not " + shortreal(v));
        if (!(g.truncate >= smallesttruncation))
            return bad("errors.truncate", "must be " + shortreal(smallesttruncation) +
                                              " sigmas or more, not " + shortreal(g.truncate));
        // The product bounds the largest field error that the truncated Gaussian can give, so it
        // must stay below 1 for B0 (1 + e) to keep its sign. For example, 1e-3 rms at 3 sigmas
        // bounds it by 0.003.
        if (!(g.fieldrms * g.truncate < 1))
            return bad("errors.field_rms", "times the truncation (" + shortreal(g.fieldrms) + " x " +
                                               shortreal(g.truncate) +
                                               ") must stay below 1: a field error of -1 leaves no field");
    }
    // Empty errors mean a perfect ring, or a generator whose errors are not made yet, so nothing
    // more is checked.
    if (l.errors.empty()) return true;
    // A table needs exactly one entry per instance: cells_per_turn times the sequence length, so
    // 10 cells of 4 elements need 40.
    if (l.errors.size() != static_cast<size_t>(instances))
        return bad("errors", std::to_string(l.errors.size()) + " magnet instances' errors for a ring of " +
                                 std::to_string(static_cast<int64_t>(instances)));
    for (size_t i = 0; i < l.errors.size(); ++i) {
        const magneterror& e = l.errors[i];
        // Instance i is element i mod size of cell i / size, matching errors[cell * size +
        // position].
        const latticeelement& element = l.elements[static_cast<size_t>(l.sequence[i % l.sequence.size()])];
        if (!std::isfinite(e.field) || !std::isfinite(e.dx) || !std::isfinite(e.dy) || !std::isfinite(e.roll))
            return bad("errors", instancename(l, i) + ": every error must be a finite number");
        if (!(std::fabs(e.field) < 1))
            return bad("errors", instancename(l, i) + ": the field error " + shortreal(e.field) +
                                     " must lie between -1 and 1");
        // A drift's entry must be all zeros, since it has no field to scale, offset or roll.
        if (element.kind != elementkind::magnet && (e.field != 0 || e.dx != 0 || e.dy != 0 || e.roll != 0))
            return bad("errors", instancename(l, i) + " is a drift: it has no field to be in error");
    }
    return true;
}

latticedef makedemolattice() {
    latticedef l;
    l.name = "FODO";
    l.particle = "proton";
    l.referenceenergy = 800.0;
    l.step = 0.05;
    l.aperture = 0.5;
    l.start = -2.0;
    l.method = integrator::kickdrift;
    // Each element is given as name, kind, length, field and index, matching demolatticetext.
    l.elements = {{"F", elementkind::magnet, 0.4, 0.5, 5.0},
                  {"D", elementkind::magnet, 0.45, -0.5, 5.0},
                  {"O", elementkind::drift, 4.0, 0.0, 0.0}};
    // F, O, D, O as positions in elements.
    l.sequence = {0, 2, 1, 2};
    l.source = demolatticetext;
    std::string key, fault;
    // Called to set species; the key and the fault are not used.
    checklattice(&l, &key, &fault);
    return l;
}

}  // namespace

const char* const demolatticetext =
    R"(# The demo's cell: the "FODO" cell of exponential-field magnets every program tracks by default.
# Copy this file, change the numbers and run any tool on it with --lattice FILE (the demo reads
# VOXDA_LATTICE). Quantities are numbers in m, T, 1/m and MeV, or texts with units.
name = "FODO"
particle = "proton"              # a species of the particle tables: charge and rest energy
reference_energy = "800 MeV"     # kinetic energy of the reference orbit (the steering correction)
step = "0.05 m"                  # nominal step length: an element of length L takes floor(L/step + 0.5) steps
aperture = "0.5 m"               # radius of the circular aperture checked at the observation point
start = "-2 m"                   # the observation point, from the entrance of the first element (negative: before it)
integrator = "kick-drift"        # or "drift-kick-drift", "yoshida4"
sequence = ["F", "O", "D", "O"]

[elements.F]
kind = "magnet"
length = "0.4 m"
field = "0.5 T"                  # signed B0: a defocusing magnet has the opposite sign
index = "5 /m"                   # k of B = B0 e^(k y) (cos kx, with bx = -B0 e^(k y) sin kx)

[elements.D]
kind = "magnet"
length = "0.45 m"
field = "-0.5 T"
index = "5 /m"

[elements.O]
kind = "drift"
length = "4 m"
)";

// Any value other than the two named returns "kick-drift". So the result is always one of the
// three names that parseintegrator accepts.
const char* integratorname(integrator method) {
    switch (method) {
        case integrator::driftkickdrift: return "drift-kick-drift";
        case integrator::yoshida4: return "yoshida4";
        default: return "kick-drift";
    }
}

// Needs an exact, case-sensitive match against each name in turn.
bool parseintegrator(const std::string& text, integrator* method) {
    for (integrator m : {integrator::kickdrift, integrator::driftkickdrift, integrator::yoshida4})
        if (text == integratorname(m)) {
            *method = m;
            return true;
        }
    return false;
}

const latticedef& demolattice() {
    // Built on first use and kept for the program's life; C++ makes this first initialisation
    // thread-safe.
    static const latticedef lattice = makedemolattice();
    return lattice;
}

std::string latticelabel(const latticedef& l) {
    if (!l.name.empty()) return l.name;
    // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    // "dir/ring.toml" gives "ring.toml".
    if (!l.path.empty()) return l.path.substr(l.path.find_last_of('/') + 1);
    return "the lattice";
}

double latticecelllength(const latticedef& lattice) {
    double length = 0;
    // Adds the lengths in sequence order, so an element used twice counts twice. Demo: 0.4 + 4 +
    // 0.45 + 4 = 8.85 m.
    for (int32_t s : lattice.sequence) length += lattice.elements[static_cast<size_t>(s)].length;
    return length;
}

int64_t elementsteps(const latticeelement& element, double step) {
    // Rounds to the nearest whole count, halves up: 0.4 / 0.05 gives 8 and 0.45 / 0.05 gives 9. An
    // element shorter than half a step still takes one step of its full length.
    const double n = std::floor(element.length / step + 0.5);
    return n < 1 ? 1 : static_cast<int64_t>(n);
}

double latticerestenergymev(const latticedef& lattice) {
    // Needs species to have been set by a successful checklattice; until then it is -1.
    return speciesrestenergy[lattice.species] / joulespermev;
}

double latticecharge(const latticedef& lattice) { return speciescharge[lattice.species]; }

// The checks run in a fixed order and each returns at its first fault. species is written only
// after all of them pass, so a refused lattice keeps its earlier species.
bool checklattice(latticedef* lattice, std::string* key, std::string* fault) {
    latticedef& l = *lattice;
    auto bad = [&](const std::string& k, const std::string& f) {
        *key = k;
        *fault = f;
        return false;
    };
    // A negative index means the name is not in the species tables.
    const int species = speciesbyname(l.particle.c_str(), 0);
    if (species < 0)
        return bad("particle", "unknown particle '" + l.particle + "' (such as proton, e-, mu+)");
    if (speciescharge[species] == 0)
        return bad("particle", "'" + l.particle + "' has no charge: the magnets would not steer it");
    if (!(speciesrestenergy[species] > 0))
        return bad("particle", "'" + l.particle + "' has no rest mass: its kinetic energy gives no momentum");
    if (!(l.referenceenergy > 0) || !std::isfinite(l.referenceenergy))
        return bad("reference_energy",
                   "must be a finite kinetic energy above 0, not " + shortreal(l.referenceenergy) + " MeV");
    if (!(l.step > 0) || !std::isfinite(l.step))
        return bad("step", "must be a finite length above 0, not " + metres(l.step));
    if (!(l.aperture > 0) || !std::isfinite(l.aperture))
        return bad("aperture", "must be a finite radius above 0, not " + metres(l.aperture));
    if (l.sequence.empty()) return bad("sequence", "is empty: a cell needs at least one element");
    if (l.sequence.size() > maxsequence)
        return bad("sequence", "has " + std::to_string(l.sequence.size()) + " elements, more than " +
                                   std::to_string(maxsequence));
    // Every defined element is checked, whether or not the sequence uses it. Field and index are
    // checked only for magnets.
    for (const latticeelement& e : l.elements) {
        const std::string k = "elements." + e.name;
        if (!(e.length > 0) || !std::isfinite(e.length))
            return bad(k + ".length", "must be a finite length above 0, not " + metres(e.length));
        if (e.kind == elementkind::magnet && !std::isfinite(e.field))
            return bad(k + ".field", "must be a finite field, not " + shortreal(e.field) + " T");
        if (e.kind == elementkind::magnet && !std::isfinite(e.index))
            return bad(k + ".index", "must be a finite field index, not " + shortreal(e.index) + " /m");
    }
    // Steps are added up in a double, so a tiny step against long elements cannot overflow before
    // the limit check.
    double steps = 0;
    for (size_t s = 0; s < l.sequence.size(); ++s) {
        const int32_t p = l.sequence[s];
        if (p < 0 || static_cast<size_t>(p) >= l.elements.size())
            return bad("sequence", "entry " + std::to_string(s + 1) + " names no element");
        // Uses the same rounding as elementsteps, but without its minimum of one step.
        steps += std::floor(l.elements[static_cast<size_t>(p)].length / l.step + 0.5);
    }
    const double cell = latticecelllength(l);
    // The cell must be longer than locatetolerance (1 mm), the margin that locateframe adds when
    // it finds a step's element.
    if (!(cell > locatetolerance))
        return bad("sequence", "makes a cell of " + metres(cell) + ": a cell is longer than 1 mm");
    // Both the sum over elements and the whole-cell rounding used by framecellsteps must stay
    // within maxcellsteps. The negated forms refuse NaN as well.
    if (!(steps <= static_cast<double>(maxcellsteps)) || !(cell / l.step + 0.5 <= maxcellsteps))
        return bad("step", metres(l.step) + " cuts the cell of " + metres(cell) + " into more than " +
                               std::to_string(maxcellsteps) + " steps");
    // Kick lengths: the step (the demo's frames) and every magnet's L / n, each twice for Yoshida.
    std::vector<double> lengths;
    // Lengths are compared by exact equality, so two that differ only by rounding count as two.
    // Demo: the step, 0.4 / 8 and 0.45 / 9 all give 0.05 m, which is one length.
    for (int32_t p : l.sequence) {
        const latticeelement& e = l.elements[static_cast<size_t>(p)];
        if (e.kind != elementkind::magnet) continue;
        for (double h : {l.step, e.length / static_cast<double>(elementsteps(e, l.step))})
            if (std::find(lengths.begin(), lengths.end(), h) == lengths.end()) lengths.push_back(h);
    }
    // Yoshida's substeps use two weights (w1 h and w0 h), so each length counts twice.
    const size_t kicks = lengths.size() * (l.method == integrator::yoshida4 ? 2 : 1);
    if (kicks > maxkicklengths)
        return bad("elements",
                   "the magnets take " + std::to_string(kicks) +
                       " different kick lengths (the step, each magnet's L/n, twice for yoshida4), "
                       "more than " +
                       std::to_string(maxkicklengths));
    // |start| < cell keeps startposition inside [0, cell); the demo's -2 m lies within 8.85 m.
    if (!std::isfinite(l.start) || !(std::fabs(l.start) < cell))
        return bad("start", "must lie within one cell length (" + metres(cell) +
                                ") of the first element, not " + metres(l.start));
    // The key and the message from the error checks are passed on unchanged.
    if (std::string k, f; !checkerrors(l, &k, &f)) return bad(k, f);
    cellpoint point;
    double offgrid = 0;
    // Runs last, because locatestart needs a valid sequence, positive lengths and a start within
    // one cell.
    if (!locatestart(l, &point, &offgrid))
        return bad("start", metres(l.start) + " is not on a step boundary (" + metres(offgrid) +
                                " from the nearest): an element of length L takes floor(L/step + 0.5) steps "
                                "of L/n");
    l.species = species;
    return true;
}

// Elements enter by kind and numbers, not by name, so renaming an element or the lattice leaves
// the fingerprint unchanged.
std::string latticefingerprint(const latticedef& l) {
    std::string text = l.particle + " " + shortreal(l.referenceenergy) + " " + shortreal(l.step) + " " +
                       shortreal(l.aperture) + " " + shortreal(l.start) + " " + integratorname(l.method);
    for (int32_t s : l.sequence) {
        const latticeelement& e = l.elements[static_cast<size_t>(s)];
        text += e.kind == elementkind::magnet
                    ? " magnet:" + shortreal(e.length) + ":" + shortreal(e.field) + ":" + shortreal(e.index)
                    : " drift:" + shortreal(e.length);
    }
    // 64-bit FNV-1a: a fingerprint, not a security measure. A ring's turn and errors continue the
    // same hash, so that a lattice without them keeps its fingerprint.
    uint64_t h = 14695981039346656037ull;
    auto hash = [&h](const std::string& bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    hash(text);
    // Hashed only when the count is not 1, so a one-cell turn adds no bytes.
    if (l.cellsperturn != 1) hash(" turn:" + std::to_string(l.cellsperturn));
    for (size_t i = 0; i < l.errors.size(); ++i) {
        const magneterror& e = l.errors[i];
        // Only nonzero instances are hashed, each tagged with its index, so an all-zero table
        // hashes the same as a perfect ring.
        if (e.field != 0 || e.dx != 0 || e.dy != 0 || e.roll != 0)
            hash(" " + std::to_string(i) + ":" + shortreal(e.field) + ":" + shortreal(e.dx) + ":" +
                 shortreal(e.dy) + ":" + shortreal(e.roll));
    }
    // 16 hex digits plus the terminator fit easily in 24 bytes.
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
    return hex;
}

std::vector<latticerun> cellplan(const latticedef& l) {
    std::vector<latticerun> runs;
    cellpoint point{0, 0};
    double offgrid;
    // Returns no runs when the start is off the step grid, which checklattice refuses.
    if (!locatestart(l, &point, &offgrid)) return runs;
    const size_t count = l.sequence.size();
    // Empty runs are skipped. A point at an element's entrance has stepsbefore 0, so the closing
    // partial run disappears. Each run's h is that element's L / n, not the nominal step.
    auto add = [&](size_t s, int64_t steps) {
        const latticeelement& e = l.elements[static_cast<size_t>(l.sequence[s])];
        if (steps > 0)
            runs.push_back(
                {static_cast<int32_t>(s), steps, e.length / static_cast<double>(elementsteps(e, l.step))});
    };
    const latticeelement& first = l.elements[static_cast<size_t>(l.sequence[point.position])];
    // Demo: the point {3, 40} gives runs O 40, F 8, O 80, D 9 and a closing O 40, which is 177
    // steps in all.
    add(point.position, elementsteps(first, l.step) - point.stepsbefore);
    for (size_t k = 1; k < count; ++k) {
        const size_t s = (point.position + k) % count;
        add(s, elementsteps(l.elements[static_cast<size_t>(l.sequence[s])], l.step));
    }
    add(point.position, point.stepsbefore);
    return runs;
}

int64_t framecellsteps(const latticedef& lattice) {
    // Rounds the whole cell once, so the result can differ from the sum of elementsteps over the
    // sequence. For the demo both give 177.
    return static_cast<int64_t>(std::floor(latticecelllength(lattice) / lattice.step + 0.5));
}

// The cursor, the current element and pos carry over from step to step within the frame.
frameplan locateframe(const latticedef& l, double distance, int64_t steps) {
    frameplan plan;
    locateframe(l, distance, steps, &plan);
    return plan;
}

namespace {

// The cell of the turn a frame's step starting at `distance` lies in.
int32_t turncell(const latticedef& l, double distance, double cell) {
    // Without errors every step is in cell 0, so runs merge across cell boundaries.
    if (l.errors.empty()) return 0;
    // Demo example: with start -2 m and a cell of 8.85 m, a step starting at 6.85 m gives
    // floor(8.851 / 8.85) = 1, the second cell.
    const double n = std::floor((distance - l.start + locatetolerance) / cell);
    // A floored modulo: n = -1 with 4 cells per turn gives -1 - (-1) * 4 = 3, never a negative
    // cell.
    const double c = n - std::floor(n / l.cellsperturn) * l.cellsperturn;  // exact for |n| < 2^53
    return c >= 0 && c < l.cellsperturn ? static_cast<int32_t>(c) : 0;
}

}  // namespace

void locateframe(const latticedef& l, double distance, int64_t steps, frameplan* out) {
    frameplan& plan = *out;
    plan.runs.clear();
    plan.steps = 0;
    const double cell = latticecelllength(l);
    // Adding one cell first maps any distance from -cell upward into [0, cell).
    double pos = std::fmod(distance + cell, cell);
    // cursor is the next element to subtract; current is the element the step's start lies in.
    size_t cursor = 0, current = 0;
    for (int64_t s = 0; s < steps; ++s) {
        // Subtracts element lengths until pos is at most -0.001 m, at which point the step's start
        // plus 0.001 m lies in current. Demo from -2 m: 6.85 minus 0.4, 4, 0.45 and 4 ends at -2,
        // in the second O.
        while (pos > -locatetolerance) {
            pos -= l.elements[static_cast<size_t>(l.sequence[cursor])].length;
            current = cursor;
            if (++cursor == l.sequence.size()) cursor = 0;
        }
        // Worked out from this step's own start distance.
        const int32_t c = turncell(l, distance, cell);
        // Merges only when both the element and the turn cell match, so a run never spans two
        // cells. Frame runs all use the nominal step as h.
        if (!plan.runs.empty() && plan.runs.back().position == static_cast<int32_t>(current) &&
            plan.runs.back().cell == c)
            ++plan.runs.back().count;
        else
            plan.runs.push_back({static_cast<int32_t>(current), 1, l.step, c});
        ++plan.steps;
        // distance and pos both advance by repeated addition, so enddistance carries the same
        // rounding that the next frame starts from.
        distance = distance + l.step;
        pos = pos + l.step;
    }
    plan.enddistance = distance;
}
