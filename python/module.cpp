// The Python module voxda: the demo's beam, its frame operations and whole-cell tracking on NumPy
// arrays, with the same numbers as the command-line tools.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <map>
#include <memory>
#include <tuple>

#include "particles/decays.h"
#include "simulation/beam.h"
#include "studies/dascan.h"
#include "studies/optics.h"
#include "util/quantities.h"
#include "tracking/engine.h"
#include "tracking/frame.h"
#include "tracking/latticefile.h"
#include "util/dynarray.h"
#include "util/random.h"

namespace py = pybind11;

namespace {

constexpr int columns = 5;  // x (m), xp (rad), y (m), yp (rad), kinetic energy (MeV)
static_assert(sizeof(particle) == columns * sizeof(double), "a row of the array is one particle");

using particlearray = py::array_t<double, py::array::c_style>;

// ---------------------------------------------------------------------------------------------
// Input checks and conversion

// A (N, 5) C-contiguous float64 array holding the rows of `object`: the object itself when it
// already is one (and `copy` is false), else a converted copy. Integer and floating arrays are
// converted; anything else is refused with TypeError, a wrong shape with ValueError. With
// `energyoptional`, (N, 4) rows without the energy column are taken too (and kept at 4 columns).
particlearray particlerows(const py::handle& object, const char* what, bool copy,
                           bool energyoptional = false) {
    py::array array = py::array::ensure(object);
    if (!array)
        throw py::type_error(std::string(what) + " must be a NumPy array or a nested sequence of numbers");
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(what) +
                             " must hold real numbers (float or integer dtype), not dtype " +
                             std::string(py::str(array.dtype())));
    if (array.ndim() != 2 ||
        !(array.shape(1) == columns || (energyoptional && array.shape(1) == columns - 1))) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(array.shape(d));
        throw py::value_error(
            std::string(what) +
            (energyoptional ? " must have shape (N, 5) or (N, 4), columns x, xp, y, yp and optionally energy"
                            : " must have shape (N, 5), columns x, xp, y, yp, energy") +
            ", not (" + shape + (array.ndim() == 1 ? ",)" : ")"));
    }
    if (!copy && py::isinstance<particlearray>(array) && kind == 'f' && array.itemsize() == sizeof(double) &&
        (array.flags() & py::array::c_style))
        return py::reinterpret_borrow<particlearray>(array);
    particlearray converted({array.shape(0), array.shape(1)});
    // Assignment through NumPy converts the dtype and copies any strides.
    py::module_::import("numpy").attr("copyto")(converted, array, py::arg("casting") = "unsafe");
    return converted;
}

// A math mode by name, refused with ValueError unless this build has it.
mathmode mathof(const std::string& math) {
    mathmode mode;
    if (!parsemathmode(math, &mode))
        throw py::value_error("math must be \"exact\" or \"vector\", not \"" + math + "\"");
    if (!mathmodeavailable(mode)) throw py::value_error("math \"" + math + "\" is not in this build");
    return mode;
}

unsigned threadsof(long threads) {
    if (threads < 0 || threads > 256)
        throw py::value_error("threads must be 0 (all cores) or a count up to 256, not " +
                              std::to_string(threads));
    return static_cast<unsigned>(threads);
}

// The engine's options for a math mode name and a thread count, refused with ValueError unless
// valid. VOXDA_SIMD=scalar still forces the portable path of vector mode, as for the tools.
engineoptions optionsfor(const std::string& math, long threads) {
    engineoptions options;
    std::string ignored;
    engineoptionsfromenvironment(&options, ignored);
    options.math = mathof(math);
    options.threads = threadsof(threads);
    return options;
}

// The lattice of a lattice= argument: None for the default (lattices/fodo.toml), else a path (a
// str or an os.PathLike); ValueError with the reader's one line for a bad file.
latticedef latticeof(const py::object& lattice) {
    std::string path;
    if (!lattice.is_none()) {
        const py::object fspath = py::module_::import("os").attr("fspath")(lattice);
        if (!py::isinstance<py::str>(fspath)) throw py::type_error("lattice must be a path as str, or None");
        path = fspath.cast<std::string>();
        if (path.empty()) throw py::value_error("lattice must name a file, or be None for the default");
    }
    latticedef l;
    std::string error;
    if (!loadlattice(path, &l, &error)) throw py::value_error(error);
    return l;
}

// Engines for track(), kept per options so that a call (a single particle, say) does not start a
// pool of threads. An engine serves one call at a time: a call finding it busy (another Python
// thread tracking) gets an engine of its own. After a fork the pools' threads are gone: the child
// starts a fresh cache.
struct cachedengine {
    std::mutex busy;
    std::unique_ptr<engine> e;
};

