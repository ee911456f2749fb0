// Linear optics of the cell: closed orbit, one-cell transfer matrix, eigentunes.
#include "studies/optics.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "tracking/engineowner.h"
#include "tracking/latticedef.h"
#include "tracking/magneterrors.h"
#include "tracking/tangent.h"
#include "util/quantities.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double residuallimit = 1e-12;  // m or rad: a closed orbit returns to itself this closely
constexpr int newtoniterations = 40;
constexpr double equaltunes = 1e-12;   // (t1 - t2)^2 this far below 0 is rounding of equal tunes
constexpr int continuationdepth = 24;  // energy intervals halved at most this often
constexpr double maxlogstep = 0.02;    // ln of the momentum ratio of one continuation step

double get(const particle& p, int k) {
    switch (k) {
        case 0: return p.x;
        case 1: return p.xp;
        case 2: return p.y;
        default: return p.yp;
    }
}

void set(particle* p, int k, double v) {
    switch (k) {
        case 0: p->x = v; break;
        case 1: p->xp = v; break;
        case 2: p->y = v; break;
        default: p->yp = v; break;
    }
}

// Solves a x = b by elimination with partial pivoting; false when singular.
bool solve4(double a[4][4], double b[4], double x[4]) {
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (!(std::fabs(a[pivot][c]) > 0)) return false;
        if (pivot != c) {
            for (int k = 0; k < 4; ++k) std::swap(a[c][k], a[pivot][k]);
            std::swap(b[c], b[pivot]);
        }
        for (int r = c + 1; r < 4; ++r) {
            double f = a[r][c] / a[c][c];
            for (int k = c; k < 4; ++k) a[r][k] = a[r][k] - f * a[c][k];
            b[r] = b[r] - f * b[c];
        }
    }
    for (int r = 3; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < 4; ++k) s = s - a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return true;
}

// Every particle of the array one period on, in one call.
void cellsof(particle* p, size_t n, const engineoptions& engine, const latticedef& lattice) {
    cellrun run;
    run.cells = periodcells(lattice);
    engineloan e = borrowengine(engine, lattice);
    trackcells(*e, p, nullptr, n, run);
}

}  // namespace

int64_t periodcells(const latticedef& lattice) { return lattice.errors.empty() ? 1 : lattice.cellsperturn; }

particle onecell(const particle& p, const engineoptions& engine, const latticedef& lattice) {
    particle q = p;
    cellsof(&q, 1, engine, lattice);
    return q;
}

void cellderivatives(const particle& p, const engineoptions& engine, double matrix[4][4], double momentum[4],
                     const latticedef& lattice) {
    engineloan e = borrowengine(engine, lattice);
    celljacobian(*e, p, matrix, momentum, periodcells(lattice));
}

void cellmatrix(const particle& p, const engineoptions& engine, double matrix[4][4],
                const latticedef& lattice) {
    double momentum[4];
    cellderivatives(p, engine, matrix, momentum, lattice);
}

double determinant4(const double m[4][4]) {
    double a[4][4];
    std::memcpy(a, m, sizeof a);
    double det = 1;
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (a[pivot][c] == 0) return 0;
        if (pivot != c) {
            for (int k = 0; k < 4; ++k) std::swap(a[c][k], a[pivot][k]);
            det = -det;
        }
        det = det * a[c][c];
        for (int r = c + 1; r < 4; ++r) {
            double f = a[r][c] / a[c][c];
            for (int k = c; k < 4; ++k) a[r][k] = a[r][k] - f * a[c][k];
        }
    }
    return det;
}

// Newton: z <- z - (J - I)^-1 (M(z) - z), J the one-cell matrix at z. Once the orbit closes
// within the limit, further steps are kept while they still shrink the residual, so the orbit
// ends as close as rounding allows.
bool closedorbit(double energy, const particle& guess, const engineoptions& engine, particle* orbit,
                 const latticedef& lattice) {
    const double r2 = aperturesquared(lattice);
    particle z = guess;
    z.energy = energy;
    bool closed = false;
    double best = 0;
    for (int iteration = 0; iteration < newtoniterations; ++iteration) {
        if (!(z.x * z.x + z.y * z.y <= r2)) break;
        particle m = onecell(z, engine, lattice);
        double f[4], worst = 0;
        for (int k = 0; k < 4; ++k) {
            f[k] = get(m, k) - get(z, k);
            worst = std::fmax(worst, std::fabs(f[k]));
        }
        if (!std::isfinite(worst)) break;
        if (closed && !(worst < best)) break;
        if (worst <= residuallimit) {
            closed = true;
            best = worst;
            *orbit = z;
            if (worst == 0) break;
        }
        double j[4][4], step[4];
        cellmatrix(z, engine, j, lattice);
        for (int k = 0; k < 4; ++k) j[k][k] = j[k][k] - 1;
        if (!solve4(j, f, step)) break;
        for (int k = 0; k < 4; ++k) set(&z, k, get(z, k) - step[k]);
    }
    return closed;
}

