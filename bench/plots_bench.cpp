// The study pictures: the README's survival map (2850 grid rows) and a beam of 10^5 particles,
// both files (PNG and SVG) per iteration, against tracking the same beam through one cell.
#include <benchmark/benchmark.h>

#include <cmath>

#include "studies/plots.h"
#include "tracking/engineowner.h"
#include "tracking/particlefile.h"

namespace {

// A beam of n particles spread over the aperture's core, lost at cells from 1 to 1000.
datable beamtable(int n) {
    datable table;
    for (int k = 0; k < n; ++k) {
        const double r = 0.09 * std::sqrt((k + 0.5) / n), t = k * 2.399963, s = k * 0.7;
        table.addabout({r * std::cos(t), 0.003 * std::cos(s), r * std::sin(t), 0.003 * std::sin(s), 800},
                       particle{});
        table.lost.back() = k % 3 == 0 ? survived : 1 + k % 1000;
    }
    return table;
}

survivalinfo thousandcells() {
    survivalinfo info;
    info.cells = 1000;
    info.math = "exact";
    return info;
}

void BM_survivalmap_readmegrid(benchmark::State& state) {
    const datable table = polargrid({0.001, 0.15, 150}, {-90, 90, 19}, particle{0, 0, 0, 0, 800});
    datable done = table;
    for (size_t i = 0; i < done.size(); ++i) done.lost[i] = done.amplitude[i] < 0.06 ? survived : 5;
    for (auto _ : state) {
        plotfiles files;
        std::string error;
        benchmark::DoNotOptimize(survivalmap(done, thousandcells(), &files, &error));
    }
}
BENCHMARK(BM_survivalmap_readmegrid)->Unit(benchmark::kMillisecond);

void BM_beamsurvivalmap(benchmark::State& state) {
    const datable table = beamtable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plotfiles files;
        std::string error;
        benchmark::DoNotOptimize(beamsurvivalmap(table, thousandcells(), &files, &error));
        state.counters["svg_bytes"] = static_cast<double>(files.svg.size());
    }
}
BENCHMARK(BM_beamsurvivalmap)->Arg(3000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The tracking a 10^5-particle run does per cell, for scale: the picture costs as much as this
// many cells.
void BM_trackbeam_onecell(benchmark::State& state) {
    const datable table = beamtable(100000);
    cellrun run;
    run.cells = 1;
    engineloan e = borrowengine({});
    for (auto _ : state) {
        std::vector<particle> particles = table.initial;
        std::vector<int64_t> lost(particles.size(), pending);
        benchmark::DoNotOptimize(trackcells(*e, particles.data(), lost.data(), particles.size(), run));
    }
}
BENCHMARK(BM_trackbeam_onecell)->Unit(benchmark::kMillisecond);

// What voxda-da --particles does for 10^5 particles besides the tracking: reading their CSV file,
// the survival against cells with its amplitudes, the table's CSV and the beam picture. Against
// BM_trackbeam_onecell times the cells, this is the run's cost above the tracking alone.
void BM_daparticles_besidestracking(benchmark::State& state) {
    const datable tracked = beamtable(100000);
    const std::string file = particlecsv(tracked.initial.data(), tracked.size());
    const bool plots = state.range(0) != 0;
    normalbeam optics;  // uncoupled, beta 8 m in both planes, about the axis at 800 MeV
    optics.known = true;
    optics.orbit.energy = 800;
    optics.form.w[0][0] = optics.form.w[2][2] = std::sqrt(8.0);
    optics.form.w[1][1] = optics.form.w[3][3] = 1 / std::sqrt(8.0);
    optics.form.betax[0] = optics.form.betay[1] = 8;
    for (auto _ : state) {
        datable table;
        std::string error;
        benchmark::DoNotOptimize(readparticlefile(file, 800, particle{}, &table, &error));
        table.lost = tracked.lost;
        benchmark::DoNotOptimize(survivalcsv(beamsurvival(table, 1000, optics)));
        benchmark::DoNotOptimize(tablecsv(table));
        if (plots) {
            plotfiles files;
            benchmark::DoNotOptimize(beamsurvivalmap(table, thousandcells(), &files, &error));
        }
    }
}
BENCHMARK(BM_daparticles_besidestracking)->ArgName("plots")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
