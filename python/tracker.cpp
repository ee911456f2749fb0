// The demo's beam, its frame operations and whole-cell tracking on NumPy arrays.
#include "python/tracker.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <limits>
#include <string>

#include "python/arguments.h"
#include "python/interruptible.h"
#include "python/progress.h"
#include "tracking/cellsclock.h"
#include "tracking/beam.h"
#include "tracking/frame.h"
#include "tracking/options.h"
#include "util/memoryplan.h"
#include "util/quantities.h"
#include "util/random.h"

namespace {

// The rows of a particle argument without converting it (0 when it is no array yet), checked
// before anything is copied: their work in particle-cells must be a 64-bit count, and their copy
// and results must fit in the memory this process may use.
void checktrackwork(const py::handle& particles, int64_t cells) {
    if (!py::isinstance<py::array>(particles)) return;
    const py::array a = py::reinterpret_borrow<py::array>(particles);
    if (a.ndim() < 1) return;
    // The row count is read straight from the first dimension; inputs that are not arrays, or are
    // 0-dimensional, returned above and are counted only after conversion.
    const auto n = static_cast<uint64_t>(a.shape(0));
    uint64_t work = 0;
    // Both limits matter. For example, 2^32 particles of 2^32 cells is 2^64, which wraps an
    // unsigned 64-bit product. A product that does fit but is larger than the int64_t maximum is
    // rejected too.
    if (__builtin_mul_overflow(n, static_cast<uint64_t>(cells), &work) ||
        work > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw py::value_error("particles and cells: " + std::to_string(n) + " particles of " +
                              std::to_string(cells) +
                              " cells are more particle-cells than a 64-bit count holds");
    // Each row needs a copy of its particle plus one int64_t for its lost-at-cell result. The
    // product saturates instead of wrapping, so an enormous row count still compares above the
    // usable memory.
    const uint64_t need = saturatedproduct(n, sizeof(particle) + sizeof(int64_t));
    if (const uint64_t usable = usablememory(); need > usable) {
        std::string needtext, usabletext;
        memorytexts(need, usable, &needtext, &usabletext);
        // Setting the Python error and then throwing error_already_set makes pybind11 raise
        // MemoryError itself rather than a translated C++ exception.
        PyErr_SetString(PyExc_MemoryError,
                        ("particles: " + std::to_string(n) + " particles need " + needtext +
                         ", more than the " + usabletext + " this process may use")
                            .c_str());
        throw py::error_already_set();
    }
}

}  // namespace

void checkenergies(const particlearray& rows, const char* what) {
    const py::ssize_t n = rows.shape(0), k = rows.shape(1);
    const double* v = rows.data();
    // Arrays whose width is not particlecolumns are returned from unchecked. Rows are row-major,
    // so column 4 of row i is v[i*k+4]; for example, row 2 with k = 5 reads v[14].
    if (k != particlecolumns) return;
    for (py::ssize_t i = 0; i < n; ++i)
        if (!validenergy(v[i * k + 4]))
            throw py::value_error(std::string(what) + " row " + std::to_string(i) +
                                  ": the energy must be a finite number of MeV above 0, not " +
                                  realtext(v[i * k + 4]));
}

particlearray makebeamarray(const py::object& lattice) {
    const latticedef l = latticeof(lattice);
    // The generator is seeded with 1 so every call builds the same beam. The caller's random state
    // is restored afterwards, so later draws continue as if this call had not happened.
    const uint32_t saved = randstate;
    randstate = 1;
    dynarray beam;
    makebeamat(&beam, l.referenceenergy);
    randstate = saved;
    // The particles are copied into the NumPy array before the dynarray that holds them is
    // released.
    particlearray result = particlesarray(static_cast<const particle*>(beam.data), beam.count);
    dynarrayrelease(beam);
    return result;
}

tracker::tracker(const py::handle& particles, const py::object& math, const py::object& threads,
                 const py::object& lattice)
    : options_(engineoptionsof(math, threads)),
      lattice_(latticeof(lattice)),
      engine_(borrowengine(options_, lattice_)),
      process_(getpid()) {
    // Tracking distance starts at the lattice's own start position.
    distance_ = enginelattice(*engine_).start;
    particlearray rows = particlerows(particles, "particles", false);
    // Energies are validated before any row is appended to the beam.
    checkenergies(rows, "particles");
    dynarrayinit(&beam_, sizeof(particle));
    const particle* p = reinterpret_cast<const particle*>(rows.data());
    for (py::ssize_t i = 0; i < rows.shape(0); ++i) dynarrayappend(&beam_, &p[i]);
}

tracker::~tracker() {
    // In a forked child the parent's mutex may be locked by a thread that no longer exists, so it
    // is leaked rather than destroyed.
    if (process_ != getpid()) (void)busy_.release();
    dynarrayrelease(beam_);
}

// Called with the GIL held, which keeps two threads of a child from renewing at once.
std::mutex& tracker::busy() {
    // A pid different from the stored one means this object was inherited through fork. The child
    // gets a fresh lock and a freshly borrowed engine.
    if (process_ != getpid()) {
        // The parent's lock may be held for ever: it is left, never unlocked or destroyed.
        (void)busy_.release();
        busy_ = std::make_unique<std::mutex>();
        engine_ = borrowengine(options_, lattice_);
        process_ = getpid();
    }
    return *busy_;
}

void tracker::advance(bool fast) {
    std::mutex& m = busy();
    // busy() runs before the GIL is released because it relies on the GIL. The lock is taken after
    // the release, so waiting for another thread's advance never blocks Python.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(m);
    advancebeam(*engine_, &beam_, &distance_, fast);
}

void tracker::accelerate() {
    std::mutex& m = busy();
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(m);
    acceleratebeam(*engine_, &beam_);
}

uint32_t tracker::cull() {
    std::mutex& m = busy();
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(m);
    return cullbeam(&beam_, {}, aperturesquared(enginelattice(*engine_)));
}

particlearray tracker::particles() {
    // No GIL release here: the lock guards only a short copy or read.
    std::lock_guard<std::mutex> lock(busy());
    return particlesarray(static_cast<const particle*>(beam_.data), beam_.count);
}

uint32_t tracker::count() {
    std::lock_guard<std::mutex> lock(busy());
    return beam_.count;
}

double tracker::distance() {
    std::lock_guard<std::mutex> lock(busy());
    return distance_;
}

void tracker::setdistance(double distance) {
    std::lock_guard<std::mutex> lock(busy());
    distance_ = distance;
}

// These read the engine without the lock.
std::string tracker::math() const { return mathmodename(engine_->options().math); }
unsigned tracker::threads() const { return engine_->threads(); }

py::tuple track(const py::handle& particles, const py::object& cells, const py::object& math,
                const py::object& accelerate, const py::object& threads, const py::object& inplaceflag,
                const py::object& latticepath, const py::object& progressflag) {
    const bool inplace = flagof(inplaceflag, "inplace"), progress = flagof(progressflag, "progress");
    cellrun run;
    run.cells = wholeof(cells, "cells");
    accelerationof(accelerate, &run);
    // An empty fault text means the run is acceptable.
    if (std::string fault = checkcellrun(run, ""); !fault.empty()) throw py::value_error(fault);
    const engineoptions options = engineoptionsof(math, threads);
    const latticedef lattice = latticeof(latticepath);
    // The size checks run before particlerows may copy the input.
    checktrackwork(particles, run.cells);
    // A copy is requested only when not tracking in place. In place, a conversion would give a
    // different object, and the check below rejects that.
    particlearray rows = particlerows(particles, "particles", !inplace);
    if (inplace && rows.ptr() != particles.ptr())
        throw py::type_error("inplace=True needs a writeable C-contiguous float64 array of shape (N, 5)");
    // The check also applies to copies, which are normally writeable.
    if (!rows.writeable()) throw py::value_error("inplace=True needs a writeable array");
    const int64_t n = rows.shape(0);
    checkenergies(rows, "particles");
    // One lost-at-cell entry per particle, filled in by trackcells.
    py::array_t<int64_t> lost(n);
    std::atomic<bool> stop{false};
    cellwatch watch;
    watch.stop = &stop;
    particle* p = reinterpret_cast<particle*>(rows.mutable_data());
    int64_t* lostatcell = lost.mutable_data();
    engineloan e = borrowengine(options, lattice);
    // A short call (a single particle, a few cells) runs here; a long one on a thread of its own
    // while this one watches for Ctrl+C.
    if (n <= 2000 && n * run.cells <= 2000 && !progress) {
        py::gil_scoped_release release;
        trackcells(*e, p, lostatcell, static_cast<size_t>(n), run, watch);
    } else {
        pythonprogress shown(progress, "track");
        // The per-particle done flags, the finished count and the counters are zeroed and given to
        // the watch only when progress is shown.
        std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[static_cast<size_t>(n)]);
        std::atomic<int64_t> finished{0};
        cellcounters counters;
        if (progress) {
            for (int64_t i = 0; i < n; ++i) done[static_cast<size_t>(i)].store(0);
            watch.done = done.get();
            watch.finished = &finished;
            watch.counters = &counters;
        }
        cellsclock clock(static_cast<size_t>(n), run.cells, e->threads(), e->options().math);
        const auto start = std::chrono::steady_clock::now();
        // The first lambda does the tracking; stop is the flag shared with the watch. The second
        // lambda builds the progress figures from finished, the particle-cell counter and the
        // clock's estimate.
        runinterruptible(
            [&] { trackcells(*e, p, lostatcell, static_cast<size_t>(n), run, watch); }, stop,
            [&] {
                progressfigures f;
                f.done = finished.load(std::memory_order_relaxed);
                f.total = n;
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // This guard avoids dividing by zero on the first report.
                if (seconds > 0)
                    f.rate =
                        static_cast<double>(counters.particlecells.load(std::memory_order_relaxed)) / seconds;
                f.secondsleft = clock.secondsleft(done.get(), lostatcell, counters, seconds);
                shown.show(f);
            });
        shown.close(std::to_string(n) + " particles, " + std::to_string(run.cells) + " cells", n);
    }
    // With inplace, rows is the caller's own array, so the tuple returns it modified alongside the
    // lost array.
    return py::make_tuple(rows, lost);
}
