// Dynamic-aperture scan: initial conditions, whole-cell tracking, bisection at the edge, summaries.
#include "studies/dascan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "studies/optics.h"
#include "tracking/cellsclock.h"
#include "tracking/engineowner.h"
#include "tracking/kernelplan.h"
#include "tracking/particlefile.h"
#include "tracking/threadpool.h"
#include "util/memoryplan.h"
#include "util/quantities.h"

namespace {

constexpr double degree = 0.017453292519943295;  // rad

// Survived at least `cells` cells: inside after the check that follows them.
bool survivedcells(int64_t lost, int64_t cells) { return lost == survived || lost > cells; }

// An empty field for a bound that does not exist.
std::string bound(double v) { return std::isnan(v) ? std::string() : realtext(v); }

// The rows of each angle, sorted by amplitude then row index; angles in increasing order. Rows
// without a finite amplitude and angle (a not-a-number read from a file) belong to no angle.
std::map<double, std::vector<size_t>> rowsbyangle(const datable& table) {
    // Rows are grouped by exact equality of their angle keys, so only rows built with the same
    // angle value share a group.
    std::map<double, std::vector<size_t>> groups;
    for (size_t i = 0; i < table.size(); ++i)
        if (std::isfinite(table.angle[i]) && std::isfinite(table.amplitude[i]))
            groups[table.angle[i]].push_back(i);
    // Rows were pushed in increasing index, so the stable sort keeps equal amplitudes in row
    // order.
    for (auto& [angle, rows] : groups)
        std::stable_sort(rows.begin(), rows.end(),
                         [&](size_t a, size_t b) { return table.amplitude[a] < table.amplitude[b]; });
    return groups;
}

// Edge of one angle's rows; *survivor is the last surviving row below the first lost one, or -1.
daedge edgeof(const datable& table, double angle, const std::vector<size_t>& rows, int64_t cells,
              long* survivor) {
    // lower starts at 0 and upper at not-a-number. An angle whose first row is lost keeps lower 0
    // with no survivor. An angle that lost nothing keeps upper not-a-number.
    daedge e{angle, 0.0, std::numeric_limits<double>::quiet_NaN()};
    *survivor = -1;
    // Walks the rows in increasing amplitude and stops at the first loss, so a survivor above it
    // does not raise the edge. For example, amplitudes 1, 2, 3 with only 2 lost give lower 1 and
    // upper 2.
    for (size_t r : rows) {
        if (!survivedcells(table.lost[r], cells)) {
            e.upper = table.amplitude[r];
            break;
        }
        e.lower = table.amplitude[r];
        *survivor = static_cast<long>(r);
    }
    return e;
}

}  // namespace

// An angle whose rows are finished needs one round per halving of its edge's interval down to
// the bisection distance (a row pending alone is this batch's bisection row: counted as lost, it
// halves the interval); an angle with rows still to track, one per halving of its amplitude step.
std::vector<int64_t> laterrounds(const datable& table, const dasettings& settings) {
    std::vector<int64_t> needs;  // rounds per angle
    for (const auto& [angle, rows] : rowsbyangle(table)) {
        // Counts the angle's pending rows, to tell a batch still to track from a finished one with
        // at most its one bisection row.
        size_t waiting = 0;
        for (size_t r : rows) waiting += table.lost[r] == pending;
        double interval = std::numeric_limits<double>::infinity();
        if (waiting > 1) {
            // The angle's finest amplitude step stands in for the interval its edge will be
            // bracketed by once its rows are tracked.
            for (size_t i = 1; i < rows.size(); ++i) {
                const double step = table.amplitude[rows[i]] - table.amplitude[rows[i - 1]];
                if (step > 0) interval = std::min(interval, step);
            }
        } else {
            long survivor = -1;
            const daedge e = edgeof(table, angle, rows, settings.run.cells, &survivor);
            // Only a bracket with both a survivor and a lost row can be bisected. runscan skips
            // the other angles in the same way.
            if (survivor >= 0 && !std::isnan(e.upper)) interval = e.upper - e.lower;
        }
        // Angles with no bracket need no rounds.
        if (!std::isfinite(interval)) continue;
        int64_t rounds = 0;
        // For example, an interval of 0.8 with refine 0.1 counts rounds at 0.8, 0.4, 0.2 and 0.1,
        // which is 4 rounds; this matches runscan, which bisects while the interval is at least
        // refine. maxbisections caps the count.
        for (; interval >= settings.refine && rounds < maxbisections; interval /= 2) ++rounds;
        needs.push_back(rounds);
    }
    std::vector<int64_t> angles;
    // Turns rounds per angle into angles per round. For example, needs {3, 1} give {2, 1, 1}.
    for (int64_t round = 1;; ++round) {
        int64_t count = 0;
        for (int64_t r : needs) count += r >= round;
        if (count == 0) return angles;
        angles.push_back(count);
    }
}

