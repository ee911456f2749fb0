// Benchmarks of one fast frame (177 steps of 0.05 m over the demo's 10000 protons): the
// straightforward evaluation of the formulas (the baseline, as the beam was tracked before the
// engine) against the engine's modes on one and two threads, and the general engine (any
// lattice) against its kernels for the demo's cell alone (bench/specialisedkernel.cpp), all in one
// run so ratios compare; a turn of the test ring with magnet errors against the perfect ring; and
// cells of one block of a few particles against a full block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/specialisedplan.h"
#include "tracking/beam.h"
#include "tracking/engine.h"
#include "tracking/lattice.h"
#include "tracking/latticefile.h"
#include "tracking/maps.h"
#include "util/random.h"

namespace {

const std::vector<particle>& startbeam() {
    static const std::vector<particle> beam = [] {
        const uint32_t saved = randstate;
        randstate = 1;
        dynarray b;
        makebeam(&b);
        randstate = saved;
        std::vector<particle> out(static_cast<particle*>(b.data), static_cast<particle*>(b.data) + b.count);
        dynarrayrelease(b);
        return out;
    }();
    return beam;
}

// The straightforward frame: for every step, locate the element, then one pass of the element's
// maps over the whole beam, with each particle's momentum worked out at every kick.
void straightforwardframe(particle* p, size_t n, double* distance) {
    const double cell = celllength(lattice);
    double pos = std::fmod(*distance + cell, cell);
    const char* cursor = lattice;
    char current = lattice[0];
    for (int s = 0; s < cellsteps(); ++s) {
        while (pos > -0.001) {
            pos -= elementlength(*cursor);
            current = *cursor;
            if (!*++cursor) cursor = lattice;
        }
        if (current == 'F') magnetstepparticles(p, n, +beamstep);
        if (current == 'D') magnetstepparticles(p, n, -beamstep);
        driftparticles(p, n, beamstep);
        *distance = *distance + beamstep;
        pos = pos + beamstep;
    }
}

// Each benchmark tracks a fresh copy of the same beam; the copy is not timed.
template <class Track>
void fastframes(benchmark::State& state, Track track) {
    std::vector<particle> beam = startbeam();
    for (auto _ : state) {
        double distance = startdistance;
        track(beam.data(), beam.size(), &distance);
        benchmark::DoNotOptimize(distance);
        state.PauseTiming();
        beam = startbeam();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(beam.size()));
}

// The engine in one math mode; the argument is the thread count.
void enginefastframes(benchmark::State& state, mathmode math) {
    engine e({math, static_cast<unsigned>(state.range(0))});
    fastframes(state, [&](particle* p, size_t n, double* distance) { advance(e, p, n, distance, true); });
}

// The kernels for the demo's cell alone, on a pool of the same threads; they must give the
// general engine's bits.
void specialisedfastframes(benchmark::State& state, mathmode math) {
    threadpool pool(static_cast<unsigned>(state.range(0)));
    const bool vector = math == mathmode::vector;
    std::vector<particle> general = startbeam(), special = startbeam();
    double d1 = startdistance, d2 = startdistance;
    engine e({math, 1});
    advance(e, general.data(), general.size(), &d1, true);
    specialised::fastframe(pool, vector, special.data(), special.size(), &d2);
    if (std::memcmp(general.data(), special.data(), general.size() * sizeof(particle)) != 0 || d1 != d2)
        state.SkipWithError("the kernels for the demo's cell give other bits than the general engine");
    fastframes(state, [&](particle* p, size_t n, double* distance) {
        specialised::fastframe(pool, vector, p, n, distance);
    });
}

}  // namespace

