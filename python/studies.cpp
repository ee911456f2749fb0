// The studies on NumPy arrays, as dicts of columns with the numbers of the tools' CSV files.
#include "python/studies.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "python/arguments.h"
#include "python/arrays.h"
#include "python/interruptible.h"
#include "python/progress.h"
#include "studies/dascan.h"
#include "studies/fmascan.h"
#include "studies/longtermda.h"
#include "studies/optics.h"
#include "studies/seeds.h"
#include "tracking/magneterrors.h"
#include "util/memoryplan.h"
#include "util/quantities.h"

namespace {

// The scan's rows from an (N, 5) or (N, 4) array, amplitudes and angles measured from the centre.
datable particletable(const py::handle& particles, double energy, const particle& centre) {
    // Rows are read row-major with k values each, so row i starts at v[i*k].
    particlearray rows = particlerows(particles, "particles", false, true);
    const py::ssize_t n = rows.shape(0), k = rows.shape(1);
    const double* v = rows.data();
    datable table;
    for (py::ssize_t i = 0; i < n; ++i) {
        // A row with the full particlecolumns count carries its own energy. A 4-column row takes
        // the energy argument.
        particle p{v[i * k], v[i * k + 1], v[i * k + 2], v[i * k + 3],
                   k == particlecolumns ? v[i * k + 4] : energy};
        // Every row's energy is checked, and the error names the row's index.
        if (!validenergy(p.energy))
            throw py::value_error("particles row " + std::to_string(i) +
                                  ": the energy must be a finite number of MeV above 0");
        // addabout stores the particle relative to the centre, so the table's amplitudes and
        // angles are measured from the orbit rather than the axis.
        table.addabout(p, centre);
    }
    return table;
}

// A grid axis's example, as a Python triple of the default's parts: ("1mm", "150mm", 150).
std::string tripleof(const char* text, bool quoted) {
    // Splits the text at its first two colons: "1mm:150mm:150" with quoted true becomes ("1mm",
    // "150mm", 150). The count in the third place is never quoted.
    std::string parts[3], t = text;
    for (int k = 0; k < 2; ++k) {
        const size_t colon = t.find(':');
        parts[k] = t.substr(0, colon);
        t = t.substr(colon + 1);
    }
    const std::string q = quoted ? "\"" : "";
    return "(" + q + parts[0] + q + ", " + q + parts[1] + q + ", " + t + ")";
}

// da_scan(seeds=...): the columns of voxda-da's PREFIX-seeds.csv and PREFIX-seeds-summary.csv.
py::dict seedscan(const datable& grid, const dasettings& base, int64_t from, int64_t to,
                  const particle& centre) {
    // Holds a row only for each seed whose scan returned true.
    std::vector<seedresult> results;
    std::atomic<bool> stop{false};
    cellwatch control;
    control.stop = &stop;
    runinterruptible(
        [&] {
            // The stop flag is checked between seeds, so an interrupt ends the loop. Seeds not yet
            // started add nothing.
            for (int64_t s = from; s <= to && !stop.load(); ++s) {
                dasettings settings = base;
                settings.lattice = withseed(base.lattice, static_cast<uint64_t>(s));
                // Each seed starts from a fresh copy of the untracked grid and of the base
                // settings. Without the copies, one seed's losses would carry into the next seed.
                datable table = grid;
                if (runscan(&table, settings, localtracker(settings, control, scanwatch())))
                    results.push_back(
                        {static_cast<uint64_t>(s), aperturesummaries(table, settings.run.cells)});
            }
        },
        stop);
    std::vector<int64_t> seed, cells;
    std::vector<double> minlower, minupper, meanlower, meanupper;
    // Flattens into one row per seed and count of cells. Three seeds with two summaries each give
    // six rows.
    for (const seedresult& r : results)
        for (const aperturesummary& a : r.summaries) {
            seed.push_back(static_cast<int64_t>(r.seed));
            cells.push_back(a.cells);
            minlower.push_back(a.minlower);
            minupper.push_back(a.minupper);
            meanlower.push_back(a.meanlower);
            meanupper.push_back(a.meanupper);
        }
    py::dict perseed;
    perseed["seed"] = column(seed);
    perseed["cells"] = column(cells);
    perseed["min_lower_m"] = column(minlower);
    perseed["min_upper_m"] = column(minupper);
    perseed["mean_lower_m"] = column(meanlower);
    perseed["mean_upper_m"] = column(meanupper);
    std::vector<int64_t> scells, sseeds;
    std::vector<double> columns[6];
    // summariseseeds gives one row per count of cells, made across all the seeds that finished.
    for (const seedsummary& s : summariseseeds(results)) {
        scells.push_back(s.cells);
        sseeds.push_back(s.seeds);
        const double values[6] = {s.minofmin,  s.meanofmin,  s.maxofmin,
                                  s.minofmean, s.meanofmean, s.maxofmean};
        for (int k = 0; k < 6; ++k) columns[k].push_back(values[k]);
    }
    py::dict summary;
    summary["cells"] = column(scells);
    summary["seeds"] = column(sseeds);
    const char* names[6] = {"min_of_min_m",  "mean_of_min_m",  "max_of_min_m",
                            "min_of_mean_m", "mean_of_mean_m", "max_of_mean_m"};
    for (int k = 0; k < 6; ++k) summary[names[k]] = column(columns[k]);
    py::dict result;
    result["seeds"] = perseed;
    result["seeds_summary"] = summary;
    result["centre"] = column(std::vector<double>{centre.x, centre.xp, centre.y, centre.yp, centre.energy});
    result["beam_edge_m"] = beamedge();
    return result;
}

// An amplitude in sigmas from a text such as "2sigma"; ValueError otherwise.
double sigmaof(const py::handle& value, const std::string& what) {
    double sigmas;
    // Anything that is not a string fails before parsing, and the message shows the value as
    // Python prints it.
    if (!py::isinstance<py::str>(value) || !parsesigmas(value.cast<std::string>(), &sigmas))
        throw py::value_error(
            badvalue(what, "an amplitude in sigmas such as \"2sigma\"", py::str(value).cast<std::string>()));
    return sigmas;
}

// Whether an amplitude triple is in sigmas: its first bound a text ending in sigma or σ.
bool insigmas(const py::object& amplitude) {
    if (!py::isinstance<py::tuple>(amplitude) && !py::isinstance<py::list>(amplitude)) return false;
    const py::sequence s = amplitude.cast<py::sequence>();
    // An empty sequence or a first bound that is not text counts as metres.
    if (s.size() == 0 || !py::isinstance<py::str>(s[0])) return false;
    const std::string first = s[0].cast<std::string>();
    return first.find("sigma") != std::string::npos || first.find("\u03c3") != std::string::npos;
}

// The emittances of `emittance` (one value or a pair, m rad) into e; ValueError otherwise.
void emittanceof(const py::object& emittance, double e[2]) {
    // A sequence is rebuilt as comma-joined text of its numbers, each checked by realof, so that
    // parseemittances reads the same form as the command-line text.
    const std::string text = py::isinstance<py::tuple>(emittance) || py::isinstance<py::list>(emittance)
                                 ? [&] {
                                       const py::sequence s = emittance.cast<py::sequence>();
                                       std::string t;
                                       for (size_t k = 0; k < s.size(); ++k)
                                           t += (k ? "," : "") + realtext(realof(s[k], "emittance"));
                                       return t;
                                   }()
                                 : realtext(realof(emittance, "emittance"));
    if (!parseemittances(text, e))
        throw py::value_error(badvalue("emittance", "one or two emittances in m rad such as 1.5e-4", text));
}

// voxda-da's PREFIX-fit.csv as columns: quantity, cells (NaN where the CSV's field is empty),
// value, low68, high68, low95, high95.
py::dict fitcolumns(const longtermda& result) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::list quantity;
    std::vector<double> cells, value, low68, high68, low95, high95;
    // Appends one row to all seven columns. A row without bounds gets NaN for all four interval
    // ends.
    auto row = [&](const char* name, double at, double v, const fitvalue* bounds) {
        quantity.append(name);
        cells.push_back(at);
        value.push_back(v);
        low68.push_back(bounds ? bounds->low68 : nan);
        high68.push_back(bounds ? bounds->high68 : nan);
        low95.push_back(bounds ? bounds->low95 : nan);
        high95.push_back(bounds ? bounds->high95 : nan);
    };
    // Gives one "da" row per count of cells, with no interval.
    for (size_t j = 0; j < result.cells.size(); ++j) row("da", result.cells[j], result.da[j], nullptr);
    // The fit rows appear only when the fit succeeded. Their cells are NaN except the extrapolated
    // rows, which carry fitextrapolations[k].
    if (result.fitted) {
        const dafit& f = result.fit;
        row("dinf", nan, f.dinf.value, &f.dinf);
        row("b", nan, f.b.value, &f.b);
        row("kappa", nan, f.kappa.value, &f.kappa);
        row("rms", nan, f.curve.rms, nullptr);
        for (int k = 0; k < 3; ++k)
            row("extrapolated", fitextrapolations[k], f.extrapolated[k].value, &f.extrapolated[k]);
    }
    py::dict columns;
    // The names become a NumPy array of strings, and the other columns become float arrays.
    columns["quantity"] = py::module_::import("numpy").attr("array")(quantity);
    columns["cells"] = column(cells);
    columns["value"] = column(value);
    columns["low68"] = column(low68);
    columns["high68"] = column(high68);
    columns["low95"] = column(low95);
    columns["high95"] = column(high95);
    return columns;
}

