// The tracking engine: moves beams of particles through a lattice (the demo's "FODO" cell unless
// told otherwise), exactly or in vector mode, on a persistent pool of threads. The demo, voxda-track and the
// studies all move particles here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tracking/cellrun.h"
#include "tracking/lattice.h"
#include "tracking/latticedef.h"
#include "tracking/particle.h"

// exact: the C library's exp, sin and cos, bit for bit the plain evaluation of the formulas.
// vector: our own deterministic SIMD exp and sincos, the same bits on every machine and width.
enum class mathmode { exact, vector };

// "exact" or "vector", as the options write it.
const char* mathmodename(mathmode mode);

// What an engine is made for; read from text and the environment by tracking/options.h.
struct engineoptions {
    mathmode math = mathmode::exact;
    unsigned threads = 0;       // threads working on a frame, the caller's included; 0 = all cores
    bool portablesimd = false;  // vector mode: the portable scalar path instead of the widest SIMD

    engineoptions() = default;
    // A math mode alone (where a function takes engine options) means every core, widest SIMD.
    engineoptions(mathmode m, unsigned t = 0, bool portable = false)
        : math(m), threads(t), portablesimd(portable) {}
};

struct enginestate;
struct compiledlattice;

// Holds the options, the kernels chosen once for them, the lattice compiled once for them and the
// thread pool. Results never depend on the thread count or the SIMD width. Use an engine from one thread at a
// time; a frame started with startadvance is finished by the next call that moves particles, or by the
// destructor.
class engine {
  public:
    // The lattice must have passed checklattice.
    explicit engine(const engineoptions& options = {}, const latticedef& lattice = demolattice());
    ~engine();
    engine(const engine&) = delete;
    engine& operator=(const engine&) = delete;

    const engineoptions& options() const;
    unsigned threads() const;  // the actual count (0 resolved to the cores)
    const compiledlattice& lattice() const;
    enginestate& state() { return *s; }

  private:
    std::unique_ptr<enginestate> s;
};

// The engine's lattice; whether it is the given one (nothing to compile again); another (checked)
// lattice for the engine to track from now on.
const latticedef& enginelattice(const engine& e);
bool tracks(const engine& e, const latticedef& lattice);
void setlattice(engine& e, const latticedef& lattice);

// One frame's stepping: one step of the lattice's step (0.05 m for the demo's cell), or one whole
// cell (177 steps there) when fast, from *distance (m) by the element-locating rule; *distance
// grows by the step per step, added in turn.
void advance(engine& e, particle* p, size_t n, double* distance, bool fast);
// One acceleration step: 1 % more kinetic energy, the angles damped by the momentum ratio.
void accelerate(engine& e, particle* p, size_t n);
// advance, then accelerate when asked, in one pass over the particles.
void advanceandaccelerate(engine& e, particle* p, size_t n, double* distance, bool fast,
                          bool accelerateafter);

// advanceandaccelerate in two halves, so that the caller can draw while the pool's workers move
// the beam: startadvance hands the frame to the workers and returns at once (with one thread,
// nothing moves yet); finishadvance takes the tasks no worker has begun, waits for the rest and
// moves *distance on. In between, p[0..n) and *distance belong to the engine: the caller must
// neither read nor write them. The results are those of advanceandaccelerate, bit for bit.
void startadvance(engine& e, particle* p, size_t n, double* distance, bool fast, bool accelerateafter);
void finishadvance(engine& e);

// lostatcell value of a particle still inside after the last cell.
constexpr int64_t survived = -1;

struct cellcounters;  // tracking/kernelplan.h

// How a long trackcells run is watched and stopped; every member may be null. Read them with
// atomic loads while it runs.
struct cellwatch {
    const std::atomic<bool>* stop = nullptr;   // asks for an early end (looked at after every cell)
    std::atomic<int64_t>* finished = nullptr;  // particles finished so far (added to)
    std::atomic<uint8_t>* done = nullptr;      // per particle: 1 once its results are written
    cellcounters* counters = nullptr;          // cells tracked so far, cell by cell (tracking/kernelplan.h)
};

// Tracks n particles through run.cells whole cells of the engine's lattice (tracking/cellrun.h),
// checking the aperture (x^2 + y^2 <= r r: 0.25 m^2 for the demo's cell; a not-a-number is
// outside) at the start and after every cell and accelerating after the cells the run names.
// Final coordinates are written back; a lost particle keeps those at which it was found outside.
// lostatcell (n entries, may be null) gets the cells travelled at the first failed check (0 =
// outside at the start), or -1 when still inside after the last cell. Work goes out in small
// chunks from one queue; results are in particle order and independent of threads and chunks.
// Returns false when stopped early (particles not done are then left as they were).
bool trackcells(engine& e, particle* p, int64_t* lostatcell, size_t n, const cellrun& run,
                const cellwatch& watch = {});

// Calls task(context, i) for every i below count on the engine's threads (the caller's among
// them), in increasing order from one shared counter; returns when all have returned. For studies
// that work block by block on the engine's kernels (tracking/tangent.h).
void runtasks(engine& e, size_t count, void (*task)(void* context, size_t index), void* context);

// x^2 + y^2 <= r r for the engine's lattice: false outside and for a not-a-number.
bool insideaperture(const engine& e, const particle& p);