struct engineuse {
    engine* e = nullptr;
    std::unique_ptr<engine> own;
    std::unique_lock<std::mutex> lock;
};

engineuse useengine(const engineoptions& options) {
    static std::mutex cachemutex;
    static std::map<std::tuple<int, unsigned, bool>, std::unique_ptr<cachedengine>>* cache = nullptr;
    static pid_t cachepid = 0;
    std::lock_guard<std::mutex> guard(cachemutex);
    if (!cache || cachepid != getpid()) {
        cache =
            new std::map<std::tuple<int, unsigned, bool>, std::unique_ptr<cachedengine>>;  // kept to the end
        cachepid = getpid();
    }
    auto& slot = (*cache)[{static_cast<int>(options.math), options.threads, options.portablesimd}];
    if (!slot) {
        slot = std::make_unique<cachedengine>();
        slot->e = std::make_unique<engine>(options);
    }
    engineuse use;
    std::unique_lock<std::mutex> lock(slot->busy, std::try_to_lock);
    if (lock.owns_lock()) {
        use.e = slot->e.get();
        use.lock = std::move(lock);
    } else {
        use.own = std::make_unique<engine>(options);
        use.e = use.own.get();
    }
    return use;
}

// ---------------------------------------------------------------------------------------------
// Long calls: the work runs on its own thread while the calling thread, without the GIL, watches
// for Ctrl+C; an interrupt sets the stop flag, which the work checks between its pieces.

template <class Work>
void runinterruptible(Work work, std::atomic<bool>& stop) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            lock.unlock();
            {
                py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    stop = true;
                }
            }
            lock.lock();
            if (interrupted) break;
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted) throw py::error_already_set();  // KeyboardInterrupt, or what a handler raised
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// The demo's beam and frame operations

// The demo's 10000 protons: the generator restarts from its fixed state, as in every run of the
// demo and of voxda-track, and is left as it was.
particlearray makebeamarray(const py::object& lattice) {
    const latticedef l = latticeof(lattice);
    const uint32_t saved = randstate;
    randstate = 1;
    dynarray beam;
    makebeamat(&beam, l.referenceenergy);
    randstate = saved;
    particlearray result({static_cast<py::ssize_t>(beam.count), static_cast<py::ssize_t>(columns)});
    std::memcpy(result.mutable_data(), beam.data, sizeof(particle) * beam.count);
    dynarrayrelease(beam);
    return result;
}

// A beam stepped frame by frame as the demo steps it, on an engine of its own. The beam is locked
// while a call works on it without the GIL.
class tracker {
  public:
    tracker(const py::handle& particles, const std::string& math, long threads, const py::object& lattice)
        : engine_(std::make_unique<engine>(optionsfor(math, threads), latticeof(lattice))) {
        distance_ = enginelattice(*engine_).start;
        particlearray rows = particlerows(particles, "particles", false);
        dynarrayinit(&beam_, sizeof(particle));
        const particle* p = reinterpret_cast<const particle*>(rows.data());
        for (py::ssize_t i = 0; i < rows.shape(0); ++i) dynarrayappend(&beam_, &p[i]);
    }
    ~tracker() { dynarrayrelease(beam_); }
    tracker(const tracker&) = delete;
    tracker& operator=(const tracker&) = delete;

    void advance(bool fast) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(busy_);
        advancebeam(*engine_, &beam_, &distance_, fast);
    }
    void accelerate() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(busy_);
        acceleratebeam(*engine_, &beam_);
    }
    uint32_t cull() {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(busy_);
        return cullbeam(&beam_, {}, aperturesquared(enginelattice(*engine_)));
    }

    particlearray particles() {
        std::lock_guard<std::mutex> lock(busy_);
        particlearray result({static_cast<py::ssize_t>(beam_.count), static_cast<py::ssize_t>(columns)});
        if (beam_.count) std::memcpy(result.mutable_data(), beam_.data, sizeof(particle) * beam_.count);
        return result;
    }
    uint32_t count() {
        std::lock_guard<std::mutex> lock(busy_);
        return beam_.count;
    }
    double distance() {
        std::lock_guard<std::mutex> lock(busy_);
        return distance_;
    }
    void setdistance(double distance) {
        std::lock_guard<std::mutex> lock(busy_);
        distance_ = distance;
    }
    std::string math() const { return mathmodename(engine_->options().math); }
    unsigned threads() const { return engine_->threads(); }

  private:
    std::unique_ptr<engine> engine_;
    std::mutex busy_;
    dynarray beam_{};
    double distance_ = startdistance;  // m
};