// The columns a study's table starts with, as its CSV file: index, the initial condition,
// amplitude_m, angle_deg and lost_at_cell.
py::dict tablecolumns(const datable& table) {
    const size_t n = table.size();
    // The index runs from 0 to n-1, the row's position in the table.
    std::vector<int64_t> index(n);
    std::vector<double> x(n), xp(n), y(n), yp(n), e(n);
    for (size_t i = 0; i < n; ++i) {
        index[i] = static_cast<int64_t>(i);
        const particle& p = table.initial[i];
        x[i] = p.x;
        xp[i] = p.xp;
        y[i] = p.y;
        yp[i] = p.yp;
        e[i] = p.energy;
    }
    py::dict rows;
    rows["index"] = column(index);
    rows["x_m"] = column(x);
    rows["xp_rad"] = column(xp);
    rows["y_m"] = column(y);
    rows["yp_rad"] = column(yp);
    rows["energy_mev"] = column(e);
    rows["amplitude_m"] = column(table.amplitude);
    rows["angle_deg"] = column(table.angle);
    rows["lost_at_cell"] = column(table.lost);
    return rows;
}

}  // namespace

py::dict dascan(const py::object& particles, const py::object& amplitude, const py::object& angles,
                const py::object& energy, const py::object& about, const py::object& cells,
                const py::object& math, const py::object& accelerate, const py::object& refine,
                const py::object& threads, const py::object& lattice, const py::object& progressflag,
                const py::object& seeds, const py::object& emittance, const py::object& indicatorsflag,
                const py::object& fitflag, const py::object& fitfrom) {
    const bool progress = flagof(progressflag, "progress"), indicators = flagof(indicatorsflag, "indicators"),
               fit = flagof(fitflag, "fit");
    // fit_from falls back to defaultfitfrom. A given value below 10 cells raises ValueError.
    int64_t firstfitted = defaultfitfrom;
    if (!fitfrom.is_none()) {
        firstfitted = wholeof(fitfrom, "fit_from");
        if (firstfitted < 10)
            throw py::value_error(badvalue("fit_from", "a number of cells of 10 or more",
                                           py::str(fitfrom).cast<std::string>()));
    }
    darequest request;
    dasettings& settings = request.settings;
    settings.lattice = latticeof(lattice);
    request.energygiven = !energy.is_none();
    if (request.energygiven) request.energy = energyof(energy, "energy");
    if (!cells.is_none()) settings.run.cells = wholeof(cells, "cells");
    settings.engine = engineoptionsof(math, threads);
    accelerationof(accelerate, &settings.run);
    if (!refine.is_none()) {
        settings.refine = lengthof(refine, "refine");
        // Written as !(refine > 0) so that NaN is rejected as well as zero and negatives.
        if (!(settings.refine > 0))
            throw py::value_error(badvalue("refine", valuekind::refine, py::str(refine).cast<std::string>()));
    }
    if (!about.is_none()) {
        // The value is turned into text before the type check, so the error message can show any
        // value. Only the exact strings "orbit" and "axis" pass.
        const std::string centre = py::str(about).cast<std::string>();
        if (!py::isinstance<py::str>(about) || (centre != "orbit" && centre != "axis"))
            throw py::value_error(badvalue("about", "\"orbit\" or \"axis\"", centre));
        request.aboutorbit = centre == "orbit";
    }
    request.particlesgiven = !particles.is_none();
    request.gridgiven = !amplitude.is_none() || !angles.is_none();
    if (!emittance.is_none()) emittanceof(emittance, request.emittance);
    // The grid axes are parsed only without particles. Given particles leave amplitude and angles
    // unparsed here.
    if (!request.particlesgiven) {
        // The first bound's unit picks both the parser and the example shown in an error: sigmas
        // or lengths.
        request.sigmas = !amplitude.is_none() && insigmas(amplitude);
        if (request.sigmas)
            request.amplitudes = rangeof(amplitude, "amplitude", "(\"1sigma\", \"12sigma\", 60)", sigmaof);
        else if (!amplitude.is_none())
            request.amplitudes =
                rangeof(amplitude, "amplitude", tripleof(defaultamplitudes, true) + " or (0.005, 0.09, 10)",
                        lengthof);
        if (!angles.is_none())
            request.angles = rangeof(angles, "angles", tripleof(defaultangles, false), angleof);
    }
    // checkdarequest checks the request as a whole. Any non-empty fault becomes a ValueError.
    if (std::string fault = checkdarequest(request, ""); !fault.empty()) throw py::value_error(fault);
    if (indicators && settings.run.accelerate)
        throw py::value_error("indicators needs a fixed energy: not with accelerate");
    if (fit && request.particlesgiven)
        throw py::value_error(
            "fit needs a grid: given particles have their survival, not an aperture per angle");
    if ((indicators || fit) && !seeds.is_none())
        throw py::value_error("indicators and fit belong to a single scan, not to one over seeds");
    // The memory planned before anything is allocated: a grid's rows are the product of its counts.
    uint64_t planrows = 0, planangles = 0;
    // The memory check runs before the table is built. For given particles it takes the array's
    // first dimension as the row count and half of that as the angles: 1000 rows plan for 500
    // angles.
    if (request.particlesgiven) {
        const py::array given = py::array::ensure(particles);
        planrows = given && given.ndim() >= 1 ? static_cast<uint64_t>(given.shape(0)) : 0;
        planangles = planrows / 2;
    } else {
        // The product saturates instead of wrapping, so absurd counts fail the memory check rather
        // than passing as a small number.
        planrows = saturatedproduct(static_cast<uint64_t>(request.amplitudes.count),
                                    static_cast<uint64_t>(request.angles.count));
        planangles = static_cast<uint64_t>(request.angles.count);
    }
    if (std::string plan = checkdamemory(planrows, planangles, settings, 0, usablememory(), "this machine");
        !plan.empty()) {
        // Raised as Python's MemoryError, with the plan's message.
        PyErr_SetString(PyExc_MemoryError, plan.c_str());
        throw py::error_already_set();
    }

    // Over seeds, as voxda-da --seeds: every seed's ring from the grid about the perfect ring's orbit.
    int64_t seedfrom = 0, seedto = -1;
    if (!seeds.is_none()) {
        const std::string what = "a pair (FROM, TO) of seeds with FROM <= TO, at most 100000";
        // A string is a sequence in Python, so it is excluded explicitly. Exactly two bounds are
        // required.
        if (!py::isinstance<py::sequence>(seeds) || py::isinstance<py::str>(seeds) || py::len(seeds) != 2)
            throw py::value_error(badvalue("seeds", what, py::str(seeds).cast<std::string>()));
        seedfrom = wholeof(seeds[py::int_(0)], "seeds[0]");
        seedto = wholeof(seeds[py::int_(1)], "seeds[1]");
        // Allows at most 100000 seeds: (1, 100000) passes with a difference of 99999, and (0,
        // 100000) fails.
        if (seedto < seedfrom || seedto - seedfrom >= 100000)
            throw py::value_error(badvalue("seeds", what, py::str(seeds).cast<std::string>()));
        if (settings.lattice.errorsfrom != errorsource::generator)
            throw py::value_error(
                "seeds needs a lattice whose errors come from the generator ([errors] in the "
                "lattice file)");
    }
    particle centre;
    bool found, modes = true;
    normalbeam sigmabeam;  // the normal modes of a grid in sigmas, and of the indicators
    std::string error;
    {
        // The GIL is released while the orbit is searched, so other Python threads can run. The
        // block touches no Python objects.
        py::gil_scoped_release release;
        darequest centred = request;
        // Over seeds, the centre is found on the perfect ring, and every seed's grid is taken
        // about it.
        if (!seeds.is_none()) centred.settings.lattice = perfectring(settings.lattice);
        found = dacentre(centred, &centre);
        // Normal modes are computed only for a grid in sigmas or for indicators. Otherwise modes
        // stays true.
        if (found && (request.sigmas || indicators)) modes = requestbeam(request, &sigmabeam, &error);
    }
    // Raised after the block closes, with the GIL held again.
    if (!found) throw py::value_error(noorbitmessage(request, ""));
    if (!modes) throw py::value_error(error);
    settings.centre = centre;
    datable table = request.particlesgiven ? particletable(particles, daenergy(request), centre)
                                           : requestgrid(request, centre, sigmabeam);
    // The indicators measure in the normal modes of the closed orbit at one energy.
    for (size_t i = 0; indicators && i < table.size(); ++i)
        if (table.initial[i].energy != sigmabeam.orbit.energy)
            throw py::value_error("indicators needs every particle at the scan's energy (" +
                                  shortreal(sigmabeam.orbit.energy) + " MeV)");

    std::atomic<bool> stop{false};
    cellwatch control;
    control.stop = &stop;
    // Returns before any progress display is set up, so seed scans show none.
    if (!seeds.is_none()) return seedscan(table, settings, seedfrom, seedto, centre);
    pythonprogress shown(progress, "da_scan");
    progressmailbox mailbox;
    scanwatch watch;
    // Runs on the work thread, so it only stores the figures in the mailbox. The callback given to
    // runinterruptible shows them on the thread that holds the GIL.
    if (progress)
        watch = [&](const scanprogress& p, const std::function<std::vector<int64_t>()>&) {
            progressfigures f;
            f.done = p.done;
            f.total = p.rows;
            f.rate = p.rate;
            f.secondsleft = p.secondsleft;
            mailbox.put(f);
        };
    runinterruptible([&] { runscan(&table, settings, localtracker(settings, control, watch)); }, stop,
                     [&] { shown.show(mailbox.get()); });
    // The closing line reports the table's size and the cells tracked.
    shown.close(std::to_string(table.size()) + " particles, " + std::to_string(settings.run.cells) + " cells",
                static_cast<int64_t>(table.size()));
    std::vector<int64_t> indicatorlost;
    std::vector<double> indicatorvalues;
    // The indicators are a second interruptible run over the tracked table, with no progress
    // shown.
    if (indicators)
        runinterruptible(
            [&] { scanindicators(table, settings, sigmabeam, control, &indicatorlost, &indicatorvalues); },
            stop, [] {});

    // The table: voxda-da's PREFIX.csv, one row per particle.
    py::dict rows = tablecolumns(table);
    std::vector<int64_t> lostcell(table.size());
    // Converts each particle's lost_at_cell into its cell within the turn, using the lattice's
    // cells per turn.
    for (size_t i = 0; i < table.size(); ++i)
        lostcell[i] = lostincell(table.lost[i], request.settings.lattice.cellsperturn);
    rows["lost_in_cell"] = column(lostcell);

    // The aperture: voxda-da's PREFIX-da.csv, its rows per angle, and its min and mean rows side
    // by side, one row per count of cells.
    const double edge = beamedge();
    std::vector<int64_t> apcells, sumcells;
    std::vector<double> apangle, aplower, apupper, minlower, minupper, meanlower, meanupper, siglower,
        sigupper;
    for (const aperturesummary& s : aperturesummaries(table, request.settings.run.cells)) {
        // Each count of cells contributes one aperture row per angle and one summary row.
        for (const daedge& d : s.edges) {
            apcells.push_back(s.cells);
            apangle.push_back(d.angle);
            aplower.push_back(d.lower);
            apupper.push_back(d.upper);
            if (request.sigmas) {
                // A grid in sigmas also gets its edges divided by the metres per sigma at that
                // angle.
                const double scale = metrespersigma(sigmabeam, d.angle);
                siglower.push_back(d.lower / scale);
                sigupper.push_back(d.upper / scale);
            }
        }
        sumcells.push_back(s.cells);
        minlower.push_back(s.minlower);
        minupper.push_back(s.minupper);
        meanlower.push_back(s.meanlower);
        meanupper.push_back(s.meanupper);
    }
    // Takes the vector by value, so the metre columns stay unchanged. 0.03 m with a beam edge of
    // 0.015 m gives 2 edges.
    auto inedges = [edge](std::vector<double> metres) {
        for (double& v : metres) v = v / edge;
        return column(metres);
    };
    py::dict aperture;
    aperture["cells"] = column(apcells);
    aperture["angle_deg"] = column(apangle);
    aperture["lower_m"] = column(aplower);
    aperture["upper_m"] = column(apupper);
    aperture["lower_edges"] = inedges(aplower);
    aperture["upper_edges"] = inedges(apupper);
    if (request.sigmas) {
        aperture["lower_sigma"] = column(siglower);
        aperture["upper_sigma"] = column(sigupper);
    }
    py::dict summary;
    summary["cells"] = column(sumcells);
    summary["min_lower_m"] = column(minlower);
    summary["min_upper_m"] = column(minupper);
    summary["min_lower_edges"] = inedges(minlower);
    summary["min_upper_edges"] = inedges(minupper);
    summary["mean_lower_m"] = column(meanlower);
    summary["mean_upper_m"] = column(meanupper);
    summary["mean_lower_edges"] = inedges(meanlower);
    summary["mean_upper_edges"] = inedges(meanupper);

    py::dict result;
    result["particles"] = rows;
    // A given beam reports its survival in place of the aperture and summary.
    if (request.particlesgiven) {
        // A beam is no grid: its survival against cells, as voxda-da's PREFIX-survival.csv.
        std::vector<int64_t> survcells, surviving;
        std::vector<double> fraction, lower, upper;
        // Amplitudes in the optics of the closed orbit; none when it has no normal modes.
        normalbeam optics;
        {
            py::gil_scoped_release release;
            std::string why;
            // Without normal modes, a default normalbeam is used and the reason is dropped.
            if (!requestbeam(request, &optics, &why)) optics = normalbeam{};
        }
        for (const survivalrow& r : beamsurvival(table, settings.run.cells, optics)) {
            survcells.push_back(r.cells);
            surviving.push_back(r.surviving);
            // The fraction is NaN when no particle was tracked that far. 45 surviving of 50 gives
            // 0.9.
            fraction.push_back(r.tracked ? static_cast<double>(r.surviving) / static_cast<double>(r.tracked)
                                         : std::numeric_limits<double>::quiet_NaN());
            lower.push_back(r.lower);
            upper.push_back(r.upper);
        }
        py::dict survival;
        survival["cells"] = column(survcells);
        survival["surviving"] = column(surviving);
        survival["fraction"] = column(fraction);
        survival["lower_m"] = column(lower);
        survival["upper_m"] = column(upper);
        survival["lower_edges"] = inedges(lower);
        survival["upper_edges"] = inedges(upper);
        result["survival"] = survival;
    } else {
        result["aperture"] = aperture;
        result["summary"] = summary;
    }
    if (indicators) {
        std::vector<int64_t> index(table.size());
        std::vector<double> fli(table.size()), reversibility(table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            index[i] = static_cast<int64_t>(i);
            // indicatorvalues holds two values per particle: FLI at 2i and the reversibility error
            // at 2i+1.
            fli[i] = indicatorvalues[2 * i];
            reversibility[i] = indicatorvalues[2 * i + 1];
        }
        py::dict measured;
        measured["index"] = column(index);
        measured["lost_at_cell"] = column(indicatorlost);
        measured["fli"] = column(fli);
        measured["reversibility_error"] = column(reversibility);
        result["indicators"] = measured;
    }
    // The long-term fit uses the cells from fit_from on.
    if (fit) result["fit"] = fitcolumns(longtermaperture(table, settings.run.cells, firstfitted));
    result["centre"] = column(std::vector<double>{centre.x, centre.xp, centre.y, centre.yp, centre.energy});
    result["beam_edge_m"] = edge;
    return result;
}

