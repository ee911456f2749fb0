// The frequency map: the grid in metres or sigmas, the run through the indicators, the detuning
// fit and the CSV files.
#include "studies/fmascan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "studies/checkpoint.h"
#include "studies/naff.h"
#include "studies/optics.h"
#include "tracking/engineowner.h"
#include "util/outputfile.h"

namespace {

// Tunes farther than this from the eigentunes are left out of the detuning fit.
constexpr double detuningreach = 0.03;
// Every value starts as NaN, the mark of a number not defined: field and exactfield both write it
// as an empty field, and readfmacheckpoint turns an empty field back into NaN.
constexpr double notanumber = std::numeric_limits<double>::quiet_NaN();

// Writes NaN and both infinities as empty fields; used by the user-facing CSVs, where an infinite
// reversibility error counts as undefined.
std::string field(double v) { return std::isfinite(v) ? realtext(v) : ""; }
// Every number but a missing one (a checkpoint keeps an infinite reversibility error).
std::string exactfield(double v) { return std::isnan(v) ? "" : realtext(v); }

// Shared by fmacsv and the checkpoint. The seven columns after lost_at_cell are the fmacolumns
// values of a row in this order, so index 0 is tune1, 1 tune2 and 4 the diffusion index, as
// fitfmadetuning reads them.
const char* const fmaheader =
    "index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,tune2,tune1_second,"
    "tune2_second,diffusion,fli,reversibility_error\n";
const char* const checkpointfirstline = "voxda-fma checkpoint";

// A row's index, initial condition, amplitude and angle, with the comma that follows.
std::string rowstart(const datable& table, size_t i) {
    // readfmacheckpoint rebuilds this same text and compares it with a saved line's start. A row
    // is accepted only if realtext gives the current table's numbers character for character.
    const particle& p = table.initial[i];
    return std::to_string(i) + "," + realtext(p.x) + "," + realtext(p.xp) + "," + realtext(p.y) + "," +
           realtext(p.yp) + "," + realtext(p.energy) + "," + realtext(table.amplitude[i]) + "," +
           realtext(table.angle[i]) + ",";
}

// `number` chooses the writer: field for the CSV, exactfield for checkpoints. Both call this, so
// both use the same layout of prefix, lost_at_cell and seven values.
void appendrow(const fmaresult& result, size_t i, std::string (*number)(double), std::string* out) {
    *out += rowstart(result.table, i) + std::to_string(result.table.lost[i]);
    for (size_t k = 0; k < fmacolumns; ++k) *out += "," + number(result.values[i * fmacolumns + k]);
    *out += "\n";
}

}  // namespace

namespace {

// The frequency map's indicators: with the tunes, sampled once per period of the lattice's map.
indicatorsettings fmaindicators(const fmarequest& request) {
    indicatorsettings indicators;
    indicators.on = true;
    indicators.tunes = true;
    indicators.window = request.window;
    // The tunes are sampled once per periodcells cells, i.e. once a turn on a ring whose magnets
    // differ from cell to cell. checkfmarequest checks the cell count against this period.
    indicators.period = periodcells(request.scan.settings.lattice);
    return indicators;
}

}  // namespace

