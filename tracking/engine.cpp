// The tracking engine: kernels chosen once, work shared out over the persistent pool.
#include "tracking/engine.h"

#include <algorithm>

#include "tracking/compiledlattice.h"
#include "tracking/kernels.h"
#include "tracking/threadpool.h"

namespace {

struct framejob {
    const enginestate* s;
    const kernelplan* plan;
    bool accelerate;
    particle* p;
    size_t n;
};

}  // namespace

struct enginestate {
    engineoptions options;
    const kernelset* kernels;
    std::unique_ptr<compiledlattice> lattice;
    threadpool pool;
    // A frame's runs, kept between frames so that they are not allocated again.
    frameplan frame;
    std::vector<kernelrun> frameruns;
    // A frame between startadvance and finishadvance: its plan and job, read by the pool's tasks.
    kernelplan startedplan{};
    double startedend = 0;
    framejob startedjob{};
    double* starteddistance = nullptr;

    enginestate(const engineoptions& o, const latticedef& l)
        : options(o),
          kernels(o.math == mathmode::vector ? &vectorkernels(o.portablesimd) : &exactkernels()),
          lattice(std::make_unique<compiledlattice>()),
          pool(threadsfor(o.threads)) {
        options.threads = pool.threads();
        compilelattice(l, options.math, lattice.get());
    }
};

namespace {

// Particles per task of a frame: a task is worth taking from the counter, and there are enough of
// them (79 for the demo's beam) that both cores stay busy to the end of the frame.
constexpr size_t frametask = 2 * kernelblock;
// trackcells hands out one block at a time: particles differ wildly in how long they live.
constexpr size_t cellstask = kernelblock;

void frametaskrun(void* context, size_t index) {
    const framejob& j = *static_cast<const framejob*>(context);
    const size_t start = index * frametask;
    j.s->kernels->frame(j.s->lattice->constants, *j.plan, j.accelerate, j.p + start,
                        std::min(frametask, j.n - start));
}

// Ends a started frame, if any: the tasks left run here, then the distance moves on.
void finishadvance(enginestate& s) {
    if (!s.starteddistance) return;
    s.pool.finish();
    *s.starteddistance = s.startedend;
    s.starteddistance = nullptr;
}

size_t frametasks(size_t n) { return (n + frametask - 1) / frametask; }

void runframe(enginestate& s, const kernelplan& plan, bool accelerate, particle* p, size_t n) {
    finishadvance(s);
    if (n == 0) return;
    framejob job{&s, &plan, accelerate, p, n};
    s.pool.run(frametasks(n), frametaskrun, &job);
}

struct cellsjob {
    const enginestate* s;
    const cellrun* run;
    const cellwatch* watch;
    particle* p;
    int64_t* lost;
    size_t n;
    std::atomic<bool> stopped{false};
};

void cellstaskrun(void* context, size_t index) {
    cellsjob& j = *static_cast<cellsjob*>(context);
    if (j.stopped.load(std::memory_order_relaxed)) return;
    const cellwatch& w = *j.watch;
    if (w.stop && w.stop->load(std::memory_order_relaxed)) {
        j.stopped.store(true, std::memory_order_relaxed);
        return;
    }
    const size_t start = index * cellstask;
    const size_t count = std::min(cellstask, j.n - start);
    if (!j.s->kernels->cells(j.s->lattice->constants, cellturn(*j.s->lattice, j.run->firstcell), *j.run,
                             j.p + start, j.lost ? j.lost + start : nullptr, count, w.stop, w.counters)) {
        j.stopped.store(true, std::memory_order_relaxed);
        return;
    }
    if (w.done)
        for (size_t i = start; i < start + count; ++i) w.done[i].store(1, std::memory_order_release);
    if (w.finished) w.finished->fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
}

}  // namespace

const char* mathmodename(mathmode mode) { return mode == mathmode::vector ? "vector" : "exact"; }

engine::engine(const engineoptions& options, const latticedef& lattice)
    : s(std::make_unique<enginestate>(options, lattice)) {}
engine::~engine() { finishadvance(*s); }
const engineoptions& engine::options() const { return s->options; }
const compiledlattice& engine::lattice() const { return *s->lattice; }
unsigned engine::threads() const { return s->pool.threads(); }

void advance(engine& e, particle* p, size_t n, double* distance, bool fast) {
    advanceandaccelerate(e, p, n, distance, fast, false);
}

void accelerate(engine& e, particle* p, size_t n) {
    const kernelplan none{};
    runframe(e.state(), none, true, p, n);
}

namespace {

// The frame's steps by the locating rule, as the kernels take them; *end: the distance after it.
kernelplan planframe(enginestate& s, double distance, bool fast, double* end) {
    const latticedef& l = s.lattice->lattice;
    locateframe(l, distance, fast ? framecellsteps(l) : 1, &s.frame);
    *end = s.frame.enddistance;
    return framekernelplan(*s.lattice, s.frame, &s.frameruns);
}

}  // namespace

void advanceandaccelerate(engine& e, particle* p, size_t n, double* distance, bool fast,
                          bool accelerateafter) {
    enginestate& s = e.state();
    finishadvance(s);
    double end;
    const kernelplan plan = planframe(s, *distance, fast, &end);
    runframe(s, plan, accelerateafter, p, n);
    *distance = end;
}

void startadvance(engine& e, particle* p, size_t n, double* distance, bool fast, bool accelerateafter) {
    enginestate& s = e.state();
    finishadvance(s);
    s.startedplan = planframe(s, *distance, fast, &s.startedend);
    s.startedjob = {&s, &s.startedplan, accelerateafter, p, n};
    s.starteddistance = distance;
    if (n > 0) s.pool.start(frametasks(n), frametaskrun, &s.startedjob);
}

void finishadvance(engine& e) { finishadvance(e.state()); }

const latticedef& enginelattice(const engine& e) { return e.lattice().lattice; }

bool tracks(const engine& e, const latticedef& lattice) {
    const latticedef& own = e.lattice().lattice;
    return lattice.source == own.source && lattice.path == own.path &&
           latticefingerprint(lattice) == latticefingerprint(own);
}

void setlattice(engine& e, const latticedef& lattice) {
    enginestate& s = e.state();
    finishadvance(s);
    if (tracks(e, lattice)) return;
    auto compiled = std::make_unique<compiledlattice>();
    compilelattice(lattice, s.options.math, compiled.get());
    s.lattice = std::move(compiled);
}

bool trackcells(engine& e, particle* p, int64_t* lostatcell, size_t n, const cellrun& run,
                const cellwatch& watch) {
    finishadvance(e.state());
    if (n == 0) return !(watch.stop && watch.stop->load());
    cellsjob job;
    job.s = &e.state();
    job.run = &run;
    job.watch = &watch;
    job.p = p;
    job.lost = lostatcell;
    job.n = n;
    e.state().pool.run((n + cellstask - 1) / cellstask, cellstaskrun, &job);
    return !job.stopped.load();
}

void runtasks(engine& e, size_t count, void (*task)(void*, size_t), void* context) {
    finishadvance(e.state());
    if (count > 0) e.state().pool.run(count, task, context);
}

bool insideaperture(const engine& e, const particle& p) {
    return p.x * p.x + p.y * p.y <= e.lattice().constants.aperture2;
}