// The divisor behind every "_edges" column, so those columns give bounds in units of this width.
double beamedge() { return std::sqrt(beambeta * beamemittance); }

// Every new row starts pending, and all four columns grow together, so one index names the same
// row in each.
void datable::add(const particle& p, double a, double theta) {
    initial.push_back(p);
    amplitude.push_back(a);
    angle.push_back(theta);
    lost.push_back(pending);
}

void datable::reserve(size_t rows) {
    initial.reserve(rows);
    amplitude.reserve(rows);
    angle.reserve(rows);
    lost.reserve(rows);
}

// Amplitude and angle are measured from the centre. atan2 divided by degree gives an angle from
// -180 to 180 degrees.
void datable::addabout(const particle& p, const particle& centre) {
    double dx = p.x - centre.x, dy = p.y - centre.y;
    add(p, std::hypot(dx, dy), std::atan2(dy, dx) / degree);
}

scanrange gridaxis(const char* text, bool (*bound)(const std::string&, double*)) {
    scanrange r;
    parsescanrange(text, bound, &r);
    return r;
}

// Returns the first fault found as one line, or empty when the request passes. The order decides
// which fault is reported when several apply. dashes prefixes every option name in the messages.
std::string checkdarequest(const darequest& r, const char* dashes) {
    const std::string d = dashes;
    auto gridaxisok = [](const scanrange& axis, bool (*valid)(double)) {
        return validscanrange(axis) && valid(axis.from) && valid(axis.to);
    };
    if (r.particlesgiven && r.gridgiven)
        return d + "particles and a grid (" + d + "amplitude, " + d + "angles) exclude each other";
    // Grid axes are checked only when there is no particle file.
    if (!r.particlesgiven) {
        if (!gridaxisok(r.amplitudes, validlength))
            return d + "amplitude needs lengths MIN <= MAX and a COUNT from 1 to " +
                   std::to_string(maxrangecount);
        if (!gridaxisok(r.angles, validangle))
            return d + "angles needs angles FROM <= TO from -360 to 360 degrees and a COUNT from 1 to " +
                   std::to_string(maxrangecount);
    }
    if (r.sigmas && !r.particlesgiven && r.settings.refine != 0)
        return d + "refine bisects along the angles of a grid in metres, not of one in sigmas";
    if (r.sigmas && !r.particlesgiven && !r.aboutorbit)
        return d + "amplitude in sigmas is measured from the closed orbit; it excludes " + d + "about axis";
    // Each given emittance must lie in (0, 1]. A not-a-number fails the test.
    for (double e : r.emittance)
        if (!(e > 0 && e <= 1))
            return d + "emittance needs one or two emittances above 0 and at most 1 m rad, such as 1.5e-4";
    if (r.energygiven && !validenergy(r.energy))
        return badvalue(d + "energy", valuekind::energy, realtext(r.energy));
    if (std::string fault = checkcellrun(r.settings.run, dashes); !fault.empty()) return fault;
    if (r.settings.engine.threads > maxthreads)
        return badvalue(d + "threads", valuekind::threads, std::to_string(r.settings.engine.threads));
    const double refine = r.settings.refine;
    // A refine of 0 means no bisection; any other value must be a positive valid length.
    if (refine != 0 && !(validlength(refine) && refine > 0))
        return badvalue(d + "refine", valuekind::refine, realtext(refine));
    return "";
}

uint64_t dascanmemory(uint64_t rows, uint64_t angles, const dasettings& settings, uint64_t textbytes) {
    // Each bisection round adds at most one row per angle, for at most maxbisections rounds.
    const uint64_t bisection = settings.refine > 0 ? saturatedproduct(angles, maxbisections) : 0;
    // Saturates instead of wrapping, so a huge request reports UINT64_MAX bytes rather than a
    // small number.
    const uint64_t all = rows + bisection < rows ? UINT64_MAX : rows + bisection;
    const uint64_t perrow = saturatedproduct(all, dabytesperrow);
    const uint64_t total = perrow + dafixedbytes + textbytes;
    // The same overflow guard for the fixed and text bytes.
    return total < perrow ? UINT64_MAX : total;
}