// Checks run in a fixed order and the first fault is returned. Example with a turn of 10 cells:
// cells=2050 is even but 2050 % 20 = 10, so it fails the whole-turn check.
std::string checkfmarequest(const fmarequest& request, const char* dashes) {
    const std::string d = dashes;
    if (std::string fault = checkdarequest(request.scan, dashes); !fault.empty()) return fault;
    const cellrun& run = request.scan.settings.run;
    if (run.accelerate) return d + "accelerate does not suit a frequency map (the tunes need a fixed energy)";
    if (request.scan.settings.refine != 0) return d + "refine does not suit a frequency map";
    if (run.cells % 2 != 0 || run.cells < 2 * fewestnaffsamples || run.cells > maxfmacells)
        return d + "cells needs an even number of cells from " + std::to_string(2 * fewestnaffsamples) +
               " to " + std::to_string(maxfmacells) + " (2N: the tunes of the first N and of the last N)";
    // A ring whose magnets differ from cell to cell is sampled once a turn.
    if (const int64_t turn = periodcells(request.scan.settings.lattice);
        turn > 1 && (run.cells % (2 * turn) != 0 || run.cells / turn < 2 * fewestnaffsamples))
        return d + "cells needs an even number of whole turns of " + std::to_string(turn) +
               " cells, at least " + std::to_string(2 * fewestnaffsamples) + " turns (" +
               std::to_string(2 * fewestnaffsamples * turn) +
               " cells), on a ring with magnet errors: its tunes are sampled once a turn";
    if (request.window < 0 || request.window > largestnafforder)
        return d + "window needs a window order from 0 to " + std::to_string(largestnafforder) + " (1: Hann)";
    if (request.resonanceorder < 1 || request.resonanceorder > largestresonanceorder)
        return d + "resonance-order needs an order from 1 to " + std::to_string(largestresonanceorder);
    return "";
}

bool requestbeam(const darequest& request, normalbeam* beam, std::string* error) {
    *beam = normalbeam{};
    // The optics scan covers only one energy, so its engine is given a single thread.
    engineoptions serial = request.settings.engine;
    serial.threads = 1;
    const double energy = daenergy(request);
    const std::vector<opticsrow> rows = opticsscan({energy}, serial, nullptr, request.settings.lattice);
    // An empty result or one without a closed orbit is reported as no orbit. An orbit without
    // normal modes gets its own message, because sigmas and tunes both need the normal form.
    if (rows.empty() || !rows[0].found) {
        *error = "no closed orbit inside the aperture at " + shortreal(energy) + " MeV";
        return false;
    }
    if (!rows[0].haveform) {
        *error = "the closed orbit at " + shortreal(energy) +
                 " MeV has no normal modes (unstable motion or equal tunes), so no tunes or sigmas";
        return false;
    }
    // Filled only after both checks pass, so on failure *beam stays default-constructed with known
    // unset.
    beam->known = true;
    beam->form = rows[0].form;
    beam->orbit = rows[0].orbit;
    beam->emittance[0] = request.emittance[0];
    beam->emittance[1] = request.emittance[1];
    return true;
}

datable requestgrid(const darequest& request, const particle& centre, const normalbeam& beam,
                    const std::atomic<bool>* stop) {
    // Metres go to the polar grid. Sigmas go through the loop below: angles outer and amplitudes
    // inner, so the rows of one angle sit together.
    if (!request.sigmas) return polargrid(request.amplitudes, request.angles, centre, stop);
    datable table;
    table.reserve(static_cast<size_t>(request.angles.count) * static_cast<size_t>(request.amplitudes.count));
    for (int64_t j = 0; j < request.angles.count; ++j) {
        const double theta = request.angles.at(j);
        for (int64_t i = 0; i < request.amplitudes.count; ++i) {
            // Checked before each point, so a stop returns the rows built so far as a shorter
            // table.
            if (stop && stop->load(std::memory_order_relaxed)) return table;
            const particle p = normalgridpoint(beam, request.amplitudes.at(i), theta);
            // amplitude_m records the point's x-y distance from the closed orbit in metres, while
            // angle_deg keeps theta, the angle in the normal-mode plane.
            table.add(p, std::hypot(p.x - beam.orbit.x, p.y - beam.orbit.y), theta);
        }
    }
    return table;
}

bool runfma(const fmarequest& request, const normalbeam& beam, fmaresult* result, const cellwatch& watch) {
    datable& table = result->table;
    const dasettings& settings = request.scan.settings;
    engine e(settings.engine, settings.lattice);
    const indicatorsettings indicators = fmaindicators(request);
    // Every row starts as pending with NaN values. Rows that trackindicators never reaches, for
    // example after a stop, stay that way and are written blank.
    result->values.assign(table.size() * fmacolumns, notanumber);
    table.lost.assign(table.size(), pending);
    return trackindicators(e, table.initial.data(), table.lost.data(), result->values.data(), table.size(),
                           settings.run.cells, beam, indicators, watch);
}

