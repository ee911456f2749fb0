// The long-term dynamic aperture of a grid scan: the DA after cell counts spaced evenly in log N
// (ten per decade, studies/dafit.h), the mean over the angles of each angle's lower bound, and
// D(N) = Dinf + b / (log10 N)^kappa fitted to it with bootstrap intervals over the angles,
// extrapolated to 1e5, 1e6 and 1e7 cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studies/dafit.h"
#include "studies/dascan.h"

// The fit starts here by default: the first hundred cells hold the fast losses of orbits far
// outside, which the model (a slow diffusion law) does not describe.
constexpr int64_t defaultfitfrom = 100;

struct longtermda {
    std::vector<double> cells;         // 10, 13, 16, 20, ... up to the scan's cells
    std::vector<double> da;            // m: the mean over the angles of the lower bounds after cells[j]
    int64_t fitfrom = defaultfitfrom;  // the first count of cells the fit takes
    bool fitted = false;
    dafit fit;
    std::string note;  // why there is no fit, when there is none
};

// From the scan's table (rows that survived more than N cells count as inside after N); the DA is
// recorded from 10 cells, the fit takes the counts from `fitfrom` on.
longtermda longtermaperture(const datable& table, int64_t cells, int64_t fitfrom = defaultfitfrom);

// PREFIX-fit.csv, in long form: quantity,cells,value,low68,high68,low95,high95; the rows `da` (the
// DA after `cells` cells, m), then, with a fit, `dinf` (m), `b` (m), `kappa` (1), `rms` (m) and
// `extrapolated` at 1e5, 1e6 and 1e7 cells (m), each with its 68 % and 95 % intervals.
std::string fitcsv(const longtermda& result);