std::string checkdamemory(uint64_t rows, uint64_t angles, const dasettings& settings, uint64_t textbytes,
                          uint64_t limit, const std::string& where) {
    const uint64_t need = dascanmemory(rows, angles, settings, textbytes);
    if (need <= limit) return "";
    std::string needtext, limittext;
    memorytexts(need, limit, &needtext, &limittext);
    return "a scan of " + std::to_string(rows) + " particles needs about " + needtext + ", more than the " +
           limittext + " " + where + " gives it; scan fewer particles";
}

// One thread: the orbit is found a particle (or a matrix's eight) at a time.
double daenergy(const darequest& request) {
    return request.energygiven ? request.energy : request.settings.lattice.referenceenergy;
}

// Without aboutorbit the centre is the axis at the scan energy, and the call succeeds at once.
// With it, the closed orbit is searched on one thread, as the comment above says.
bool dacentre(const darequest& request, particle* centre) {
    const double energy = daenergy(request);
    *centre = particle{0, 0, 0, 0, energy};
    engineoptions serial = request.settings.engine;
    serial.threads = 1;
    return !request.aboutorbit || closedorbitfromreference(energy, serial, centre, request.settings.lattice);
}

// The option form ("about axis" behind the dashes) is used when dashes is not empty, and the
// key="value" form when it is.
std::string noorbitmessage(const darequest& request, const char* dashes) {
    return "no closed orbit inside the aperture at " + shortreal(daenergy(request)) + " MeV; use " +
           (*dashes ? std::string(dashes) + "about axis" : "about=\"axis\"");
}

// Keeps the centre's slopes and energy and moves only x and y, with the angle in degrees.
particle gridpoint(const particle& centre, double amplitude, double angle) {
    particle p = centre;
    p.x = centre.x + amplitude * std::cos(angle * degree);
    p.y = centre.y + amplitude * std::sin(angle * degree);
    return p;
}

// Rows come out angle by angle, amplitudes inner, so row j*amplitudes.count + i holds angle j and
// amplitude i. A set stop flag returns the rows made so far.
datable polargrid(const scanrange& amplitudes, const scanrange& angles, const particle& centre,
                  const std::atomic<bool>* stop) {
    datable table;
    table.reserve(static_cast<size_t>(angles.count) * static_cast<size_t>(amplitudes.count));
    for (int64_t j = 0; j < angles.count; ++j) {
        double theta = angles.at(j);
        for (int64_t i = 0; i < amplitudes.count; ++i) {
            if (stop && stop->load(std::memory_order_relaxed)) return table;
            double a = amplitudes.at(i);
            table.add(gridpoint(centre, a, theta), a, theta);
        }
    }
    return table;
}

bool readparticlefile(const std::string& bytes, double defaultenergy, const particle& centre, datable* table,
                      std::string* error) {
    std::vector<particle> particles;
    // A beam file and a CSV are told apart by their bytes. The default energy applies only to the
    // CSV.
    if (!(isbeamfile(bytes) ? readbeamfile(bytes, &particles, error)
                            : readparticlecsv(bytes, defaultenergy, &particles, error)))
        return false;
    if (particles.empty()) {
        *error = "no particles: the file holds none";
        return false;
    }
    // The rows are built apart, so *table is left untouched when any particle is refused.
    datable read;
    for (const particle& p : particles) {
        // A beam file's energies come unchecked: one that is not finite and above 0 has no momentum.
        if (!(p.energy > 0) || std::isinf(p.energy)) {
            *error =
                "particle " + std::to_string(read.size()) + ": energy must be a finite number of MeV above 0";
            return false;
        }
        read.addabout(p, centre);
    }
    *table = std::move(read);
    return true;
}