// The acceleration range FROM..TO of cells, from None, an int (that one cell) or a pair.
bool accelerationrange(const py::object& accelerate, int64_t& from, int64_t& to) {
    if (accelerate.is_none()) return false;
    try {
        if (py::isinstance<py::int_>(accelerate)) {
            from = to = accelerate.cast<int64_t>();
        } else {
            py::sequence range = accelerate.cast<py::sequence>();
            if (range.size() != 2) throw py::cast_error();
            from = range[0].cast<int64_t>();
            to = range[1].cast<int64_t>();
        }
    } catch (const py::cast_error&) {
        throw py::type_error("accelerate must be None, a cell number or a pair (FROM, TO) of cell numbers");
    }
    if (from < 0 || to < from)
        throw py::value_error("accelerate needs cells FROM <= TO, both 0 or more; got (" +
                              std::to_string(from) + ", " + std::to_string(to) + ")");
    return true;
}

py::tuple track(const py::handle& particles, long long cells, const std::string& math,
                const py::object& accelerate, long threads, bool inplace, const py::object& latticepath) {
    if (cells < 0) throw py::value_error("cells must be 0 or more, not " + std::to_string(cells));
    const engineoptions options = optionsfor(math, threads);
    const latticedef lattice = latticeof(latticepath);
    int64_t from = 0, to = -1;
    const bool accelerated = accelerationrange(accelerate, from, to);
    particlearray rows = particlerows(particles, "particles", !inplace);
    if (inplace && rows.ptr() != particles.ptr())
        throw py::type_error("inplace=True needs a writeable C-contiguous float64 array of shape (N, 5)");
    if (!rows.writeable()) throw py::value_error("inplace=True needs a writeable array");
    const int64_t n = rows.shape(0);
    py::array_t<int64_t> lost(n);
    std::atomic<bool> stop{false};
    cellrun run;
    run.cells = cells;
    if (accelerated) {
        run.acceleratefrom = from;
        run.accelerateto = to;
    }
    run.lostatcell = lost.mutable_data();
    run.stop = &stop;
    particle* p = reinterpret_cast<particle*>(rows.mutable_data());
    engineuse use = useengine(options);
    setlattice(*use.e, lattice);
    // A short call (a single particle, a few cells) runs here; a long one on a thread of its own
    // while this one watches for Ctrl+C.
    if (n * cells <= 2000) {
        py::gil_scoped_release release;
        trackcells(*use.e, p, static_cast<size_t>(n), run);
    } else {
        runinterruptible([&] { trackcells(*use.e, p, static_cast<size_t>(n), run); }, stop);
    }
    return py::make_tuple(rows, lost);
}

// ---------------------------------------------------------------------------------------------
// The studies: dynamic-aperture scan and optics, as dicts of columns with the numbers of the
// CSV files voxda-da and voxda-optics write.

// A real number from a Python number (int, float, NumPy scalar); TypeError otherwise.
double realof(const py::handle& value, const std::string& what) {
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || !PyNumber_Check(value.ptr()))
        throw py::type_error(what + " must be a number, not " + std::string(py::str(py::type::of(value))));
    PyObject* real = PyNumber_Float(value.ptr());
    if (!real) throw py::error_already_set();
    return py::reinterpret_steal<py::float_>(real).cast<double>();
}

// A length in metres: a number (m) or a text with units as the tools read it ("1mm", "0.2in").
double lengthof(const py::handle& value, const std::string& what) {
    double metres;
    if (py::isinstance<py::str>(value)) {
        if (!parselength(value.cast<std::string>(), &metres))
            throw py::value_error(what + " must be a length of 0 or more such as 0.001 or \"1mm\", not \"" +
                                  value.cast<std::string>() + "\"");
        return metres;
    }
    metres = realof(value, what);
    if (!std::isfinite(metres) || metres < 0)
        throw py::value_error(what + " must be a finite length of 0 or more (m), not " +
                              py::str(value).cast<std::string>());
    return metres;
}

// A kinetic energy in MeV: a number (MeV) or a text with units ("800MeV", "1.2GeV").
double energyof(const py::handle& value, const std::string& what) {
    double mev;
    if (py::isinstance<py::str>(value)) {
        if (!parseenergymev(value.cast<std::string>(), &mev))
            throw py::value_error(what +
                                  " must be a kinetic energy above 0 such as 800 or \"1.2GeV\", not \"" +
                                  value.cast<std::string>() + "\"");
        return mev;
    }
    mev = realof(value, what);
    if (!std::isfinite(mev) || !(mev > 0))
        throw py::value_error(what + " must be a finite kinetic energy above 0 (MeV), not " +
                              py::str(value).cast<std::string>());
    return mev;
}