// A NaN diffusion index fails `!(v[4] < -5)`, so rows without one are skipped.
void fitfmadetuning(const normalbeam& beam, fmaresult* result) {
    const datable& table = result->table;
    struct point {
        size_t row;
        double j1, j2, nu1, nu2;
    };
    std::vector<point> regular;
    for (size_t i = 0; i < table.size(); ++i) {
        const double* v = result->values.data() + i * fmacolumns;
        if (table.lost[i] != survived || !(v[4] < -5) || !std::isfinite(v[0]) || !std::isfinite(v[1]))
            continue;
        // A mode with little motion of its own may show another line (its partner's, a harmonic)
        // as its strongest: such a tune, far from the mode's own, is no detuning.
        if (!(std::fabs(v[0] - beam.form.foldedtune[0]) < detuningreach &&
              std::fabs(v[1] - beam.form.foldedtune[1]) < detuningreach))
            continue;
        double j[2];
        actionsof(beam, table.initial[i], j);
        regular.push_back({i, j[0], j[1], v[0], v[1]});
    }
    // The smaller half of the actions (in units of the emittances), where the detuning is linear.
    auto size = [&](const point& p) { return p.j1 / beam.emittance[0] + p.j2 / beam.emittance[1]; };
    // The stable sort keeps table order among equal sizes, so the same table always gives the same
    // half.
    std::stable_sort(regular.begin(), regular.end(),
                     [&](const point& a, const point& b) { return size(a) < size(b); });
    // Keeps the rounded-up half: 7 regular points leave (7+1)/2 = 4, and 3 leave 2. fitdetuning
    // then rejects fewer than 4.
    regular.resize((regular.size() + 1) / 2);
    std::vector<double> j1, j2, nu1, nu2;
    result->fitrows.clear();
    for (const point& p : regular) {
        result->fitrows.push_back(p.row);
        j1.push_back(p.j1);
        j2.push_back(p.j2);
        nu1.push_back(p.nu1);
        nu2.push_back(p.nu2);
    }
    // Only fitrows is put back into row order. The action and tune columns passed to the fit stay
    // in size order.
    std::sort(result->fitrows.begin(), result->fitrows.end());
    result->fitted = fitdetuning(j1, j2, nu1, nu2, &result->fit, &result->fitnote);
    // The prefix goes only on failure, so fitnote then reads as one line for the user.
    if (!result->fitted) result->fitnote = "no detuning fit: " + result->fitnote;
}

std::string fmacsv(const fmaresult& result) {
    std::string out = fmaheader;
    // Writes every row, pending ones too, with blank numbers where nothing was measured.
    for (size_t i = 0; i < result.table.size(); ++i) appendrow(result, i, field, &out);
    return out;
}

// Members are built in declaration order, and rows_ is declared first. So the sizes below read the
// moved-in rows, not the empty argument.
fmarowrun::fmarowrun(const fmarequest& request, const normalbeam& beam, const datable& table,
                     std::vector<size_t> rows, const cellwatch& control)
    : rows_(std::move(rows)),
      work_(rows_.size()),
      lost_(rows_.size(), pending),
      values_(rows_.size() * fmacolumns, notanumber),
      done_(new std::atomic<uint8_t>[rows_.size()]) {
    for (size_t k = 0; k < rows_.size(); ++k) {
        // Gathers the chosen rows' initial conditions into one contiguous array, so the run sees
        // them as rows 0 to size-1. Slot k maps back to table row rows_[k].
        work_[k] = table.initial[rows_[k]];
        done_[k].store(0, std::memory_order_relaxed);
    }
    cellwatch c = control;
    // The copy of the watch carries this object's done flags. done(k) then reports slot k, and
    // every flag is zeroed before the thread starts.
    c.done = done_.get();
    // The lambda holds request and beam by reference, which is why they must outlive the object.
    // An engine that cannot start shows up as an exception, and it is kept in failure_.
    auto work = [this, c, &request, &beam] {
        try {
            const dasettings& settings = request.scan.settings;
            engineloan e = borrowengine(settings.engine, settings.lattice);
            trackindicators(*e, work_.data(), lost_.data(), values_.data(), work_.size(), settings.run.cells,
                            beam, fmaindicators(request), c);
        } catch (...) {
            failure_ = std::current_exception();
        }
        // The release store comes after failure_ is written. A caller that sees over() true
        // through its acquire load therefore also sees failure_, and failed() relies on this.
        over_.store(true, std::memory_order_release);
    };
    // Started last, once every array and flag exists; worker_ is also the last member declared.
    worker_ = std::thread(work);
}

