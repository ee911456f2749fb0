// The long-term dynamic aperture: the DA at ten counts of cells per decade and its fit.
#include "studies/longtermda.h"

#include <cmath>

#include "util/quantities.h"

// Each count's DA is the mean of the angles' lower edges. Counts with no edges are skipped, and so
// are counts whose angle count differs from the first one kept, so perangle stays rectangular.
longtermda longtermaperture(const datable& table, int64_t cells, int64_t fitfrom) {
    longtermda out;
    out.fitfrom = fitfrom;
    std::vector<std::vector<double>> perangle;  // [angle][count], from fitfrom
    std::vector<double> fitcells;
    size_t angles = 0;
    for (int64_t n : logspacedcells(cells)) {
        const std::vector<daedge> edges = apertureedges(table, n);
        if (edges.empty()) continue;
        if (angles != 0 && edges.size() != angles) continue;  // not the same angles
        angles = edges.size();
        double sum = 0;
        for (const daedge& e : edges) sum += e.lower;
        // Every count is recorded, but only counts from fitfrom on feed the fit.
        if (n >= fitfrom) {
            perangle.resize(angles);
            for (size_t a = 0; a < angles; ++a) perangle[a].push_back(edges[a].lower);
            fitcells.push_back(static_cast<double>(n));
        }
        out.cells.push_back(static_cast<double>(n));
        out.da.push_back(sum / static_cast<double>(edges.size()));
    }
    std::string error;
    out.fitted = fitdawithintervals(fitcells, perangle, daoverangles::mean, &out.fit, &error);
    // The fit's error text goes into the note together with fitfrom.
    if (!out.fitted)
        out.note = "no fit of the DA against cells from " + std::to_string(fitfrom) + " cells: " + error;
    return out;
}

namespace {

// One row: a fitted value, then its 68 % and 95 % bounds.
std::string valuerow(const char* quantity, const std::string& cells, const fitvalue& v) {
    return std::string(quantity) + "," + cells + "," + realtext(v.value) + "," + realtext(v.low68) + "," +
           realtext(v.high68) + "," + realtext(v.low95) + "," + realtext(v.high95) + "\n";
}

}  // namespace

std::string fitcsv(const longtermda& result) {
    std::string out = "quantity,cells,value,low68,high68,low95,high95\n";
    // The DA rows leave the four interval columns empty.
    for (size_t j = 0; j < result.cells.size(); ++j)
        out += "da," + std::to_string(static_cast<int64_t>(result.cells[j])) + "," + realtext(result.da[j]) +
               ",,,,\n";
    // Without a fit, the file holds only the header and the DA rows.
    if (!result.fitted) return out;
    const dafit& f = result.fit;
    out += valuerow("dinf", "", f.dinf);
    out += valuerow("b", "", f.b);
    out += valuerow("kappa", "", f.kappa);
    out += "rms,," + realtext(f.curve.rms) + ",,,,\n";
    for (int k = 0; k < 3; ++k)
        out += valuerow("extrapolated", std::to_string(static_cast<int64_t>(fitextrapolations[k])),
                        f.extrapolated[k]);
    return out;
}
