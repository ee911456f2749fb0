// The frequency map: the grid in metres or sigmas, the run through the indicators, the detuning
// fit and the CSV files.
#include "studies/fmascan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "studies/naff.h"
#include "studies/optics.h"

namespace {

// Tunes farther than this from the eigentunes are left out of the detuning fit.
constexpr double detuningreach = 0.03;
constexpr double notanumber = std::numeric_limits<double>::quiet_NaN();

std::string field(double v) { return std::isfinite(v) ? realtext(v) : ""; }

}  // namespace

std::string checkfmarequest(const fmarequest& request, const char* dashes) {
    const std::string d = dashes;
    if (std::string fault = checkdarequest(request.scan, dashes); !fault.empty()) return fault;
    const cellrun& run = request.scan.settings.run;
    if (run.accelerate) return d + "accelerate does not suit a frequency map (the tunes need a fixed energy)";
    if (request.scan.settings.refine != 0) return d + "refine does not suit a frequency map";
    if (run.cells % 2 != 0 || run.cells < 2 * fewestnaffsamples || run.cells > maxfmacells)
        return d + "cells needs an even number of cells from " + std::to_string(2 * fewestnaffsamples) +
               " to " + std::to_string(maxfmacells) + " (2N: the tunes of the first N and of the last N)";
    if (request.window < 0 || request.window > largestnafforder)
        return d + "window needs a window order from 0 to " + std::to_string(largestnafforder) + " (1: Hann)";
    if (request.resonanceorder < 1 || request.resonanceorder > largestresonanceorder)
        return d + "resonance-order needs an order from 1 to " + std::to_string(largestresonanceorder);
    return "";
}

bool requestbeam(const darequest& request, normalbeam* beam, std::string* error) {
    *beam = normalbeam{};
    engineoptions serial = request.settings.engine;
    serial.threads = 1;
    const double energy = daenergy(request);
    const std::vector<opticsrow> rows = opticsscan({energy}, serial, nullptr, request.settings.lattice);
    if (rows.empty() || !rows[0].found) {
        *error = "no closed orbit inside the aperture at " + shortreal(energy) + " MeV";
        return false;
    }
    if (!rows[0].haveform) {
        *error = "the closed orbit at " + shortreal(energy) +
                 " MeV has no normal modes (unstable motion or equal tunes), so no tunes or sigmas";
        return false;
    }
    beam->known = true;
    beam->form = rows[0].form;
    beam->orbit = rows[0].orbit;
    beam->emittance[0] = request.emittance[0];
    beam->emittance[1] = request.emittance[1];
    return true;
}

datable requestgrid(const darequest& request, const particle& centre, const normalbeam& beam,
                    const std::atomic<bool>* stop) {
    if (!request.sigmas) return polargrid(request.amplitudes, request.angles, centre, stop);
    datable table;
    table.reserve(static_cast<size_t>(request.angles.count) * static_cast<size_t>(request.amplitudes.count));
    for (int64_t j = 0; j < request.angles.count; ++j) {
        const double theta = request.angles.at(j);
        for (int64_t i = 0; i < request.amplitudes.count; ++i) {
            if (stop && stop->load(std::memory_order_relaxed)) return table;
            const particle p = normalgridpoint(beam, request.amplitudes.at(i), theta);
            table.add(p, std::hypot(p.x - beam.orbit.x, p.y - beam.orbit.y), theta);
        }
    }
    return table;
}

bool runfma(const fmarequest& request, const normalbeam& beam, fmaresult* result, const cellwatch& watch) {
    datable& table = result->table;
    const dasettings& settings = request.scan.settings;
    engine e(settings.engine, settings.lattice);
    indicatorsettings indicators;
    indicators.on = true;
    indicators.tunes = true;
    indicators.window = request.window;
    result->values.assign(table.size() * fmacolumns, notanumber);
    table.lost.assign(table.size(), pending);
    return trackindicators(e, table.initial.data(), table.lost.data(), result->values.data(), table.size(),
                           settings.run.cells, beam, indicators, watch);
}

void fitfmadetuning(const normalbeam& beam, fmaresult* result) {
    const datable& table = result->table;
    struct point {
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
        regular.push_back({j[0], j[1], v[0], v[1]});
    }
    // The smaller half of the actions (in units of the emittances), where the detuning is linear.
    auto size = [&](const point& p) { return p.j1 / beam.emittance[0] + p.j2 / beam.emittance[1]; };
    std::stable_sort(regular.begin(), regular.end(),
                     [&](const point& a, const point& b) { return size(a) < size(b); });
    regular.resize((regular.size() + 1) / 2);
    std::vector<double> j1, j2, nu1, nu2;
    for (const point& p : regular) {
        j1.push_back(p.j1);
        j2.push_back(p.j2);
        nu1.push_back(p.nu1);
        nu2.push_back(p.nu2);
    }
    result->fitted = fitdetuning(j1, j2, nu1, nu2, &result->fit, &result->fitnote);
    if (!result->fitted) result->fitnote = "no detuning fit: " + result->fitnote;
}

std::string fmacsv(const fmaresult& result) {
    const datable& table = result.table;
    std::string out =
        "index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,tune2,tune1_second,"
        "tune2_second,diffusion,fli,reversibility_error\n";
    for (size_t i = 0; i < table.size(); ++i) {
        const particle& p = table.initial[i];
        out += std::to_string(i) + "," + realtext(p.x) + "," + realtext(p.xp) + "," + realtext(p.y) + "," +
               realtext(p.yp) + "," + realtext(p.energy) + "," + realtext(table.amplitude[i]) + "," +
               realtext(table.angle[i]) + "," + std::to_string(table.lost[i]);
        for (size_t k = 0; k < fmacolumns; ++k) out += "," + field(result.values[i * fmacolumns + k]);
        out += "\n";
    }
    return out;
}

std::string detuningcsv(const fmaresult& result) {
    std::string out = "tune1_0,tune2_0,dtune1_dj1,dtune1_dj2,dtune2_dj1,dtune2_dj2,rms1,rms2,points\n";
    if (!result.fitted) return out + ",,,,,,,,0\n";
    const detuning& f = result.fit;
    return out + realtext(f.tune0[0]) + "," + realtext(f.tune0[1]) + "," + realtext(f.slope[0][0]) + "," +
           realtext(f.slope[0][1]) + "," + realtext(f.slope[1][0]) + "," + realtext(f.slope[1][1]) + "," +
           realtext(f.rms[0]) + "," + realtext(f.rms[1]) + "," + std::to_string(f.points) + "\n";
}