py::dict optics(const py::object& energies, const py::object& math, const py::object& threads,
                const py::object& lattice, const py::object& progressflag) {
    const bool progress = flagof(progressflag, "progress");
    opticsrequest request;
    request.lattice = latticeof(lattice);
    std::vector<double>& list = request.energies;
    // energiesgiven is always true here, whatever form energies takes.
    request.energiesgiven = true;
    // Bytes are a sequence of small numbers to Python: b"800" would be three energies.
    if (py::isinstance<py::bytes>(energies) ||
        py::isinstance(energies, py::module_::import("builtins").attr("bytearray")))
        throw py::type_error(
            "energies must be a number, a text such as \"800MeV\" or a sequence of them, not " +
            std::string(py::str(py::type::of(energies).attr("__name__"))));
    // Treated as one energy: a string, anything that is not a sequence, or a 0-dimensional array.
    if (py::isinstance<py::str>(energies) || !py::isinstance<py::sequence>(energies) ||
        (py::isinstance<py::array>(energies) && py::reinterpret_borrow<py::array>(energies).ndim() == 0)) {
        list.push_back(energyof(energies, "energies"));
    } else {
        // Arrays must be flat. Each element's error names its index, as in "energies[2]".
        if (py::isinstance<py::array>(energies) && py::reinterpret_borrow<py::array>(energies).ndim() != 1)
            throw py::value_error("energies must be one energy or a flat sequence of energies");
        size_t i = 0;
        for (const py::handle& value : energies)
            list.push_back(energyof(value, "energies[" + std::to_string(i++) + "]"));
    }
    // The request's own engine options serve as the defaults for anything math and threads leave
    // unset.
    request.engine = engineoptionsof(math, threads, request.engine);
    if (std::string fault = checkopticsrequest(request, ""); !fault.empty()) throw py::value_error(fault);

    std::vector<opticsrow> rows;
    std::atomic<bool> stop{false};
    // Counted by the scan thread and read without ordering by the progress callback. Only the
    // display depends on it.
    std::atomic<int64_t> done{0};
    // The energies to scan are fixed before the scan starts, so the progress total is known from
    // the beginning.
    const std::vector<double> scanned = opticsenergies(request);
    pythonprogress shown(progress, "optics");
    const auto start = std::chrono::steady_clock::now();
    runinterruptible(
        [&] { rows = opticsscan(scanned, request.engine, &stop, request.lattice, &done); }, stop,
        [&] {
            progressfigures f;
            f.done = done.load(std::memory_order_relaxed);
            f.total = static_cast<int64_t>(scanned.size());
            f.items = "energies";
            f.rateunit = "energies/s";
            // steadypace fills in the rate and time left from the count and the elapsed seconds.
            steadypace(&f, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            shown.show(f);
        });
    shown.close(std::to_string(rows.size()) + (rows.size() == 1 ? " energy" : " energies"),
                static_cast<int64_t>(rows.size()));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t n = rows.size();
    // Columns start at NaN, so an energy without an orbit keeps NaN everywhere except its energy.
    std::vector<double> energy(n), x(n, nan), xp(n, nan), y(n, nan), yp(n, nan), tune1(n, nan), tune2(n, nan),
        det(n, nan);
    std::vector<std::vector<double>> dispersion(4, std::vector<double>(n, nan)),
        modes(8, std::vector<double>(n, nan)), w(16, std::vector<double>(n, nan));
    py::array_t<bool> stable(static_cast<py::ssize_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const opticsrow& r = rows[i];
        energy[i] = r.energy;
        // stable is false for an energy whose orbit was not found.
        stable.mutable_at(i) = r.found && r.stable;
        if (!r.found) continue;
        x[i] = r.orbit.x;
        xp[i] = r.orbit.xp;
        y[i] = r.orbit.y;
        yp[i] = r.orbit.yp;
        det[i] = r.det;
        // The tunes need a stable orbit. The orbit and det need only a found one.
        if (r.stable) {
            tune1[i] = r.tune1;
            tune2[i] = r.tune2;
        }
        if (r.havedispersion)
            for (int k = 0; k < 4; ++k) dispersion[k][i] = r.dispersion[k];
        if (r.haveform) {
            const normalform& f = r.form;
            for (int k = 0; k < 2; ++k) {
                // Four values per mode, in the order of modenames: k=0 fills beta1x_m to alpha1y,
                // and k=1 fills beta2x_m to alpha2y.
                modes[4 * k][i] = f.betax[k];
                modes[4 * k + 1][i] = f.alphax[k];
                modes[4 * k + 2][i] = f.betay[k];
                modes[4 * k + 3][i] = f.alphay[k];
            }
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) w[4 * a + b][i] = f.w[a][b];
        }
    }
    py::dict result;
    result["energy_mev"] = column(energy);
    result["x_m"] = column(x);
    result["xp_rad"] = column(xp);
    result["y_m"] = column(y);
    result["yp_rad"] = column(yp);
    result["tune1"] = column(tune1);
    result["tune2"] = column(tune2);
    result["det"] = column(det);
    result["stable"] = stable;
    const char* dispersionnames[4] = {"dispx_m", "dispxp_rad", "dispy_m", "dispyp_rad"};
    for (int k = 0; k < 4; ++k) result[dispersionnames[k]] = column(dispersion[k]);
    const char* modenames[8] = {"beta1x_m", "alpha1x", "beta1y_m", "alpha1y",
                                "beta2x_m", "alpha2x", "beta2y_m", "alpha2y"};
    for (int k = 0; k < 8; ++k) result[modenames[k]] = column(modes[k]);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            result[("w" + std::to_string(a + 1) + std::to_string(b + 1)).c_str()] = column(w[4 * a + b]);
    // A ring's columns, as voxda-optics adds them: the tunes per turn and the largest closed-orbit
    // distortion in x and y with its cell.
    if (request.lattice.cellsperturn > 1) {
        std::vector<double> turn1(n, nan), turn2(n, nan), codx(n, nan), cody(n, nan);
        std::vector<int64_t> codxcell(n, -1), codycell(n, -1);
        for (size_t i = 0; i < n; ++i) {
            const opticsrow& r = rows[i];
            if (!r.found) continue;
            if (r.stable) {
                turn1[i] = r.turntune1;
                turn2[i] = r.turntune2;
            }
            codx[i] = r.codx;
            cody[i] = r.cody;
            codxcell[i] = r.codxcell;
            codycell[i] = r.codycell;
        }
        result["turn_tune1"] = column(turn1);
        result["turn_tune2"] = column(turn2);
        result["cod_x_max_m"] = column(codx);
        result["cod_x_cell"] = column(codxcell);
        result["cod_y_max_m"] = column(cody);
        result["cod_y_cell"] = column(codycell);
    }
    return result;
}

