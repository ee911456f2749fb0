// Statistics of the dynamic aperture over the random seeds of a ring's magnet errors.
#include "studies/seeds.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "util/quantities.h"

namespace {

// A NaN bound is written as an empty field, so a bound that does not exist leaves its CSV cell
// blank.
std::string field(double v) { return std::isnan(v) ? std::string() : realtext(v); }

}  // namespace

std::string seedscsv(const std::vector<seedresult>& seeds) {
    std::string out = "seed,cells,min_lower_m,min_upper_m,mean_lower_m,mean_upper_m\n";
    // Rows follow the seeds' order, and within each seed the order of its summaries.
    for (const seedresult& s : seeds)
        for (const aperturesummary& a : s.summaries)
            out += std::to_string(s.seed) + "," + std::to_string(a.cells) + "," + field(a.minlower) + "," +
                   field(a.minupper) + "," + field(a.meanlower) + "," + field(a.meanupper) + "\n";
    return out;
}

std::vector<seedsummary> summariseseeds(const std::vector<seedresult>& seeds) {
    // Per count of cells, in increasing order: each seed's minimum and mean lower bound.
    std::map<int64_t, std::vector<std::pair<double, double>>> bycells;
    for (const seedresult& s : seeds)
        for (const aperturesummary& a : s.summaries) bycells[a.cells].push_back({a.minlower, a.meanlower});
    std::vector<seedsummary> out;
    for (const auto& [cells, values] : bycells) {
        // The extremes start from the first pair and the two means start at zero until they are
        // filled below. seeds counts only the seeds that reported this many cells.
        seedsummary s{cells,
                      static_cast<int64_t>(values.size()),
                      values[0].first,
                      0,
                      values[0].first,
                      values[0].second,
                      0,
                      values[0].second};
        double summin = 0, summean = 0;
        for (const auto& [lowest, mean] : values) {
            s.minofmin = std::min(s.minofmin, lowest);
            s.maxofmin = std::max(s.maxofmin, lowest);
            s.minofmean = std::min(s.minofmean, mean);
            s.maxofmean = std::max(s.maxofmean, mean);
            summin += lowest;
            summean += mean;
        }
        // Example: minimum lower bounds 0.010 and 0.014 at the same cell count give min 0.010, max
        // 0.014 and mean 0.012. A count reported by one seed gives all three equal.
        s.meanofmin = summin / static_cast<double>(values.size());
        s.meanofmean = summean / static_cast<double>(values.size());
        out.push_back(s);
    }
    return out;
}

std::string seedsummarycsv(const std::vector<seedsummary>& summary) {
    std::string out =
        "cells,seeds,min_of_min_m,mean_of_min_m,max_of_min_m,min_of_mean_m,mean_of_mean_m,max_of_mean_m\n";
    // Unlike seedscsv, NaNs are not blanked here, and each value goes straight through realtext.
    for (const seedsummary& s : summary)
        out += std::to_string(s.cells) + "," + std::to_string(s.seeds) + "," + realtext(s.minofmin) + "," +
               realtext(s.meanofmin) + "," + realtext(s.maxofmin) + "," + realtext(s.minofmean) + "," +
               realtext(s.meanofmean) + "," + realtext(s.maxofmean) + "\n";
    return out;
}
