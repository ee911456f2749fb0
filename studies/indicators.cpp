// Chaos indicators and tunes, a block of particles per task: forward cell by cell with the tangent
// vector (aperture check, signals, tangent length), then back, then the frequency analysis.
#include "studies/indicators.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "studies/naff.h"
#include "tracking/compiledlattice.h"
#include "tracking/tangent.h"
#include "tracking/vecmath.h"

namespace {

constexpr double ln10 = 0x1.26bb1bbb55516p+1;  // ln 10 rounded
constexpr double ln2 = 0x1.62e42fefa39efp-1;   // ln 2 rounded
// A tangent vector whose squared length passes 2^600 is scaled by 2^-300, exactly, and the scale
// counted, so that an exponentially growing one never overflows.
constexpr double largelength2 = 0x1p600;
// Multiplying by a power of two is exact. The squared length drops by 2^-600, so a squared length
// just above 2^600 comes back to just above 1.
constexpr double rescale = 0x1p-300;
// Each rescale takes 300 off log2 of the length. The fli adds them back: one rescale is 300 ln2 /
// ln10, about 90.3 decades.
constexpr int rescalebits = 300;
constexpr int stopevery = 16;  // cells between looks at the stop flag
// The signals of a block's particles are kept in at most this many doubles (32 MiB).
constexpr size_t signaldoubles = size_t{4} << 20;

// Shared by every task through the context pointer. Tasks only read it, except for `stopped`, and
// each task writes only its own rows of results and lost.
struct indicatorjob {
    engine* e;
    const particle* p;
    int64_t* lost;
    double* results;
    size_t n;
    int64_t cells;
    const normalbeam* beam;
    const indicatorsettings* settings;
    const cellwatch* watch;
    size_t lanes;  // particles per task
    size_t width;  // result columns
    naffplan plan;
    // Once set, it stays set: later tasks return at once, and trackindicators reads it for its
    // result.
    std::atomic<bool> stopped{false};
};

bool stopasked(indicatorjob& j) {
    if (j.stopped.load(std::memory_order_relaxed)) return true;
    if (j.watch->stop && j.watch->stop->load(std::memory_order_relaxed)) {
        j.stopped.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// The fixed order of the additions keeps the sum the same bit for bit on every run.
double length2(const double n[4]) { return ((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]) + n[3] * n[3]; }

// Subtracts the signal's mean. Far out, the field's nonlinearity shifts the orbit's centre: a mode
// with little motion of its own then has a constant term stronger than its oscillation, which
// would be taken for a tune of 0.
void withoutmean(double* v, int n) {
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += v[k];
    // Example: 1, 2, 3 has mean 2 and becomes -1, 0, 1.
    const double mean = sum / n;
    for (int k = 0; k < n; ++k) v[k] = v[k] - mean;
}

// A tune folded into 0 ... 0.5, as voxda-optics gives the eigentunes.
double folded(double frequency) { return frequency > 0.5 ? 1 - frequency : frequency; }

// Handles block `index`: particles first to first + count - 1. Example: lanes 8, n 20, index 2
// gives first 16 and count 4.
void indicatortask(void* context, size_t index) {
    indicatorjob& j = *static_cast<indicatorjob*>(context);
    if (stopasked(j)) return;
    const engine& e = *j.e;
    const normalbeam& beam = *j.beam;
    const bool tunes = j.settings->tunes;
    const size_t first = index * j.lanes;
    const int count = static_cast<int>(std::min(j.lanes, j.n - first));
    const double aperture2 = e.lattice().constants.aperture2;
    // When the tunes are on, trackindicators has checked that cells is a whole number of 2
    // periods, so samples is even.
    const int64_t cells = j.cells, period = j.settings->period, samples = cells / period;

    auto t = std::make_unique<tangentblock>();
    loadtangentblock(e, j.p + first, count, tangentkind::single, t.get());
    // (1, 1, 1, 1) / 2 has length 1 in normalised coordinates. It is turned into physical
    // coordinates once and copied into every lane.
    const double unit[4] = {0.5, 0.5, 0.5, 0.5};
    double w0[4];
    physicalcoordinates(beam.form, unit, w0);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c) t->t[0][c][i] = w0[c];

    // Per particle: its two modes' signals, re then im, each `samples` long.
    std::vector<double> signals(tunes ? static_cast<size_t>(count) * 4 * static_cast<size_t>(samples) : 0);
    // Parts 0 and 1 are mode 1's re and im, parts 2 and 3 mode 2's. Example: samples 1000, i 2,
    // part 3 starts at (8 + 3) * 1000 = 11000.
    auto signal = [&](int i, int part) {
        return signals.data() +
               (static_cast<size_t>(i) * 4 + static_cast<size_t>(part)) * static_cast<size_t>(samples);
    };
    std::vector<int64_t> lost(static_cast<size_t>(count), survived);
    std::vector<double> best(static_cast<size_t>(count), 0);
    std::vector<int64_t> scaled(static_cast<size_t>(count), 0);
    int living = count;
    kernelblockdata& b = t->orbit;
    // The state is checked before each cell and once more at travelled == cells, so tangentcell
    // runs at most `cells` times and the final state is checked too.
    for (int64_t travelled = 0;; ++travelled) {
        for (int i = 0; i < count; ++i) {
            if (lost[i] != survived) continue;
            // Written as a negated <= so that NaN coordinates also count as lost.
            if (!(b.x[i] * b.x[i] + b.y[i] * b.y[i] <= aperture2)) {
                lost[i] = travelled;
                --living;
                parktangentlane(t.get(), i);
                continue;
            }
            double n[4];
            // k runs from 0 to samples - 1. The imaginary parts are stored negated, which gives
            // n[2k] - i n[2k+1].
            if (tunes && travelled < cells && travelled % period == 0) {
                normalisedof(beam, particle{b.x[i], b.xp[i], b.y[i], b.yp[i], b.energy[i]}, n);
                const int64_t k = travelled / period;
                signal(i, 0)[k] = n[0];
                signal(i, 1)[k] = -n[1];
                signal(i, 2)[k] = n[2];
                signal(i, 3)[k] = -n[3];
            }
            const double w[4] = {t->t[0][0][i], t->t[0][1][i], t->t[0][2][i], t->t[0][3][i]};
            normalisedcoordinates(beam.form, w, n);
            const double l2 = length2(n);
            // best takes the current length before any rescale, so the largest length is never
            // missed.
            best[i] = std::fmax(best[i], l2);
            if (l2 > largelength2) {
                for (int c = 0; c < 4; ++c) t->t[0][c][i] = t->t[0][c][i] * rescale;
                // best is scaled together with the vector, so it stays in the same units as the
                // later lengths; scaled counts the factor.
                best[i] = best[i] * (rescale * rescale);
                ++scaled[i];
            }
        }
        if (living == 0 || travelled == cells) break;
        // A stop returns without writing any row, so this block's done flags stay unset.
        if (travelled % stopevery == 0 && stopasked(j)) return;
        tangentcell(e, t.get(), travelled);
    }
    // NaN stays for lost particles and for every particle when none survives.
    std::vector<double> distance(static_cast<size_t>(count), std::numeric_limits<double>::quiet_NaN());
    if (living > 0) {
        for (int64_t c = 0; c < cells; ++c) {
            if (c % stopevery == 0 && stopasked(j)) return;
            // Cells are undone in reverse order, cells - 1 down to 0, for the whole block.
            reversecell(e, t.get(), cells - 1 - c);
        }
        for (int i = 0; i < count; ++i) {
            if (lost[i] != survived) continue;
            const particle end = tangentlane(*t, i), &start = j.p[first + static_cast<size_t>(i)];
            const double v[4] = {end.x - start.x, end.xp - start.xp, end.y - start.y, end.yp - start.yp};
            double n[4];
            normalisedcoordinates(beam.form, v, n);
            const double d = std::sqrt(length2(n));
            // A return that blew up reads as an infinite error; NaN is kept for "not defined".
            distance[static_cast<size_t>(i)] = std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
        }
    }

    naffwork work;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < count; ++i) {
        const size_t row = first + static_cast<size_t>(i);
        double* out = j.results + row * j.width;
        // Every column starts as NaN, so a lost particle leaves only NaN in its row.
        for (size_t k = 0; k < j.width; ++k) out[k] = nan;
        j.lost[row] = lost[static_cast<size_t>(i)];
        if (lost[static_cast<size_t>(i)] == survived) {
            // fli and reversibility_error are the last two columns in both layouts.
            double* tail = out + j.width - 2;
            // log10 of the largest length = (ln sqrt(best) + scaled * 300 ln2) / ln10. Example:
            // best 4 and scaled 1 give (ln2 + 300 ln2) / ln10, about 90.6.
            tail[0] = (0.5 * vlog(best[static_cast<size_t>(i)]) +
                       static_cast<double>(scaled[static_cast<size_t>(i)] * rescalebits) * ln2) /
                      ln10;
            tail[1] = distance[static_cast<size_t>(i)];
            if (tunes) {
                // The plan was made for samples / 2. Part 0 takes each signal's first half and
                // part 1 its second.
                const int half = j.plan.samples;
                double nu[2][2];
                for (int part = 0; part < 2; ++part)
                    for (int mode = 0; mode < 2; ++mode) {
                        double* re = signal(i, 2 * mode) + part * half;
                        double* im = signal(i, 2 * mode + 1) + part * half;
                        withoutmean(re, half);
                        withoutmean(im, half);
                        nu[part][mode] = folded(nafffrequency(j.plan, re, im, &work));
                    }
                out[0] = nu[0][0];
                out[1] = nu[0][1];
                out[2] = nu[1][0];
                out[3] = nu[1][1];
                const double d1 = nu[1][0] - nu[0][0], d2 = nu[1][1] - nu[0][1];
                // The log of the squared change, halved, is the log of the distance between the
                // two tune pairs.
                out[4] = 0.5 * vlog(d1 * d1 + d2 * d2) / ln10;
            }
        }
        // The release store makes the row's results visible to a reader that loads the flag with
        // acquire.
        if (j.watch->done) j.watch->done[row].store(1, std::memory_order_release);
    }
    // Counts every particle of the block, lost ones included.
    if (j.watch->finished) j.watch->finished->fetch_add(count, std::memory_order_relaxed);
}

}  // namespace

