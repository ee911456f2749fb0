// The frequency map's costs per particle against tracking it, in vector mode on one thread over
// 2048 cells: the plain tracking, the tangent map (each step's Jacobian carried along), the
// reverse map, and the whole frequency-map run (tracking with the tangent vector, the way back
// and the frequency analysis: studies/indicators.h). A particle is a regular orbit near the
// axis, so none is lost; items are particles. bench/naff_bench.cpp times the analysis alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "studies/indicators.h"
#include "studies/optics.h"
#include "tracking/tangent.h"

namespace {

constexpr int64_t cells = 2048;
constexpr int particles = 64;

std::vector<particle> regular() {
    std::vector<particle> p;
    for (int i = 0; i < particles; ++i) p.push_back({0.002 + 0.0002 * i, 0, 0.003 - 0.0001 * i, 0, 800});
    return p;
}

void BM_trackcells2048(benchmark::State& state) {
    engine e({mathmode::vector, 1});
    for (auto _ : state) {
        std::vector<particle> p = regular();
        cellrun run;
        run.cells = cells;
        trackcells(e, p.data(), nullptr, p.size(), run);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetItemsProcessed(state.iterations() * particles);
}
BENCHMARK(BM_trackcells2048)->Unit(benchmark::kMillisecond);

// kind 0: the tangent map (one vector, as the FLI needs), 1: the reverse map.
void BM_tangentcells2048(benchmark::State& state) {
    engine e({mathmode::vector, 1});
    const std::vector<particle> start = regular();
    auto t = std::make_unique<tangentblock>();
    for (auto _ : state) {
        for (int first = 0; first < particles; first += kernelblock) {
            loadtangentblock(e, start.data() + first, std::min(kernelblock, particles - first),
                             tangentkind::single, t.get());
            for (int c = 0; c < 4; ++c) t->t[0][c][0] = 1;
            for (int64_t c = 0; c < cells; ++c)
                state.range(0) ? reversecell(e, t.get()) : tangentcell(e, t.get());
            benchmark::DoNotOptimize(t->orbit.x);
        }
    }
    state.SetItemsProcessed(state.iterations() * particles);
}
BENCHMARK(BM_tangentcells2048)->ArgName("reverse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_frequencymap2048(benchmark::State& state) {
    engine e({mathmode::vector, 1});
    const std::vector<opticsrow> rows = opticsscan({800}, {mathmode::vector, 1});
    normalbeam beam;
    beam.known = true;
    beam.form = rows[0].form;
    beam.orbit = rows[0].orbit;
    indicatorsettings settings;
    settings.on = true;
    settings.tunes = state.range(0) != 0;
    const std::vector<particle> start = regular();
    std::vector<int64_t> lost(start.size());
    std::vector<double> results(start.size() * indicatornames(settings).size());
    for (auto _ : state) {
        trackindicators(e, start.data(), lost.data(), results.data(), start.size(), cells, beam, settings,
                        {});
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * particles);
}
BENCHMARK(BM_frequencymap2048)->ArgName("tunes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