// A whole number from a Python int or NumPy integer (not a float); TypeError otherwise.
int64_t wholeof(const py::handle& value, const std::string& what) {
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr()))
        throw py::type_error(what + " must be a whole number, not " +
                             std::string(py::str(py::type::of(value))));
    try {
        return value.cast<int64_t>();
    } catch (const py::cast_error&) {
        throw py::value_error(what + " is out of range: " + py::str(value).cast<std::string>());
    }
}

// (FROM, TO, COUNT) of a grid axis, FROM and TO read by `bound`; COUNT from 1 to 10^8.
template <class Bound>
scanrange rangeof(const py::handle& value, const std::string& what, const std::string& example, Bound bound) {
    if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value) || py::len(value) != 3)
        throw py::type_error(what + " must be a triple (FROM, TO, COUNT) such as " + example);
    py::sequence triple = py::reinterpret_borrow<py::sequence>(value);
    scanrange r;
    r.from = bound(triple[0], what + " FROM");
    r.to = bound(triple[1], what + " TO");
    r.count = wholeof(triple[2], what + " COUNT");
    if (r.count < 1 || r.count > 100000000)
        throw py::value_error(what + " COUNT must be from 1 to 100000000, not " + std::to_string(r.count));
    if (r.from > r.to) throw py::value_error(what + " needs FROM <= TO");
    return r;
}

// An angle in degrees: a number (degrees) or a text with units ("30deg", "90°", "0.5 rad").
double angleof(const py::handle& value, const std::string& what) {
    double degrees;
    if (py::isinstance<py::str>(value)) {
        if (!parseangledegrees(value.cast<std::string>(), &degrees) || std::fabs(degrees) > 360)
            throw py::value_error(
                what + " must be an angle from -360 to 360 degrees such as 30 or \"30deg\", not \"" +
                value.cast<std::string>() + "\"");
        return degrees;
    }
    degrees = realof(value, what);
    if (!std::isfinite(degrees) || std::fabs(degrees) > 360)
        throw py::value_error(what + " must be an angle from -360 to 360 degrees, not " +
                              py::str(value).cast<std::string>());
    return degrees;
}

template <class T>
py::array_t<T> column(const std::vector<T>& values) {
    py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) std::memcpy(a.mutable_data(), values.data(), values.size() * sizeof(T));
    return a;
}

// The scan's rows from an (N, 5) or (N, 4) array, amplitudes and angles measured from the centre.
datable particletable(const py::handle& particles, double energy, const particle& centre) {
    particlearray rows = particlerows(particles, "particles", false, true);
    const py::ssize_t n = rows.shape(0), k = rows.shape(1);
    const double* v = rows.data();
    datable table;
    for (py::ssize_t i = 0; i < n; ++i) {
        particle p{v[i * k], v[i * k + 1], v[i * k + 2], v[i * k + 3], k == columns ? v[i * k + 4] : energy};
        if (!(p.energy > 0) || std::isinf(p.energy))
            throw py::value_error("particles row " + std::to_string(i) +
                                  ": the energy must be a finite number of MeV above 0");
        table.addabout(p, centre);
    }
    return table;
}

