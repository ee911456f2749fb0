// The tracking engine: kernels chosen once, work shared out over the persistent pool.
#include "tracking/engine.h"

#include <algorithm>

#include "tracking/kernels.h"
#include "tracking/threadpool.h"

namespace {

struct framejob {
    const enginestate* s;
    const stepplan* plan;
    bool accelerate;
    particle* p;
    size_t n;
};

}  // namespace

struct enginestate {
    engineoptions options;
    const kernelset* kernels;
    kernelconstants constants;
    threadpool pool;
    // A frame between startadvance and finishadvance: its plan and job, read by the pool's tasks.
    stepplan startedplan{};
    framejob startedjob{};
    double* starteddistance = nullptr;

    explicit enginestate(const engineoptions& o)
        : options(o),
          kernels(o.math == mathmode::vector ? &vectorkernels(o.portablesimd) : &exactkernels()),
          constants(makekernelconstants()),
          pool(threadsfor(o.threads)) {
        options.threads = pool.threads();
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
    j.s->kernels->frame(j.s->constants, *j.plan, j.accelerate, j.p + start, std::min(frametask, j.n - start));
}

// Ends a started frame, if any: the tasks left run here, then the distance moves on.
void finishadvance(enginestate& s) {
    if (!s.starteddistance) return;
    s.pool.finish();
    *s.starteddistance = s.startedplan.enddistance;
    s.starteddistance = nullptr;
}

size_t frametasks(size_t n) { return (n + frametask - 1) / frametask; }

void runframe(enginestate& s, const stepplan& plan, bool accelerate, particle* p, size_t n) {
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
    j.s->kernels->cells(j.s->constants, periodiccell(), *j.run, j.p + start,
                        j.lost ? j.lost + start : nullptr, count);
    if (w.done)
        for (size_t i = start; i < start + count; ++i) w.done[i].store(1, std::memory_order_release);
    if (w.finished) w.finished->fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
}

}  // namespace

const char* mathmodename(mathmode mode) { return mode == mathmode::vector ? "vector" : "exact"; }

engine::engine(const engineoptions& options) : s(std::make_unique<enginestate>(options)) {}
engine::~engine() { finishadvance(*s); }
const engineoptions& engine::options() const { return s->options; }
unsigned engine::threads() const { return s->pool.threads(); }

void advance(engine& e, particle* p, size_t n, double* distance, bool fast) {
    advanceandaccelerate(e, p, n, distance, fast, false);
}

void accelerate(engine& e, particle* p, size_t n) {
    stepplan none{};
    runframe(e.state(), none, true, p, n);
}

void advanceandaccelerate(engine& e, particle* p, size_t n, double* distance, bool fast,
                          bool accelerateafter) {
    const stepplan plan = locatesteps(*distance, fast ? cellsteps() : 1);
    runframe(e.state(), plan, accelerateafter, p, n);
    *distance = plan.enddistance;
}

void startadvance(engine& e, particle* p, size_t n, double* distance, bool fast, bool accelerateafter) {
    enginestate& s = e.state();
    finishadvance(s);
    s.startedplan = locatesteps(*distance, fast ? cellsteps() : 1);
    s.startedjob = {&s, &s.startedplan, accelerateafter, p, n};
    s.starteddistance = distance;
    if (n > 0) s.pool.start(frametasks(n), frametaskrun, &s.startedjob);
}

void finishadvance(engine& e) { finishadvance(e.state()); }

const stepplan& periodiccell() {
    static const stepplan cell = locatesteps(startdistance, cellsteps());
    return cell;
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