// Tracks copies of the rows' initial particles, so the table's initial column is never changed.
// Each row has its own done flag, read by the watcher while the worker runs.
rowrun::rowrun(const datable& table, std::vector<size_t> rows, const dasettings& settings,
               const cellwatch& control)
    : rows_(std::move(rows)),
      work_(rows_.size()),
      lost_(rows_.size(), pending),
      done_(new std::atomic<uint8_t>[rows_.size()]) {
    const size_t n = rows_.size();
    for (size_t k = 0; k < n; ++k) {
        work_[k] = table.initial[rows_[k]];
        done_[k].store(0, std::memory_order_relaxed);
    }
    // The control's done, counters and finished pointers are pointed at this run's own members.
    // The destructor joins the worker, so these never outlive the run.
    cellwatch c = control;
    c.done = done_.get();
    c.counters = &counters_;
    c.finished = &finished_rows_;
    // settings is captured by reference and must outlive the run; trackrows holds it for the run's
    // whole life.
    auto work = [this, c, &settings] {
        try {
            engineloan e = borrowengine(settings.engine, settings.lattice);
            finished_ = trackcells(*e, work_.data(), lost_.data(), work_.size(), settings.run, c);
        } catch (...) {
            failure_ = std::current_exception();
            finished_ = false;
        }
        {
            std::lock_guard<std::mutex> hold(overlock_);
            over_.store(true, std::memory_order_release);
        }
        overchange_.notify_all();
    };
    // When no thread can be started, work runs right here, and over() is already true when the
    // constructor returns.
    try {
        worker_ = std::thread(work);
    } catch (const std::system_error&) {
        // No thread to be had (a limit of processes): the rows are tracked here, unwatched until
        // they are done; the stop flag still ends them.
        work();
    }
}

// True when the run ended before the timeout.
bool rowrun::waitover(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> hold(overlock_);
    return overchange_.wait_for(hold, most, [this] { return over(); });
}

rowrun::~rowrun() {
    if (worker_.joinable()) worker_.join();
}

// Joins before reading lost_. Only rows marked done are copied back, so rows a stop cut short stay
// pending.
bool rowrun::finish(datable& table) {
    if (worker_.joinable()) worker_.join();
    for (size_t k = 0; k < rows_.size(); ++k)
        if (done(k)) table.lost[rows_[k]] = lost_[k];
    // Rethrows after the copy, so rows that finished are kept even when tracking failed. The
    // exchange clears the failure, so it is thrown once.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return finished_;
}

// The rows are copied out, tracked together on a thread of their own and their results put back.
bool trackrows(datable& table, const std::vector<size_t>& rows, const dasettings& settings,
               const cellwatch& control, const scanwatch& watch, const roundpace* pace, roundpace* measured) {
    const size_t n = rows.size();
    rowrun run(table, rows, settings, control);
    if (watch) {
        int64_t rowsdone = 0;
        // Rows finished before this batch, counted once so that progress need not rescan the table
        // at each report.
        for (size_t i = 0; i < table.size(); ++i) rowsdone += table.lost[i] != pending;
        // Built only when the watcher asks: the whole lost column, with this batch's finished rows
        // laid over it.
        auto snapshot = [&] {
            std::vector<int64_t> now = table.lost;
            for (size_t k = 0; k < n; ++k)
                if (run.done(k)) now[rows[k]] = run.lost(k);
            return now;
        };
        const auto start = std::chrono::steady_clock::now();
        cellsclock clock(n, settings.run.cells, threadsfor(settings.engine.threads), settings.engine.math,
                         pace);
        // The rounds of bisection still to come, so the time left covers the rows they will add.
        const std::vector<int64_t> later =
            settings.refine > 0 ? laterrounds(table, settings) : std::vector<int64_t>{};
        while (!run.over()) {
            // Reports about every 50 ms. An end within the wait leaves the loop without a last
            // report.
            if (run.waitover(std::chrono::milliseconds(50))) break;
            scanprogress p;
            p.rows = static_cast<int64_t>(table.size());
            p.batchrows = static_cast<int64_t>(n);
            p.batchdone = run.finished();  // not a walk over every row: a batch may hold millions
            p.done = rowsdone + p.batchdone;
            p.particlecells = run.counters().particlecells.load(std::memory_order_relaxed);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > 0) p.rate = static_cast<double>(p.particlecells) / seconds;
            p.secondsleft =
                clock.secondsleft(run.doneflags(), run.lostvalues(), run.counters(), seconds, later);
            watch(p, snapshot);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A pace is measured only when every row finished and nothing failed, so a stopped batch
        // does not skew the pace of later rounds.
        bool all = !run.failed();
        for (size_t k = 0; k < n && all; ++k) all = run.done(k);
        if (measured && all) *measured = clock.measuredpace(run.lostvalues(), seconds);
    }
    // Runs also without a watcher, where the loop above is skipped and finish simply waits for the
    // worker.
    return run.finish(table);
}