py::dict dascan(const py::object& particles, const py::object& amplitude, const py::object& angles,
                const py::object& energytext, const std::string& about, const py::object& cellcount,
                const std::string& math, const py::object& accelerate, const py::object& refine, long threads,
                const py::object& latticepath) {
    dasettings settings;
    const latticedef lattice = latticeof(latticepath);
    settings.tracking.lattice = &lattice;
    const double energy = energytext.is_none() ? lattice.referenceenergy : energyof(energytext, "energy");
    const int64_t cells = wholeof(cellcount, "cells");
    if (cells < 0) throw py::value_error("cells must be 0 or more, not " + std::to_string(cells));
    settings.tracking.cells = cells;
    settings.tracking.math = mathof(math);
    settings.tracking.accelerate =
        accelerationrange(accelerate, settings.tracking.from, settings.tracking.to);
    if (!refine.is_none()) {
        settings.refine = lengthof(refine, "refine");
        if (!(settings.refine > 0)) throw py::value_error("refine must be a length above 0, or None");
    }
    settings.tracking.threads = static_cast<int>(threadsof(threads));
    if (about != "orbit" && about != "axis")
        throw py::value_error("about must be \"orbit\" or \"axis\", not \"" + about + "\"");
    if (!particles.is_none() && !(amplitude.is_none() && angles.is_none()))
        throw py::value_error("particles and a grid (amplitude, angles) exclude each other");

    particle centre{0, 0, 0, 0, energy};
    bool haveorbit = false;
    if (about == "orbit") {
        py::gil_scoped_release release;
        haveorbit = closedorbitfromreference(energy, settings.tracking.math, &centre, lattice);
    }
    if (about == "orbit" && !haveorbit)
        throw py::value_error("no closed orbit inside the aperture at " +
                              std::string(py::str(py::float_(energy))) + " MeV; use about=\"axis\"");
    settings.centre = centre;

    datable table;
    if (particles.is_none()) {
        // The defaults are voxda-da's, read the same way, so that the grids agree to the bit.
        const scanrange a = rangeof(amplitude.is_none() ? py::make_tuple("1mm", "150mm", 150) : amplitude,
                                    "amplitude", "(\"1mm\", \"150mm\", 150) or (0.001, 0.15, 150)", lengthof);
        const scanrange t = rangeof(angles.is_none() ? py::make_tuple(-90, 90, 19) : angles, "angles",
                                    "(-90, 90, 19)", angleof);
        table = polargrid(a, t, centre);
    } else {
        table = particletable(particles, energy, centre);
    }

    std::atomic<bool> stop{false};
    cellcontrol control;
    control.stop = &stop;
    runinterruptible([&] { runscan(&table, settings, localtracker(settings, control, scanwatch())); }, stop);

    // The table: voxda-da's PREFIX.csv, one row per particle.
    const size_t n = table.size();
    std::vector<int64_t> index(n);
    std::vector<double> x(n), xp(n), y(n), yp(n), e(n);
    for (size_t i = 0; i < n; ++i) {
        index[i] = static_cast<int64_t>(i);
        const particle& p = table.initial[i];
        x[i] = p.x;
        xp[i] = p.xp;
        y[i] = p.y;
        yp[i] = p.yp;
        e[i] = p.energy;
    }
    py::dict rows;
    rows["index"] = column(index);
    rows["x_m"] = column(x);
    rows["xp_rad"] = column(xp);
    rows["y_m"] = column(y);
    rows["yp_rad"] = column(yp);
    rows["energy_mev"] = column(e);
    rows["amplitude_m"] = column(table.amplitude);
    rows["angle_deg"] = column(table.angle);
    rows["lost_at_cell"] = column(table.lost);

    // The aperture: voxda-da's PREFIX-da.csv, its rows per angle, and its min and mean rows side
    // by side, one row per count of cells.
    const double edge = beamedge();
    std::vector<int64_t> apcells, sumcells;
    std::vector<double> apangle, aplower, apupper, minlower, minupper, meanlower, meanupper;
    for (const aperturesummary& s : aperturesummaries(table, cells)) {
        for (const daedge& d : s.edges) {
            apcells.push_back(s.cells);
            apangle.push_back(d.angle);
            aplower.push_back(d.lower);
            apupper.push_back(d.upper);
        }
        sumcells.push_back(s.cells);
        minlower.push_back(s.minlower);
        minupper.push_back(s.minupper);
        meanlower.push_back(s.meanlower);
        meanupper.push_back(s.meanupper);
    }
    auto inedges = [edge](std::vector<double> metres) {
        for (double& v : metres) v = v / edge;
        return column(metres);
    };
    py::dict aperture;
    aperture["cells"] = column(apcells);
    aperture["angle_deg"] = column(apangle);
    aperture["lower_m"] = column(aplower);
    aperture["upper_m"] = column(apupper);
    aperture["lower_edges"] = inedges(aplower);
    aperture["upper_edges"] = inedges(apupper);
    py::dict summary;
    summary["cells"] = column(sumcells);
    summary["min_lower_m"] = column(minlower);
    summary["min_upper_m"] = column(minupper);
    summary["min_lower_edges"] = inedges(minlower);
    summary["min_upper_edges"] = inedges(minupper);
    summary["mean_lower_m"] = column(meanlower);
    summary["mean_upper_m"] = column(meanupper);
    summary["mean_lower_edges"] = inedges(meanlower);
    summary["mean_upper_edges"] = inedges(meanupper);

    py::dict result;
    result["particles"] = rows;
    result["aperture"] = aperture;
    result["summary"] = summary;
    result["centre"] = column(std::vector<double>{centre.x, centre.xp, centre.y, centre.yp, centre.energy});
    result["beam_edge_m"] = edge;
    return result;
}