// Wall-clock time throughout: with two threads the frame's time is what the demo waits for.
static void BM_fastframe_baseline(benchmark::State& state) { fastframes(state, straightforwardframe); }
BENCHMARK(BM_fastframe_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_fastframe_exact(benchmark::State& state) { enginefastframes(state, mathmode::exact); }
BENCHMARK(BM_fastframe_exact)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_fastframe_vector(benchmark::State& state) { enginefastframes(state, mathmode::vector); }
BENCHMARK(BM_fastframe_vector)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The general engine above against its kernels for the demo's cell alone, same run.
static void BM_fastframe_specialised_exact(benchmark::State& state) {
    specialisedfastframes(state, mathmode::exact);
}
BENCHMARK(BM_fastframe_specialised_exact)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_fastframe_specialised_vector(benchmark::State& state) {
    specialisedfastframes(state, mathmode::vector);
}
BENCHMARK(BM_fastframe_specialised_vector)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// The test ring of lattices/vffag-ring.toml, perfect or with realistic errors of every kind on
// every magnet (field 1e-3, offsets 0.1 mm, rolls 1 mrad), and a beam near its orbit that no
// turn loses, so both track the same magnet steps.
latticedef benchring(bool errors) {
    latticedef l;
    std::string error;
    parselattice(R"(name = "ring"
particle = "proton"
reference_energy = "6 MeV"
step = "0.01 m"
aperture = "0.4 m"
start = "-0.4 m"
integrator = "drift-kick-drift"
cells_per_turn = 16
sequence = ["F", "O", "D", "O"]
[elements.F]
kind = "magnet"
length = "0.3 m"
field = "1.5 T"
index = "1.3 /m"
[elements.D]
kind = "magnet"
length = "0.15 m"
field = "-2.07 T"
index = "1.3 /m"
[elements.O]
kind = "drift"
length = "0.8 m"
)" + std::string(errors ? "[errors]\nfield_rms = 1e-3\noffset_rms = \"0.1 mm\"\nroll_rms = \"1 mrad\"\n"
                        : ""),
                 "ring.toml", &l, &error);
    return l;
}

// Times trackcells of a fresh copy of `start` each iteration (the copy is not timed); a particle
// lost is an error: the runs compared are to track the same steps.
void trackedcells(benchmark::State& state, engine& e, const std::vector<particle>& start, const cellrun& run,
                  const char* lostmessage) {
    std::vector<particle> beam = start;
    std::vector<int64_t> lost(beam.size());
    for (auto _ : state) {
        trackcells(e, beam.data(), lost.data(), beam.size(), run);
        benchmark::DoNotOptimize(beam.data());
        state.PauseTiming();
        for (int64_t v : lost)
            if (v != -1) state.SkipWithError(lostmessage);
        beam = start;
        state.ResumeTiming();
    }
}

// Turns of the ring; items are magnet steps (45 per cell).
void ringturns(benchmark::State& state, bool errors) {
    const latticedef l = benchring(errors);
    engine e({state.range(0) ? mathmode::vector : mathmode::exact, 2}, l);
    std::vector<particle> start;
    for (int i = 0; i < 4096; ++i)
        start.push_back({0.004 * std::cos(0.1 * i), 0, 0.004 * std::sin(0.1 * i), 0, 6.0});
    cellrun run;
    run.cells = 16;
    trackedcells(state, e, start, run, "a particle was lost: the steps differ");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(start.size()) * 16 * 45);
}

}  // namespace

// A seeded ring (every magnet displaced and rolled) against the perfect ring, same run: magnet
// steps per second, two threads; argument 0 exact, 1 vector math.
static void BM_ring_perfect(benchmark::State& state) { ringturns(state, false); }
BENCHMARK(BM_ring_perfect)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
static void BM_ring_seeded(benchmark::State& state) { ringturns(state, true); }
BENCHMARK(BM_ring_seeded)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cells of one block of a few particles near the orbit (none lost) on one thread: a block costs its
// particles in whole vectors plus a step's own cost, which the time left of a bisection round
// counts on (tracking/cellsclock.cpp); arguments: vector math (0 exact), particles.
static void BM_cells_block(benchmark::State& state) {
    engine e({state.range(0) ? mathmode::vector : mathmode::exact, 1});
    std::vector<particle> start;
    for (int64_t i = 0; i < state.range(1); ++i)
        start.push_back({0.001 + 1e-5 * static_cast<double>(i), 0, 0.001, 0, 800});
    cellrun run;
    run.cells = 2000;
    trackedcells(state, e, start, run, "a particle was lost: the blocks differ");
    state.SetItemsProcessed(state.iterations() * run.cells);  // cells of the block
}
BENCHMARK(BM_cells_block)
    ->ArgNames({"vector", "particles"})
    ->ArgsProduct({{0, 1}, {1, 8, 19, 32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