namespace {

// ln(p(b) / p(a)) for kinetic energies a and b (MeV) of a particle of rest energy mc2 (MeV): the
// orbit moves by about this over k in the exponential field, so it measures how far one
// continuation step reaches.
double logmomentumratio(double a, double b, double mc2) {
    return 0.5 * std::log((b * (b + 2 * mc2)) / (a * (a + 2 * mc2)));
}

// From a known orbit at energy `from` to energy `to` in steps that move the orbit by a few
// millimetres at most, halving a step where Newton fails; a long jump could land on another
// fixed point of the map.
bool continueorbit(const particle& known, double from, double to, const engineoptions& engine, int depth,
                   particle* orbit, const latticedef& lattice) {
    bool near = std::fabs(logmomentumratio(from, to, latticerestenergymev(lattice))) <= maxlogstep;
    if (near && closedorbit(to, known, engine, orbit, lattice)) return true;
    if (depth >= continuationdepth) return false;
    double middle = from + (to - from) / 2;
    particle halfway;
    if (!continueorbit(known, from, middle, engine, depth + 1, &halfway, lattice)) return false;
    return continueorbit(halfway, middle, to, engine, depth + 1, orbit, lattice);
}

particle axisat(double energy) {
    particle p{};
    p.energy = energy;
    return p;
}

// A tune of N periods from the tune of one, folded into [0, 0.5] as the eigentunes are.
double tuneofperiods(double tune, int64_t periods) {
    const double turn = tune * static_cast<double>(periods);
    const double fraction = turn - std::floor(turn);
    return fraction > 0.5 ? 1 - fraction : fraction;
}

// A ring's closed orbit cell by cell from the orbit at cell 0, its tunes per turn and its largest
// distortion from the perfect ring's orbit (found afresh: its own continuation from the axis).
void ringoptics(const engineoptions& engine, const latticedef& lattice, opticsrow* row) {
    const int64_t cells = lattice.cellsperturn;
    particle perfect = row->orbit;
    if (!lattice.errors.empty() &&
        !closedorbitfromreference(row->energy, engine, &perfect, perfectring(lattice)))
        perfect = row->orbit;  // without a perfect orbit, the distortion is measured from cell 0's
    engineloan e = borrowengine(engine, lattice);
    particle z = row->orbit;
    for (int64_t c = 0; c < cells; ++c) {
        row->cellorbits.push_back(z);
        const double dx = std::fabs(z.x - perfect.x), dy = std::fabs(z.y - perfect.y);
        if (dx > row->codx) {
            row->codx = dx;
            row->codxcell = c;
        }
        if (dy > row->cody) {
            row->cody = dy;
            row->codycell = c;
        }
        cellrun run;
        run.cells = 1;
        run.firstcell = c;
        trackcells(*e, &z, nullptr, 1, run);
    }
    if (!row->stable) return;
    const int64_t periods = cells / periodcells(lattice);
    const double a = tuneofperiods(row->tune1, periods), b = tuneofperiods(row->tune2, periods);
    row->turntune1 = std::fmin(a, b);
    row->turntune2 = std::fmax(a, b);
}

}  // namespace

bool closedorbitfromreference(double energy, const engineoptions& engine, particle* orbit,
                              const latticedef& lattice) {
    const double reference = lattice.referenceenergy;
    particle start;
    if (!closedorbit(reference, axisat(reference), engine, &start, lattice)) return false;
    return continueorbit(start, reference, energy, engine, 0, orbit, lattice);
}

void opticsat(opticsrow* row, const engineoptions& engine, const latticedef& lattice) {
    cellderivatives(row->orbit, engine, row->matrix, row->momentum, lattice);
    // A fixed point whose neighbours leave the aperture or overflow is no usable orbit.
    for (const auto& line : row->matrix)
        for (double v : line) row->found = row->found && std::isfinite(v);
    if (!row->found) return;
    row->det = determinant4(row->matrix);
    // The eigenvalues come in pairs l, 1/l; t = l + 1/l solves t^2 - c1 t + c2 - 2 = 0 with c1 the
    // trace and c2 the sum of the principal 2x2 minors.
    const double(*m)[4] = row->matrix;
    double c1 = m[0][0] + m[1][1] + m[2][2] + m[3][3], c2 = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) c2 = c2 + (m[a][a] * m[b][b] - m[a][b] * m[b][a]);
    // disc = (t1 - t2)^2: equal tunes (a FODO with equal magnets) give 0, which rounding may take
    // a little below; a coupled complex quadruplet lies far below.
    double disc = c1 * c1 - 4 * (c2 - 2);
    if (disc >= -equaltunes) {
        double root = std::sqrt(std::fmax(disc, 0.0));
        double t1 = (c1 + root) / 2, t2 = (c1 - root) / 2;
        if (std::fabs(t1) < 2 && std::fabs(t2) < 2) {
            row->stable = true;
            double q1 = std::acos(t1 / 2) / (2 * pi), q2 = std::acos(t2 / 2) / (2 * pi);
            row->tune1 = std::fmin(q1, q2);
            row->tune2 = std::fmax(q1, q2);
        }
    }
    std::string why;
    row->haveform = row->stable && computenormalform(row->matrix, &row->form, &why);
    row->havedispersion = periodicdispersion(row->matrix, row->momentum, row->dispersion);
}

