// The frequency analysis per particle, as the frequency map does it: a particle tracked 2048 cells
// gives two complex signals (one per normal mode) of 2048 samples, and each signal's tune is found over
// its first and its last 1024 samples (four analyses). The signals are a regular orbit's: the tune,
// the other mode's tune through coupling, and a few harmonics.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "studies/naff.h"

namespace {

constexpr int cells = 2048, half = cells / 2;

struct signalpair {
    std::vector<double> re[2], im[2];
};

signalpair regularorbit() {
    signalpair s;
    const double tunes[2] = {0.13118026788, 0.17472644466};
    for (int mode = 0; mode < 2; ++mode) {
        s.re[mode].resize(cells);
        s.im[mode].resize(cells);
        const double nu = tunes[mode], other = tunes[1 - mode];
        const struct {
            double frequency, amplitude;
        } terms[] = {{nu, 1.0}, {other, 0.02}, {2 * nu, 0.01}, {nu - other, 0.005}, {3 * nu, 0.001}};
        for (int n = 0; n < cells; ++n) {
            double x = 0, y = 0;
            for (const auto& t : terms) {
                x += t.amplitude * std::cos(2 * M_PI * t.frequency * n);
                y += t.amplitude * std::sin(2 * M_PI * t.frequency * n);
            }
            s.re[mode][n] = x;
            s.im[mode][n] = y;
        }
    }
    return s;
}

// Items are particles: the per-item time is the analysis of one particle.
void BM_naff_particle(benchmark::State& state) {
    naffplan plan;
    std::string error;
    if (!makenaffplan(half, static_cast<int>(state.range(0)), &plan, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const signalpair s = regularorbit();
    naffwork work;
    for (auto _ : state) {
        double tunes[2][2];
        for (int mode = 0; mode < 2; ++mode)
            for (int part = 0; part < 2; ++part)
                tunes[mode][part] = nafffrequency(plan, s.re[mode].data() + part * half,
                                                  s.im[mode].data() + part * half, &work);
        benchmark::DoNotOptimize(tunes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_naff_particle)->Arg(1)->Arg(2)->ArgName("window")->Unit(benchmark::kMicrosecond);

// Three terms of one 1024-sample signal, each with the subtraction of those before.
void BM_naff_threeterms(benchmark::State& state) {
    naffplan plan;
    std::string error;
    makenaffplan(half, 1, &plan, &error);
    const signalpair s = regularorbit();
    naffwork work;
    for (auto _ : state) benchmark::DoNotOptimize(naff(plan, s.re[0].data(), s.im[0].data(), 3, &work));
}
BENCHMARK(BM_naff_threeterms)->Unit(benchmark::kMicrosecond);

}  // namespace
