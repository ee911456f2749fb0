// Statistics of the dynamic aperture over the random seeds of a ring's magnet errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studies/dascan.h"

// One seed's scan summed up: its aperture after each reported count of cells.
struct seedresult {
    uint64_t seed = 0;
    std::vector<aperturesummary> summaries;
};

// The seeds' table: per seed and count of cells the minimum and the mean over angles of the
// aperture's bounds, seed,cells,min_lower_m,min_upper_m,mean_lower_m,mean_upper_m (an empty
// field where a bound does not exist).
std::string seedscsv(const std::vector<seedresult>& seeds);

// Over the seeds, per count of cells: the minimum, mean and maximum of each seed's minimum over
// angles of the lower bound, and the same of each seed's mean over angles,
// cells,seeds,min_of_min_m,mean_of_min_m,max_of_min_m,min_of_mean_m,mean_of_mean_m,max_of_mean_m.
// A count of cells some seed lacks (no finite row) is summed over the seeds that have it.
struct seedsummary {
    int64_t cells;
    int64_t seeds;
    double minofmin, meanofmin, maxofmin, minofmean, meanofmean, maxofmean;  // m
};
std::vector<seedsummary> summariseseeds(const std::vector<seedresult>& seeds);
std::string seedsummarycsv(const std::vector<seedsummary>& summary);