std::vector<opticsrow> opticsscan(const std::vector<double>& energies, const engineoptions& engine,
                                  const std::atomic<bool>* stop, const latticedef& lattice,
                                  std::atomic<int64_t>* done) {
    std::vector<opticsrow> rows;
    bool haveknown = false;
    particle known{};
    for (double energy : energies) {
        if (stop && stop->load()) break;
        opticsrow row;
        row.energy = energy;
        if (haveknown) row.found = continueorbit(known, known.energy, energy, engine, 0, &row.orbit, lattice);
        if (!row.found) row.found = closedorbitfromreference(energy, engine, &row.orbit, lattice);
        if (row.found) opticsat(&row, engine, lattice);
        if (row.found) {
            haveknown = true;
            known = row.orbit;
            if (lattice.cellsperturn > 1) ringoptics(engine, lattice, &row);
        }
        rows.push_back(row);
        if (done) done->fetch_add(1, std::memory_order_relaxed);
    }
    return rows;
}

std::vector<double> energyrange(double from, double to, int64_t count) {
    std::vector<double> energies;
    // The last energy is TO itself: from + (to - from) rounds to 0 when FROM dwarfs TO.
    for (int64_t i = 0; i < count; ++i)
        energies.push_back(i == 0           ? from
                           : i == count - 1 ? to
                                            : from + (to - from) * static_cast<double>(i) /
                                                         static_cast<double>(count - 1));
    return energies;
}

std::vector<double> opticsenergies(const opticsrequest& r) {
    return r.energiesgiven ? r.energies : std::vector<double>{r.lattice.referenceenergy};
}

std::string checkopticsrequest(const opticsrequest& r, const char* dashes) {
    const std::string d = dashes;
    if (static_cast<int64_t>(r.energies.size()) > maxenergies)
        return d + "energy needs at most " + std::to_string(maxenergies) + " energies";
    for (double e : r.energies)
        if (!validenergy(e)) return badvalue(d + "energy", valuekind::energy, realtext(e));
    if (r.engine.threads > maxthreads)
        return badvalue(d + "threads", valuekind::threads, std::to_string(r.engine.threads));
    return "";
}

std::string opticscsv(const std::vector<opticsrow>& rows, bool ring) {
    std::string out =
        "energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable,dispx_m,dispxp_rad,dispy_m,dispyp_rad";
    for (const char* mode : {"1", "2"})
        for (const char* column : {"beta%sx_m", "alpha%sx", "beta%sy_m", "alpha%sy"}) {
            char name[16];
            std::snprintf(name, sizeof name, column, mode);
            out += std::string(",") + name;
        }
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) out += ",w" + std::to_string(r) + std::to_string(c);
    out += ring ? ",turn_tune1,turn_tune2,cod_x_max_m,cod_x_cell,cod_y_max_m,cod_y_cell\n" : "\n";
    auto fields = [&out](bool have, std::initializer_list<double> values) {
        for (double v : values) out += have ? "," + realtext(v) : std::string(",");
    };
    for (const opticsrow& r : rows) {
        out += realtext(r.energy);
        if (!r.found) {
            out += ",,,,,,,,0" + std::string(4 + 8 + 16 + (ring ? 6 : 0), ',') + "\n";
            continue;
        }
        out += "," + realtext(r.orbit.x) + "," + realtext(r.orbit.xp) + "," + realtext(r.orbit.y) + "," +
               realtext(r.orbit.yp);
        out += r.stable ? "," + realtext(r.tune1) + "," + realtext(r.tune2) : std::string(",,");
        out += "," + realtext(r.det) + (r.stable ? ",1" : ",0");
        const double* d = r.dispersion;
        fields(r.havedispersion, {d[0], d[1], d[2], d[3]});
        const normalform& f = r.form;
        for (int k = 0; k < 2; ++k) fields(r.haveform, {f.betax[k], f.alphax[k], f.betay[k], f.alphay[k]});
        for (const auto& line : f.w) fields(r.haveform, {line[0], line[1], line[2], line[3]});
        if (ring) {
            out += r.stable ? "," + realtext(r.turntune1) + "," + realtext(r.turntune2) : std::string(",,");
            out += "," + realtext(r.codx) + "," + std::to_string(r.codxcell) + "," + realtext(r.cody) + "," +
                   std::to_string(r.codycell);
        }
        out += "\n";
    }
    return out;
}

std::string ringorbitcsv(const std::vector<opticsrow>& rows) {
    std::string out = "energy_mev,cell,x_m,xp_rad,y_m,yp_rad\n";
    for (const opticsrow& r : rows)
        for (size_t c = 0; c < r.cellorbits.size(); ++c) {
            const particle& z = r.cellorbits[c];
            out += realtext(r.energy) + "," + std::to_string(c) + "," + realtext(z.x) + "," + realtext(z.xp) +
                   "," + realtext(z.y) + "," + realtext(z.yp) + "\n";
        }
    return out;
}