py::dict optics(const py::object& energies, const std::string& math, const py::object& latticepath) {
    const latticedef lattice = latticeof(latticepath);
    std::vector<double> list;
    if (py::isinstance<py::str>(energies) || !py::isinstance<py::sequence>(energies) ||
        (py::isinstance<py::array>(energies) && py::reinterpret_borrow<py::array>(energies).ndim() == 0)) {
        list.push_back(energyof(energies, "energies"));
    } else {
        if (py::isinstance<py::array>(energies) && py::reinterpret_borrow<py::array>(energies).ndim() != 1)
            throw py::value_error("energies must be one energy or a flat sequence of energies");
        size_t i = 0;
        for (const py::handle& value : energies)
            list.push_back(energyof(value, "energies[" + std::to_string(i++) + "]"));
    }
    const mathmode mode = mathof(math);

    std::vector<opticsrow> rows;
    std::atomic<bool> stop{false};
    runinterruptible([&] { rows = opticsscan(list, mode, &stop, lattice); }, stop);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t n = rows.size();
    std::vector<double> energy(n), x(n, nan), xp(n, nan), y(n, nan), yp(n, nan), tune1(n, nan), tune2(n, nan),
        det(n, nan);
    py::array_t<bool> stable(static_cast<py::ssize_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const opticsrow& r = rows[i];
        energy[i] = r.energy;
        stable.mutable_at(i) = r.found && r.stable;
        if (!r.found) continue;
        x[i] = r.orbit.x;
        xp[i] = r.orbit.xp;
        y[i] = r.orbit.y;
        yp[i] = r.orbit.yp;
        det[i] = r.det;
        if (r.stable) {
            tune1[i] = r.tune1;
            tune2[i] = r.tune2;
        }
    }
    py::dict result;
    result["energy_mev"] = column(energy);
    result["x_m"] = column(x);
    result["xp_rad"] = column(xp);
    result["y_m"] = column(y);
    result["yp_rad"] = column(yp);
    result["tune1"] = column(tune1);
    result["tune2"] = column(tune2);
    result["det"] = column(det);
    result["stable"] = stable;
    return result;
}

}  // namespace