fmarowrun::~fmarowrun() {
    // Joining does not set the stop flag. Without a stop through control, destruction waits for
    // the whole run.
    if (worker_.joinable()) worker_.join();
}

std::exception_ptr fmarowrun::finish() {
    if (worker_.joinable()) worker_.join();
    // The exception is taken out, so a second call returns null.
    return std::exchange(failure_, nullptr);
}

// `row` must be below the table's size and `values` must hold fmacolumns numbers; neither is
// checked here.
void setfmarow(fmaresult* result, size_t row, int64_t lost, const double* values) {
    result->table.lost[row] = lost;
    std::copy(values, values + fmacolumns,
              result->values.begin() + static_cast<std::ptrdiff_t>(row * fmacolumns));
}

std::string fmaparameters(const fmaresult& result, const fmarequest& request) {
    return scanparameters(result.table, request.scan.settings) + " window=" + std::to_string(request.window);
}

bool savefmacheckpoint(const std::string& path, const fmaresult& result, const std::string& parameters,
                       int* error) {
    // Only rows no longer pending are saved. exactfield writes infinities, so an infinite
    // reversibility error survives a restart.
    std::string text = std::string(checkpointfirstline) + "\nparameters " + parameters + "\n" + fmaheader;
    for (size_t i = 0; i < result.table.size(); ++i)
        if (result.table.lost[i] != pending) appendrow(result, i, exactfield, &text);
    outputfile out;
    if (!openoutput(&out, path.c_str())) {
        *error = out.error;
        return false;
    }
    errno = 0;
    // A short write leaves errno if it set one, else EIO. abortoutput then drops the file rather
    // than committing a partial checkpoint.
    if (std::fwrite(text.data(), 1, text.size(), out.file) != text.size()) {
        *error = errno ? errno : EIO;
        abortoutput(&out);
        return false;
    }
    if (!commitoutput(&out)) {
        *error = out.error;
        return false;
    }
    return true;
}