batchtracker localtracker(const dasettings& settings, const cellwatch& control, scanwatch watch) {
    // Rows after the first batch are rounds of bisection, timed by the pace of all the batches
    // before them: a round's own rate runs ahead of its whole early on, and one round's pace is
    // not the next one's (in exact math a step costs more the farther its particles are out).
    auto pace = std::make_shared<roundpace>();
    // Copies of the returned function share one pace through the shared pointer, so each batch
    // adds to the total of all earlier batches.
    return [settings, control, watch, pace](datable& table, size_t first, size_t end) {
        std::vector<size_t> rows;
        // Only pending rows in [first, end) are tracked. Rows taken from a checkpoint are already
        // finished and are skipped.
        for (size_t i = first; i < end; ++i)
            if (table.lost[i] == pending) rows.push_back(i);
        roundpace measured;
        const bool finished =
            trackrows(table, rows, settings, control, watch, first > 0 ? pace.get() : nullptr, &measured);
        *pace = *pace + measured;
        return finished;
    };
}

size_t maxscanrows(size_t gridrows, const dasettings& settings) {
    // Each round adds at most one row per angle, and the angles are no more than the grid rows, so
    // this bounds the table's final size.
    return settings.refine > 0 ? gridrows * (1 + maxbisections) : gridrows;
}