PYBIND11_MODULE(voxda, m) {
    // Another interpreter of the same Python version than the one the module was built for (pyenv,
    // a virtual environment) may lack NumPy. The build's NumPy fits the module's ABI, so take it
    // from its folder, after the interpreter's own; when even that fails, say what is missing.
    auto importnumpy = [] {
        try {
            py::module_::import("numpy");
            return true;
        } catch (py::error_already_set&) {
            return false;
        }
    };
    if (!importnumpy()) {
        py::list path = py::module_::import("sys").attr("path");
        path.append(VOXDA_NUMPY_DIR);
        if (!importnumpy()) {
            path.attr("remove")(VOXDA_NUMPY_DIR);
            throw py::import_error("voxda needs NumPy, which " +
                                   py::module_::import("sys").attr("executable").cast<std::string>() +
                                   " cannot import, nor from " VOXDA_NUMPY_DIR
                                   "; Debian's /usr/bin/python3 with python3-numpy has it");
        }
    }
    makedecaytables();  // the transport reads the proton's mass from them
    // Every docstring starts with its own Python signature; pybind11's (with C++ types) would repeat it.
    py::options options;
    options.disable_function_signatures();
    m.doc() = R"(voxda: the demo's proton beam, its tracking engine and the studies, on NumPy arrays.

A beam is a float64 array of shape (N, 5), one particle per row, with the columns
x (m), xp (rad), y (m), yp (rad) and kinetic energy (MeV), in the layout the engine
itself uses, so C-contiguous float64 input is tracked without conversion. Other
integer or floating arrays and nested sequences are converted (copied); any other
dtype raises TypeError and any other shape ValueError. A particle whose coordinates
are not-a-number counts as outside the aperture: it is simply lost.

The numbers are bit for bit those of the command-line tools: track() and da_scan()
give voxda-da's, Tracker the frames of voxda-track and of the demo, optics()
voxda-optics's. The studies return dicts of NumPy columns named as the columns of
the tools' CSV files (pandas.DataFrame takes them as they are).

Long calls release the GIL and stop with KeyboardInterrupt on Ctrl+C.

  make_beam()                 the demo's 10000-proton beam
  Tracker(particles)          a beam stepped frame by frame as the demo does
  track(particles, cells)     whole cells with the aperture checked after each
  da_scan(...)                dynamic-aperture scan of a polar grid or given particles
  optics(energies)            closed orbit, determinant and tunes per energy

Constants: CELL_LENGTH (8.85 m, one "FODO" cell), START_DISTANCE (-2.0 m, the
observation point, 2 m before an F magnet), APERTURE_LIMIT (0.25 m^2, the largest
x^2 + y^2 inside the aperture).
)";

    m.attr("CELL_LENGTH") = celllength(lattice);
    m.attr("START_DISTANCE") = startdistance;
    m.attr("APERTURE_LIMIT") = aperturelimit;

    m.def("make_beam", &makebeamarray, py::kw_only(), py::arg("lattice") = py::none(),
          R"(make_beam(*, lattice=None) -> numpy.ndarray

The demo's beam: 10000 protons at 800 MeV filling a 4-D ellipsoid in (x, xp, y, yp)
(beta 8 m, emittance 0.00015 m rad), as a new (10000, 5) float64 array. Every call
gives the same particles, bit for bit the beam the demo and voxda-track start with.
lattice: a lattice file (a path); the beam is then at its reference energy.)");

    py::class_<tracker>(m, "Tracker", R"(A beam stepped frame by frame as the demo steps it.

Tracker(particles, math="exact", threads=0, lattice=None) copies the particles (an
(N, 5) array; see the module help) and starts at the observation point, distance
-2.0 m (2 m before an F magnet) in the demo's cell, the lattice's start in another
(lattice: the path of a lattice file; None: lattices/fodo.toml, the demo's cell). A frame of the demo is: cull(), then advance(fast), then
accelerate() while accelerating; voxda-track prints its row between cull and advance.

math: "exact" (the C library's exp, sin and cos, the default everywhere) or "vector"
(our own deterministic SIMD functions: faster, the same bits on every machine).
threads: 0 for all cores, else that many (up to 256); the results never depend on it.)")
        .def(py::init<const py::handle&, const std::string&, long, const py::object&>(), py::arg("particles"),
             py::arg("math") = "exact", py::arg("threads") = 0, py::arg("lattice") = py::none())
        .def("advance", &tracker::advance, py::arg("fast") = true,
             R"(advance(fast=True)

Moves the beam one whole 8.85 m cell (177 steps of 0.05 m) when fast, else one
0.05 m step; each step's element is located from the distance, which grows by
what was travelled.)")
        .def("accelerate", &tracker::accelerate, R"(accelerate()

One acceleration: 1 % more kinetic energy for every particle, the angles damped by
the ratio of the momenta before and after.)")
        .def("cull", &tracker::cull, R"(cull() -> int

Removes every particle outside the aperture (x^2 + y^2 > 0.25 m^2, a not-a-number
counts as outside) as the demo does, from the last particle down, each hole filled by
the last particle; returns how many were removed.)")
        .def_property_readonly("particles", &tracker::particles,
                               "The beam now, as a new (count, 5) float64 array: a copy, so it stays\n"
                               "valid and unchanged while the tracker goes on.")
        .def_property_readonly("count", &tracker::count, "Particles in the beam now.")
        .def_property("distance", &tracker::distance, &tracker::setdistance,
                      "Distance travelled along the lattice, m (starts at -2.0; settable).")
        .def_property_readonly("math", &tracker::math, "The math mode, \"exact\" or \"vector\".")
        .def_property_readonly("threads", &tracker::threads, "Threads the tracker's engine works with.")
        .def("__len__", &tracker::count, "len(tracker): the particles in the beam now, as count.")
        .def("__repr__", [](tracker& t) {
            return "<voxda.Tracker count=" + std::to_string(t.count()) +
                   " distance=" + std::string(py::str(py::float_(t.distance()))) + " math=" + t.math() + ">";
        });

    m.def("track", &track, py::arg("particles"), py::arg("cells"), py::kw_only(), py::arg("math") = "exact",
          py::arg("accelerate") = py::none(), py::arg("threads") = 0, py::arg("inplace") = false,
          py::arg("lattice") = py::none(),
          R"(track(particles, cells, *, math="exact", accelerate=None, threads=0, inplace=False,
      lattice=None) -> (final, lost_at_cell)

Tracks every particle through `cells` whole cells from the observation point (2 m
before an F magnet), every cell the same periodic step sequence, and checks the
aperture (x^2 + y^2 <= 0.25 m^2) at the start and after every cell, as voxda-da does.

Returns final, an (N, 5) float64 array (a lost particle keeps the coordinates at
which it was found outside), and lost_at_cell, an int64 array of N: the number of
cells travelled when the check first failed (0: outside at the start, NaN included),
or -1 when the particle was still inside after the last cell.

math: "exact" (default) or "vector", as voxda-da --math; threads: 0 for all cores, else
that many; the results never depend on the thread count.
accelerate: None, a cell number, or (FROM, TO): cells FROM to TO (inclusive, counted
from 0) end with one acceleration, as voxda-track --fast --accelerate FROM:TO.
inplace: track in the given array itself (it must be a writeable C-contiguous float64
(N, 5) array) and return it as final; otherwise the input is left untouched.
lattice: the path of a lattice file (None: lattices/fodo.toml, the demo's cell), its
cells from its observation point, its aperture; ValueError for a bad file.)");

    m.def("da_scan", &dascan, py::arg("particles") = py::none(), py::kw_only(),
          py::arg("amplitude") = py::none(), py::arg("angles") = py::none(), py::arg("energy") = py::none(),
          py::arg("about") = "orbit", py::arg("cells") = 1000, py::arg("math") = "exact",
          py::arg("accelerate") = py::none(), py::arg("refine") = py::none(), py::arg("threads") = 0,
          py::arg("lattice") = py::none(),
          R"(da_scan(particles=None, *, amplitude=None, angles=None, energy=None, about="orbit",
        cells=1000, math="exact", accelerate=None, refine=None, threads=0, lattice=None) -> dict

The dynamic-aperture scan of voxda-da, with its options and defaults: tracks a polar
grid of initial conditions (or the given particles) through whole cells from the
observation point and records for each the cell at which it first left the aperture.

  amplitude  (MIN, MAX, COUNT) of the grid amplitudes; MIN and MAX in metres, or texts
             with units such as "1mm" (default ("1mm", "150mm", 150), as voxda-da)
  angles     (FROM, TO, COUNT) of the grid angles, degrees from the x axis
             (default (-90, 90, 19): the half plane x >= 0)
  particles  instead of the grid, an (N, 5) array (x, xp, y, yp, energy) or an (N, 4)
             one whose energy is `energy`; taken as given
  energy     kinetic energy, MeV, or a text such as "1.2GeV" (default None: the
             lattice's reference energy, 800 MeV for the demo's cell)
  about      "orbit": amplitudes and angles measured from the closed orbit at the
             energy (whose angles the grid takes too); "axis": from the axis
  cells      whole cells to track (default 1000)
  math       "exact" (default) or "vector"
  accelerate None, a cell or (FROM, TO): one acceleration after each of these cells
  refine     None, or a length (m or "0.2mm"): bisect each angle's edge until its
             bounds are closer than that; the bisection rows follow the grid's
  threads    0 for all cores, else that many; no result depends on it
  lattice    the path of a lattice file, as voxda-da --lattice (None: lattices/fodo.toml)

Returns a dict:

  "particles"  the rows of voxda-da's PREFIX.csv, as a dict of columns: index,
               x_m, xp_rad, y_m, yp_rad, energy_mev (coordinates before tracking),
               amplitude_m, angle_deg and lost_at_cell (int64: cells travelled when
               the particle was found outside, 0 already at the start, -1 survived)
  "aperture"   the per-angle rows of PREFIX-da.csv, as a dict of columns: cells (1,
               10, 100, ... and `cells`), angle_deg, lower_m (the largest amplitude
               below which every particle of the angle survived that many cells),
               upper_m (the smallest lost amplitude, NaN when none was lost), and
               both as lower_edges, upper_edges in units of beam_edge_m
  "summary"    the min and mean rows of PREFIX-da.csv side by side, one row per
               count of cells: cells, min_lower_m, min_upper_m, min_lower_edges,
               min_upper_edges, mean_lower_m, mean_upper_m, mean_lower_edges,
               mean_upper_edges (a mean upper bound is NaN when an angle lost none)
  "centre"     the point amplitudes are measured from, (x, xp, y, yp, energy)
  "beam_edge_m" the demo beam's edge radius sqrt(beta epsilon), 34.6 mm

Every column is a NumPy array holding the numbers of the CSV files voxda-da writes
for the same options, bit for bit (an empty CSV field is NaN). Each dict of columns
makes a table: pandas.DataFrame(scan["particles"]). For example, the aperture after
all cells: a = scan["aperture"]; last = a["cells"] == a["cells"].max();
a["angle_deg"][last], a["lower_m"][last].

Raises ValueError or TypeError on bad options (and when there is no closed orbit at
the energy with about="orbit"), KeyboardInterrupt on Ctrl+C.)");

    m.def("optics", &optics, py::arg("energies"), py::kw_only(), py::arg("math") = "exact",
          py::arg("lattice") = py::none(), R"(optics(energies, *, math="exact", lattice=None) -> dict

The linear optics of the cell at each kinetic energy, as voxda-optics computes them:
the closed orbit at the observation point (Newton iteration on the one-cell map, each
energy continued from the orbit found at the one before), the one-cell transfer
matrix about it, its determinant and eigentunes.

energies: one energy or a sequence (list, NumPy array) of them, each in MeV or a text
such as "1.2GeV"; numpy.linspace(400, 1200, 17) scans a range. math: "exact"
(default) or "vector". lattice: the path of a lattice file, as voxda-optics --lattice
(None: lattices/fodo.toml, the demo's cell).

Returns a dict of columns, one row per energy in the order given, with the numbers of
voxda-optics's CSV, bit for bit: energy_mev, x_m, xp_rad, y_m, yp_rad (the closed
orbit), tune1, tune2 (fractional phase advance per cell, ascending, in 0 ... 0.5),
det (the matrix's determinant, 1 for a symplectic map) and stable (bool: both
eigenvalue pairs on the unit circle). An energy without a closed orbit inside the
aperture has NaN everywhere but energy_mev and stable False; an unstable one has
NaN tunes.)");
}