bool readfmacheckpoint(const std::string& text, const std::string& parameters, int64_t cells,
                       fmaresult* result, size_t* restored, bool* other, std::string* error) {
    *restored = 0;
    checkpointlines lines{text};
    // Checks the first line, the parameters and the header; *other is set there when only the
    // parameters differ.
    if (!readcheckpointstart(&lines, checkpointfirstline, parameters, fmaheader, other, error)) return false;
    std::string line;
    struct savedfma {
        size_t row;
        int64_t lost;
        double values[fmacolumns];
    };
    // Rows are parsed into this list and written to the result only after every line has passed.
    // Any failure therefore leaves the result untouched.
    std::vector<savedfma> rows;
    const datable& table = result->table;
    for (long number = 4; lines.next(&line); ++number) {
        const std::string where = "line " + std::to_string(number) + " of the checkpoint";
        char* end = nullptr;
        errno = 0;
        const long long index = std::strtoll(line.c_str(), &end, 10);
        // Indexes must rise strictly, which rules out both duplicates and reordering. Each must
        // also be a row of this table.
        if (end == line.c_str() || *end != ',' || errno != 0 || index < 0 ||
            static_cast<unsigned long long>(index) >= table.size() ||
            (!rows.empty() && static_cast<size_t>(index) <= rows.back().row)) {
            *error = where + " has no row index of this map in increasing order";
            return false;
        }
        savedfma saved{static_cast<size_t>(index), 0, {}};
        const std::string start = rowstart(table, saved.row);
        if (line.compare(0, start.size(), start) != 0) {
            *error = where + " is not a row of this map (another initial condition)";
            return false;
        }
        // lost_at_cell and the numbers: each field whole, a number empty only where missing.
        std::vector<std::string> fields;
        // Splits everything after the row's prefix at commas. A good row gives exactly 8 fields:
        // lost_at_cell and seven values.
        for (size_t from = start.size();;) {
            const size_t comma = line.find(',', from);
            fields.push_back(
                line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        bool ok = fields.size() == fmacolumns + 1 && !fields[0].empty();
        if (ok) {
            errno = 0;
            saved.lost = std::strtoll(fields[0].c_str(), &end, 10);
            ok = *end == '\0' && errno == 0 &&
                 (saved.lost == survived || (saved.lost >= 0 && saved.lost <= cells));
        }
        for (size_t k = 0; ok && k < fmacolumns; ++k) {
            const std::string& f = fields[k + 1];
            // NaN comes only from an empty field, so a written "nan" counts as damage. Infinities
            // parse and are kept.
            saved.values[k] = f.empty() ? notanumber : std::strtod(f.c_str(), &end);
            ok = f.empty() || (*end == '\0' && !std::isnan(saved.values[k]));
        }
        if (!ok) {
            *error = where + " is damaged";
            return false;
        }
        rows.push_back(saved);
    }
    // lines.pos short of the text's end means its last line had no line end, a write that was cut
    // off.
    if (lines.pos != text.size()) {
        *error = "the checkpoint's last line is cut short";
        return false;
    }
    for (const savedfma& r : rows) setfmarow(result, r.row, r.lost, r.values);
    *restored = rows.size();
    return true;
}

bool scanindicators(const datable& table, const dasettings& settings, const normalbeam& beam,
                    const cellwatch& watch, std::vector<int64_t>* lost, std::vector<double>* values) {
    indicatorsettings measure;
    // The tunes are not switched on here, so each row gets two values, fli and
    // reversibility_error; values is sized to match.
    measure.on = true;
    lost->assign(table.size(), pending);
    values->assign(table.size() * 2, notanumber);
    engineloan e = borrowengine(settings.engine, settings.lattice);
    return trackindicators(*e, table.initial.data(), lost->data(), values->data(), table.size(),
                           settings.run.cells, beam, measure, watch);
}

std::string indicatorscsv(const std::vector<int64_t>& lost, const std::vector<double>& values) {
    std::string csv = "index,lost_at_cell,fli,reversibility_error\n";
    // Writes one row per entry of lost; values must hold two numbers for each.
    for (size_t i = 0; i < lost.size(); ++i)
        csv += std::to_string(i) + "," + std::to_string(lost[i]) + "," + field(values[2 * i]) + "," +
               field(values[2 * i + 1]) + "\n";
    return csv;
}

std::string detuningcsv(const fmaresult& result) {
    std::string out = "tune1_0,tune2_0,dtune1_dj1,dtune1_dj2,dtune2_dj1,dtune2_dj2,rms1,rms2,points\n";
    // Not fitted gives eight empty fields and a point count of 0, so the file always has its one
    // row.
    if (!result.fitted) return out + ",,,,,,,,0\n";
    const detuning& f = result.fit;
    return out + realtext(f.tune0[0]) + "," + realtext(f.tune0[1]) + "," + realtext(f.slope[0][0]) + "," +
           realtext(f.slope[0][1]) + "," + realtext(f.slope[1][0]) + "," + realtext(f.slope[1][1]) + "," +
           realtext(f.rms[0]) + "," + realtext(f.rms[1]) + "," + std::to_string(f.points) + "\n";
}