namespace {

// Equal bits, or both not a number (a file's "nan" comes back with the bits it was read with).
bool samevalue(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

}  // namespace

bool sameinitial(const datable& table, size_t i, const savedrow& r) {
    const particle &a = table.initial[i], &b = r.initial;
    return samevalue(a.x, b.x) && samevalue(a.xp, b.xp) && samevalue(a.y, b.y) && samevalue(a.yp, b.yp) &&
           samevalue(a.energy, b.energy) && samevalue(table.amplitude[i], r.amplitude) &&
           samevalue(table.angle[i], r.angle);
}

bool runscan(datable* table, const dasettings& settings, const batchtracker& track,
             const std::vector<savedrow>* resume) {
    const int64_t cells = settings.run.cells;
    // Saved rows come in increasing index, so one cursor moves forward through them over all
    // batches.
    size_t next = 0;  // the first saved row not looked at yet
    // Skips saved rows below first, then takes those that exist in the table now. A row is taken
    // only if it is finished and its start matches exactly; any other row stays pending and is
    // tracked again.
    auto takeknown = [&](size_t first) {
        if (!resume) return;
        while (next < resume->size() && (*resume)[next].index < first) ++next;
        for (; next < resume->size() && (*resume)[next].index < table->size(); ++next) {
            const savedrow& r = (*resume)[next];
            if (r.lost != pending && sameinitial(*table, r.index, r)) table->lost[r.index] = r.lost;
        }
    };
    size_t first = 0;
    takeknown(first);
    // The first batch is the whole starting table.
    if (!track(*table, first, table->size())) return false;
    if (!(settings.refine > 0)) return true;
    // Each round adds at most one row per angle: the midpoint of its bracket, tracked as one
    // batch.
    for (int round = 0; round < maxbisections; ++round) {
        first = table->size();
        for (const auto& [angle, rows] : rowsbyangle(*table)) {
            long survivor = -1;
            daedge e = edgeof(*table, angle, rows, cells, &survivor);
            // Skips angles whose first row is lost, angles with no lost row, and brackets already
            // narrower than refine.
            if (survivor < 0 || std::isnan(e.upper) || !(e.upper - e.lower >= settings.refine)) continue;
            double middle = e.lower + (e.upper - e.lower) / 2;
            // Guards a bracket so narrow that the midpoint rounds onto an end, which would repeat
            // a row forever.
            if (!(middle > e.lower && middle < e.upper)) continue;
            // The survivor's angles and energy, at the middle amplitude.
            particle p = table->initial[static_cast<size_t>(survivor)];
            particle c = gridpoint(settings.centre, middle, angle);
            p.x = c.x;
            p.y = c.y;
            table->add(p, middle, angle);
        }
        // No angle needed a new row, so the scan has converged.
        if (table->size() == first) return true;
        // The replay adds rows in the same order as the saved scan, so saved results for bisection
        // rows line up by index.
        takeknown(first);
        if (!track(*table, first, table->size())) return false;
    }
    return true;
}

// One edge per angle, in increasing angle.
std::vector<daedge> apertureedges(const datable& table, int64_t cells) {
    std::vector<daedge> edges;
    for (const auto& [angle, rows] : rowsbyangle(table)) {
        long survivor;
        edges.push_back(edgeof(table, angle, rows, cells, &survivor));
    }
    return edges;
}

// For example, 2500 gives 1, 10, 100, 1000, 2500, and 1000 gives 1, 10, 100, 1000.
std::vector<int64_t> reportedcells(int64_t cells) {
    std::vector<int64_t> counts;
    for (int64_t c = 1; c < cells; c *= 10) counts.push_back(c);
    counts.push_back(cells);
    return counts;
}

std::vector<aperturesummary> aperturesummaries(const datable& table, int64_t cells) {
    std::vector<aperturesummary> summaries;
    for (int64_t n : reportedcells(cells)) {
        std::vector<daedge> edges = apertureedges(table, n);
        if (edges.empty()) continue;
        // minupper runs only over angles that have an upper bound, while meanupper is not-a-number
        // unless every angle has one.
        double lowmin = edges[0].lower, upmin = std::numeric_limits<double>::quiet_NaN();
        double lowsum = 0, upsum = 0;
        bool allupper = true;
        for (const daedge& e : edges) {
            lowmin = std::min(lowmin, e.lower);
            lowsum += e.lower;
            if (std::isnan(e.upper))
                allupper = false;
            else {
                upmin = std::isnan(upmin) ? e.upper : std::min(upmin, e.upper);
                upsum += e.upper;
            }
        }
        double count = static_cast<double>(edges.size());
        summaries.push_back({n, std::move(edges), lowmin, upmin, lowsum / count,
                             allupper ? upsum / count : std::numeric_limits<double>::quiet_NaN()});
    }
    return summaries;
}

std::string aperturecsv(const datable& table, int64_t cells, const normalbeam* sigmas) {
    const double edge = beamedge();
    std::string out = std::string("cells,angle_deg,lower_m,upper_m,lower_edges,upper_edges") +
                      (sigmas ? ",lower_sigma,upper_sigma\n" : "\n");
    for (const aperturesummary& s : aperturesummaries(table, cells))
        for (const daedge& e : s.edges) {
            out += std::to_string(s.cells) + "," + realtext(e.angle) + "," + bound(e.lower) + "," +
                   bound(e.upper) + "," + bound(e.lower / edge) + "," + bound(e.upper / edge);
            if (sigmas) {
                // The metres per sigma depend on the angle, so each angle's bounds are scaled by
                // its own factor.
                const double scale = metrespersigma(*sigmas, e.angle);
                out += "," + bound(e.lower / scale) + "," + bound(e.upper / scale);
            }
            out += "\n";
        }
    return out;
}

std::string aperturesummarycsv(const datable& table, int64_t cells) {
    const double edge = beamedge();
    std::string out =
        "cells,min_lower_m,min_upper_m,min_lower_edges,min_upper_edges,mean_lower_m,mean_upper_m,"
        "mean_lower_edges,mean_upper_edges\n";
    for (const aperturesummary& s : aperturesummaries(table, cells))
        out += std::to_string(s.cells) + "," + bound(s.minlower) + "," + bound(s.minupper) + "," +
               bound(s.minlower / edge) + "," + bound(s.minupper / edge) + "," + bound(s.meanlower) + "," +
               bound(s.meanupper) + "," + bound(s.meanlower / edge) + "," + bound(s.meanupper / edge) + "\n";
    return out;
}

// Ten per decade, rounded, with repeats dropped: 1, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, and so on,
// up to below cells, then cells itself.
std::vector<int64_t> survivalcells(int64_t cells) {
    std::vector<int64_t> counts;
    for (int k = 0;; ++k) {
        const auto c = static_cast<int64_t>(std::llround(std::pow(10.0, k / 10.0)));
        if (c >= cells) break;
        if (counts.empty() || c > counts.back()) counts.push_back(c);
    }
    counts.push_back(cells);
    return counts;
}

std::vector<survivalrow> beamsurvival(const datable& table, int64_t cells, const normalbeam& optics) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Actions about the orbit hold for particles at its energy alone: others have orbits of their own.
    bool measured = optics.known;
    // Actions are measured only when the optics are known and every initial particle has the
    // orbit's energy.
    for (const particle& p : table.initial) measured = measured && p.energy == optics.orbit.energy;
    std::vector<std::pair<double, size_t>> byamplitude;  // r, row; in increasing r
    if (measured) {
        const normalform& f = optics.form;
        // For each mode, the larger of its x and y beta turns the action into an amplitude in
        // metres.
        const double beta[2] = {std::max(f.betax[0], f.betay[0]), std::max(f.betax[1], f.betay[1])};  // m
        byamplitude.reserve(table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            double j[2];  // m rad
            actionsof(optics, table.initial[i], j);
            // r = sqrt(2 J1 beta1 + 2 J2 beta2), in metres.
            const double r = std::sqrt(2 * j[0] * beta[0] + 2 * j[1] * beta[1]);
            // A particle with a coordinate that is not a number has no amplitude.
            if (!std::isnan(r)) byamplitude.push_back({r, i});
        }
        std::stable_sort(byamplitude.begin(), byamplitude.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::vector<survivalrow> rows;
    for (int64_t c : survivalcells(cells)) {
        survivalrow row{c, 0, 0, nan, nan};
        for (int64_t l : table.lost) {
            // Pending rows are counted neither as tracked nor as surviving.
            if (l == pending) continue;
            ++row.tracked;
            row.surviving += survivedcells(l, c);
        }
        if (measured) {
            row.lower = 0;
            // The same walk as edgeof, but over all rows by r. lower is the largest r below the
            // first loss, and upper is that loss's r.
            for (const auto& [r, i] : byamplitude) {
                if (!survivedcells(table.lost[i], c)) {
                    row.upper = r;
                    break;
                }
                row.lower = r;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

std::string survivalcsv(const std::vector<survivalrow>& rows) {
    const double edge = beamedge();
    std::string out = "cells,surviving,fraction,lower_m,upper_m,lower_edges,upper_edges\n";
    for (const survivalrow& r : rows)
        out += std::to_string(r.cells) + "," + std::to_string(r.surviving) + "," +
               bound(r.tracked ? static_cast<double>(r.surviving) / static_cast<double>(r.tracked)
                               : std::numeric_limits<double>::quiet_NaN()) +
               "," + bound(r.lower) + "," + bound(r.upper) + "," + bound(r.lower / edge) + "," +
               bound(r.upper / edge) + "\n";
    return out;
}

const char* const tablecsvheader =
    "index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell\n";

// The lost value is passed in, so a snapshot column can be written in place of the table's own.
void appendtablerow(const datable& table, size_t i, int64_t lost, std::string* out) {
    const particle& p = table.initial[i];
    *out += std::to_string(i);
    for (double v : {p.x, p.xp, p.y, p.yp, p.energy, table.amplitude[i], table.angle[i]}) {
        *out += ',';
        appendreal(v, out);
    }
    *out += ',';
    *out += std::to_string(lost);
    *out += '\n';
}

bool writetablecsv(const datable& table, const std::vector<int64_t>* lost, const textsink& sink,
                   int64_t cellsperturn) {
    // Text goes to the sink in pieces of about 1 MiB, so a table of millions of rows is never held
    // whole in memory.
    constexpr size_t piece = 1 << 20;
    const std::vector<int64_t>& l = lost ? *lost : table.lost;
    std::string out = tablecsvheader;
    // Inserted before the header's trailing newline, so the extra column ends the line.
    if (cellsperturn > 0) out.insert(out.size() - 1, ",lost_in_cell");
    for (size_t i = 0; i < table.size(); ++i) {
        appendtablerow(table, i, l[i], &out);
        if (cellsperturn > 0)
            out.insert(out.size() - 1, "," + std::to_string(lostincell(l[i], cellsperturn)));
        if (out.size() >= piece) {
            if (!sink(out)) return false;
            out.clear();
        }
    }
    // The last piece may hold only the header, or nothing when the last row filled a piece
    // exactly.
    return sink(out);
}

std::string tablecsv(const datable& table, int64_t cellsperturn) {
    std::string out;
    // The sink never fails, so the result is ignored.
    writetablecsv(
        table, nullptr,
        [&](const std::string& piece) {
            out += piece;
            return true;
        },
        cellsperturn);
    return out;
}