py::dict frequencymap(const py::object& particles, const py::object& amplitude, const py::object& angles,
                      const py::object& emittance, const py::object& energy, const py::object& about,
                      const py::object& cells, const py::object& window, const py::object& math,
                      const py::object& threads, const py::object& lattice, const py::object& progressflag) {
    const bool progress = flagof(progressflag, "progress");
    fmarequest request;
    darequest& scan = request.scan;
    dasettings& settings = scan.settings;
    settings.lattice = latticeof(lattice);
    scan.energygiven = !energy.is_none();
    if (scan.energygiven) scan.energy = energyof(energy, "energy");
    if (!cells.is_none()) settings.run.cells = wholeof(cells, "cells");
    // The window is narrowed to int after wholeof reads it.
    if (!window.is_none()) request.window = static_cast<int>(wholeof(window, "window"));
    settings.engine = engineoptionsof(math, threads);
    if (!about.is_none()) {
        const std::string centre = py::str(about).cast<std::string>();
        if (!py::isinstance<py::str>(about) || (centre != "orbit" && centre != "axis"))
            throw py::value_error(badvalue("about", "\"orbit\" or \"axis\"", centre));
        scan.aboutorbit = centre == "orbit";
    }
    if (!emittance.is_none()) emittanceof(emittance, scan.emittance);
    // The default amplitude axis is set first, so a grid given only angles still has amplitudes.
    scan.amplitudes = gridaxis("1mm:60mm:60", parselength);
    scan.particlesgiven = !particles.is_none();
    scan.gridgiven = !amplitude.is_none() || !angles.is_none();
    if (!scan.particlesgiven) {
        if (!amplitude.is_none()) {
            // Amplitudes count as sigmas only when they were given and their first bound is in
            // sigmas.
            scan.sigmas = insigmas(amplitude);
            scan.amplitudes = scan.sigmas
                                  ? rangeof(amplitude, "amplitude", "(\"0.1sigma\", \"2sigma\", 20)", sigmaof)
                                  : rangeof(amplitude, "amplitude", "(\"1mm\", \"60mm\", 60)", lengthof);
        }
        if (!angles.is_none()) scan.angles = rangeof(angles, "angles", "(-90, 90, 19)", angleof);
    }
    if (std::string fault = checkfmarequest(request, ""); !fault.empty()) throw py::value_error(fault);

    normalbeam beam;
    particle centre;
    bool found, haveorbit;
    std::string error;
    {
        py::gil_scoped_release release;
        // The normal modes come first. The centre is searched only when they were found.
        found = requestbeam(scan, &beam, &error);
        haveorbit = found && dacentre(scan, &centre);
    }
    if (!found) throw py::value_error(error);
    if (!haveorbit) throw py::value_error(noorbitmessage(scan, ""));
    fmaresult result;
    result.table = scan.particlesgiven ? particletable(particles, daenergy(scan), centre)
                                       : requestgrid(scan, centre, beam);
    // Every particle must have exactly the energy of the map's orbit.
    for (const particle& p : result.table.initial)
        if (p.energy != beam.orbit.energy)
            throw py::value_error("every particle must have the energy of the map (" +
                                  shortreal(beam.orbit.energy) + " MeV)");

    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    cellwatch control;
    control.stop = &stop;
    // Counts finished particles for the progress callback.
    control.finished = &done;
    const int64_t total = static_cast<int64_t>(result.table.size()), run = settings.run.cells;
    pythonprogress shown(progress, "fma");
    const auto start = std::chrono::steady_clock::now();
    // The figures of voxda-fma's progress line: particles done, particle-cells per second.
    runinterruptible([&] { runfma(request, beam, &result, control); }, stop,
                     [&] {
                         progressfigures f;
                         f.done = done.load(std::memory_order_relaxed);
                         f.total = total;
                         const double seconds =
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                         // Rates need at least one particle done and some time elapsed. 200 of
                         // 1000 particles over 1000 cells in 10 s give 20000 particle-cells/s and
                         // 800*10/200 = 40 s left.
                         if (f.done > 0 && seconds > 0) {
                             f.rate = static_cast<double>(f.done) * static_cast<double>(run) / seconds;
                             f.secondsleft = static_cast<double>(f.total - f.done) * seconds /
                                             static_cast<double>(f.done);
                         }
                         shown.show(f);
                     });
    shown.close(std::to_string(total) + " particles, " + std::to_string(run) + " cells", total);
    // The detuning is fitted from the tracked results after tracking ends.
    fitfmadetuning(beam, &result);

    const size_t n = result.table.size();
    // result.values is row-major, with fmacolumns values per particle, and is transposed here into
    // columns.
    std::vector<std::vector<double>> values(fmacolumns, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < fmacolumns; ++k) values[k][i] = result.values[i * fmacolumns + k];
    py::dict rows = tablecolumns(result.table);
    indicatorsettings all;
    all.tunes = true;
    // Column names come from indicatornames with tunes enabled. The first fmacolumns names are
    // used.
    const std::vector<std::string> names = indicatornames(all);
    for (size_t k = 0; k < fmacolumns; ++k) rows[names[k].c_str()] = column(values[k]);
    py::dict detuned;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const detuning& f = result.fit;
    const bool ok = result.fitted;
    // An unfitted detuning gives NaN for every value and 0 points.
    detuned["tune1_0"] = ok ? f.tune0[0] : nan;
    detuned["tune2_0"] = ok ? f.tune0[1] : nan;
    detuned["dtune1_dj1"] = ok ? f.slope[0][0] : nan;
    detuned["dtune1_dj2"] = ok ? f.slope[0][1] : nan;
    detuned["dtune2_dj1"] = ok ? f.slope[1][0] : nan;
    detuned["dtune2_dj2"] = ok ? f.slope[1][1] : nan;
    detuned["points"] = ok ? f.points : 0;
    py::dict out;
    out["particles"] = rows;
    out["detuning"] = detuned;
    return out;
}