// Keep fli and reversibility_error last: indicatortask writes them at width - 2.
std::vector<std::string> indicatornames(const indicatorsettings& settings) {
    if (settings.tunes)
        return {"tune1", "tune2", "tune1_second", "tune2_second", "diffusion", "fli", "reversibility_error"};
    return {"fli", "reversibility_error"};
}

bool trackindicators(engine& e, const particle* p, int64_t* lost, double* results, size_t n, int64_t cells,
                     const normalbeam& beam, const indicatorsettings& settings, const cellwatch& watch) {
    indicatorjob j;
    j.e = &e;
    j.p = p;
    j.lost = lost;
    j.results = results;
    j.n = n;
    j.cells = cells;
    j.beam = &beam;
    j.settings = &settings;
    j.watch = &watch;
    j.width = indicatornames(settings).size();
    j.lanes = kernelblock;
    if (settings.tunes) {
        std::string error;
        // Example: cells 2000 and period 10 give 200 samples, 100 per half. Cells 2010 is refused.
        if (settings.period < 1 || cells % (2 * settings.period) != 0) return false;
        const int64_t samples = cells / settings.period;
        if (!makenaffplan(static_cast<int>(samples / 2), settings.window, &j.plan, &error)) return false;
        // Fewer particles per block for long runs, in whole SIMD widths (8 doubles at most).
        const size_t fit = signaldoubles / (4 * static_cast<size_t>(samples));
        // Example: samples 100000 gives fit 4194304 / 400000 = 10, rounded down to 8. A short run
        // is capped at kernelblock.
        j.lanes = std::clamp<size_t>(fit / 8 * 8, 8, kernelblock);
    }
    // Example: n 20 and lanes 8 give 3 tasks.
    if (n > 0) runtasks(e, (n + j.lanes - 1) / j.lanes, indicatortask, &j);
    // False on any stop, even one that came after every task had finished.
    return !j.stopped.load() && !(watch.stop && watch.stop->load());
}
