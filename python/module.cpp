// The Python module voxda: its definition and documentation. What it holds lives beside it:
// arrays.h (NumPy rows of particles), arguments.h (Python values into the tools' values),
// interruptible.h (long calls that stop on Ctrl+C), tracker.h (make_beam, Tracker, track) and
// studies.h (da_scan, optics).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <exception>
#include <string>
#include <system_error>

#include "python/arguments.h"
#include "python/studies.h"
#include "python/tracker.h"
#include "studies/dascan.h"
#include "studies/longtermda.h"
#include "studies/optics.h"
#include "tracking/lattice.h"
#include "tracking/particle.h"
#include "util/version.h"

namespace py = pybind11;

// The body runs once, at import, in order. It first checks that NumPy imports, then defines the
// module's text, its exception translator, its constants, and the functions and class bound to the
// engine.
PYBIND11_MODULE(voxda, m) {
    // Another interpreter of the same Python version than the one the module was built for (pyenv,
    // a virtual environment) may lack NumPy. The build's NumPy fits the module's ABI, so take it
    // from its folder, after the interpreter's own; when even that fails, say what is missing.
    auto importnumpy = [] {
        try {
            // A failed import raises in Python; error_already_set takes and clears that error, so
            // the lambda reports false and a second attempt starts with no error pending.
            py::module_::import("numpy");
            return true;
        } catch (py::error_already_set&) {
            return false;
        }
    };
    if (!importnumpy()) {
        py::list path = py::module_::import("sys").attr("path");
        // The build's folder is appended last, so a NumPy the interpreter finds on its own path is
        // always preferred.
        path.append(VOXDA_NUMPY_DIR);
        if (!importnumpy()) {
            // After a second failure, the folder is removed again so sys.path is as it was; after
            // a success it stays in sys.path.
            path.attr("remove")(VOXDA_NUMPY_DIR);
            // The message names the interpreter through sys.executable, since a different one than
            // the build's is the likely cause.
            throw py::import_error("voxda needs NumPy, which " +
                                   py::module_::import("sys").attr("executable").cast<std::string>() +
                                   " cannot import, nor from " VOXDA_NUMPY_DIR
                                   "; Debian's /usr/bin/python3 with python3-numpy has it");
        }
    }
    // Every docstring starts with its own Python signature, ended by a line "--" and a blank line:
    // Python reads that as the function's __text_signature__, so that inspect.signature, help() and
    // Jupyter's hints show the parameters and defaults; pybind11's own (with C++ types) would not.
    py::options options;
    // pybind11's options object is scoped: the setting holds for the definitions made while it
    // lives, that is, to the end of this function.
    options.disable_function_signatures();
    // m.doc() sets __doc__, the text help(voxda) shows; unlike the functions' docstrings, it has
    // no signature line.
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
  optics(energies)            closed orbit, tunes, dispersion and normal modes per energy
  fma()                       frequency map: tunes, diffusion, FLI and reversibility error

track, da_scan, optics and fma take progress=True: a tqdm bar where tqdm is installed, else
a plain line on sys.stderr (on a terminal rewritten every second, otherwise one a
minute; VOXDA_PROGRESS_SECONDS sets the interval), with the time left.

Constants: CELL_LENGTH (8.85 m, one "FODO" cell), START_DISTANCE (-2.0 m, the
observation point, 2 m before an F magnet), APERTURE_LIMIT (0.25 m^2, the largest
x^2 + y^2 inside the aperture).
)";

    // The system refusing a thread (a limit on processes) says only "Resource temporarily
    // unavailable": RuntimeError says what was refused and why that may be.
    py::register_local_exception_translator([](std::exception_ptr raised) {
        try {
            // pybind11 calls this local translator for exceptions from this module's functions
            // before its built-in ones. Rethrowing the pointer lets the catch pick out
            // std::system_error alone; any other exception leaves this function and goes to the
            // next translator.
            if (raised) std::rethrow_exception(raised);
        } catch (const std::system_error& e) {
            // Setting the Python error marks the exception as translated; e.what() adds the
            // system's own reason to the message.
            PyErr_SetString(
                PyExc_RuntimeError,
                ("cannot start a thread: " + std::string(e.what()) + " (a limit on processes?)").c_str());
        }
    });

    // The version and constants are computed once, at import.
    m.attr("__version__") = voxdaversion();
    // CELL_LENGTH is celllength applied to `lattice` at import time; a lattice file passed to a
    // later call does not change it.
    m.attr("CELL_LENGTH") = celllength(lattice);
    m.attr("START_DISTANCE") = startdistance;
    m.attr("APERTURE_LIMIT") = aperturelimit;

    // The docstring's first line, up to "--", becomes __text_signature__, so it must list the same
    // parameters and defaults as the py::arg list. Here that is lattice alone, keyword-only,
    // defaulting to None.
    m.def("make_beam", &makebeamarray, py::kw_only(), py::arg("lattice") = py::none(),
          R"(make_beam(*, lattice=None)
--

The demo's beam: 10000 protons at 800 MeV filling a 4-D ellipsoid in (x, xp, y, yp)
(beta 8 m, emittance 0.00015 m rad), as a new (10000, 5) float64 array. Every call
gives the same particles, bit for bit the beam the demo and voxda-track start with.
lattice: a lattice file (a path); the beam is then at its reference energy.)");

    // The constructor takes raw Python objects, so pybind11 does no conversion and every check
    // falls to the tracker's constructor. advance goes through flagof, so fast=1 raises a
    // TypeError naming "fast". count serves both the property and __len__.
    py::class_<tracker>(m, "Tracker", R"(A beam stepped frame by frame as the demo steps it.

Tracker(particles, math=None, threads=None, lattice=None) copies the particles (an
(N, 5) array; see the module help) and starts at the observation point, distance
-2.0 m (2 m before an F magnet) in the demo's cell, the lattice's start in another
(lattice: the path of a lattice file; None: lattices/fodo.toml, the demo's cell). A frame of the demo is: cull(), then advance(fast), then
accelerate() while accelerating; voxda-track prints its row between cull and advance.

math: "exact" (the C library's exp, sin and cos, the default everywhere) or "vector"
(our own deterministic SIMD functions: faster, the same bits on every machine).
threads: 0 for all cores, else that many (up to 256); the results never depend on it.
None takes VOXDA_MATH and VOXDA_THREADS as the tools do, else exact and every core.)")
        .def(py::init<const py::handle&, const py::object&, const py::object&, const py::object&>(),
             py::arg("particles"), py::arg("math") = py::none(), py::arg("threads") = py::none(),
             py::arg("lattice") = py::none(),
             "__init__(self, particles, math=None, threads=None, lattice=None)\n--\n\n"
             "A tracker of a copy of the particles; see help(voxda.Tracker).")
        .def(
            "advance", [](tracker& t, const py::object& fast) { t.advance(flagof(fast, "fast")); },
            py::arg("fast") = true,
            R"(advance(self, fast=True)
--

Moves the beam one whole 8.85 m cell (177 steps of 0.05 m) when fast, else one
0.05 m step; each step's element is located from the distance, which grows by
what was travelled.)")
        .def("accelerate", &tracker::accelerate, R"(accelerate(self)
--

One acceleration: 1 % more kinetic energy for every particle, the angles damped by
the ratio of the momenta before and after.)")
        .def("cull", &tracker::cull, R"(cull(self)
--

Removes every particle outside the aperture (x^2 + y^2 > 0.25 m^2, a not-a-number
counts as outside) as the demo does, from the last particle down, each hole filled by
the last particle; returns how many were removed (an int).)")
        .def_property_readonly("particles", &tracker::particles,
                               "The beam now, as a new (count, 5) float64 array: a copy, so it stays\n"
                               "valid and unchanged while the tracker goes on.")
        .def_property_readonly("count", &tracker::count, "Particles in the beam now.")
        .def_property(
            "distance", &tracker::distance,
            [](tracker& t, const py::object& distance) {
                // Unlike a coordinate, a distance has no "lost" to mean by not being a number.
                const double d = realof(distance, "distance");
                // realof already refuses a bool or a text but lets NaN and ±inf through; this
                // check refuses them, showing the value as Python prints a float (nan, inf).
                if (!std::isfinite(d))
                    throw py::value_error("distance must be a finite number of metres, not " +
                                          std::string(py::str(py::float_(d))));
                // Python writes the distance only through this setter, so the tracker only ever
                // receives a finite value from Python.
                t.setdistance(d);
            },
            "Distance travelled along the lattice, m (starts at -2.0; settable to a finite number).")
        .def_property_readonly("math", &tracker::math, "The math mode, \"exact\" or \"vector\".")
        .def_property_readonly("threads", &tracker::threads, "Threads the tracker's engine works with.")
        .def("__len__", &tracker::count,
             "__len__(self)\n--\n\nlen(tracker): the particles in the beam now, as count.")
        .def("__repr__", [](tracker& t) {
            // The distance goes through Python's float str, giving -2.0 rather than
            // std::to_string's -2.000000, for example <voxda.Tracker count=10000 distance=-2.0
            // math=exact>.
            return "<voxda.Tracker count=" + std::to_string(t.count()) +
                   " distance=" + std::string(py::str(py::float_(t.distance()))) + " math=" + t.math() + ">";
        });

    // particles and cells are positional; everything after them is keyword-only. The defaults
    // appear twice, in py::arg and in the docstring's signature line, so a change must be made in
    // both for inspect.signature and help() to stay true.
    m.def("track", &track, py::arg("particles"), py::arg("cells"), py::kw_only(),
          py::arg("math") = py::none(), py::arg("accelerate") = py::none(), py::arg("threads") = py::none(),
          py::arg("inplace") = false, py::arg("lattice") = py::none(), py::arg("progress") = false,
          R"(track(particles, cells, *, math=None, accelerate=None, threads=None, inplace=False,
      lattice=None, progress=False)
--

Tracks every particle through `cells` whole cells from the observation point (2 m
before an F magnet), every cell the same periodic step sequence, and checks the
aperture (x^2 + y^2 <= 0.25 m^2) at the start and after every cell, as voxda-da does.

Returns final, an (N, 5) float64 array (a lost particle keeps the coordinates at
which it was found outside), and lost_at_cell, an int64 array of N: the number of
cells travelled when the check first failed (0: outside at the start, NaN included),
or -1 when the particle was still inside after the last cell.

math: "exact" or "vector", as voxda-da --math; threads: 0 for all cores, else that many;
the results never depend on the thread count. None takes VOXDA_MATH and VOXDA_THREADS,
else exact and every core.
accelerate: None, a cell number, or (FROM, TO): cells FROM to TO (inclusive, counted
from 0) end with one acceleration, as voxda-track --fast --accelerate FROM:TO.
inplace: track in the given array itself (it must be a writeable C-contiguous float64
(N, 5) array) and return it as final; otherwise the input is left untouched.
lattice: the path of a lattice file (None: lattices/fodo.toml, the demo's cell), its
cells from its observation point, its aperture; ValueError for a bad file.
progress: show the particles done, the particle-cells per second and the time left
(see the module help).)");

    // The defaults are the request's (studies/dascan.h), shown in the signature.
    const darequest defaults;
    // The cells and about defaults come from a default-built darequest, so the Python defaults
    // follow the request's own; both the signature line and the py::arg defaults below use these
    // values.
    const std::string cellsdefault = std::to_string(defaults.settings.run.cells),
                      aboutdefault = defaults.aboutorbit ? "orbit" : "axis";
    // The docstring is assembled at import because it embeds the request's defaults,
    // defaultamplitudes, defaultangles and defaultfitfrom. It lives as a std::string to the end of
    // this function, past the m.def that reads its c_str.
    const std::string dascandoc =
        "da_scan(particles=None, *, amplitude=None, angles=None, energy=None, about=\"" + aboutdefault +
        "\",\n        cells=" + cellsdefault +
        ", math=None, accelerate=None, refine=None, threads=None, lattice=None,\n        progress=False, "
        "seeds=None, emittance=None, indicators=False, fit=False, fit_from=" +
        std::to_string(defaultfitfrom) +
        ")"
        "\n--\n\n" +
        R"(The dynamic-aperture scan of voxda-da, with its options and defaults: tracks a polar
grid of initial conditions (or the given particles) through whole cells from the
observation point and records for each the cell at which it first left the aperture.

  amplitude  (MIN, MAX, COUNT) of the grid amplitudes; MIN and MAX in metres, or texts
             with units such as "5mm" (default )" +
        std::string(defaultamplitudes) + R"(, as voxda-da), or in sigmas of the
             beam such as ("1sigma", "12sigma", 60): the grid then lies in the
             normal-mode plane about the closed orbit, its angles there
  emittance  the rms emittance of both modes, or a pair (m rad; default 1.5e-4), for
             amplitudes in sigmas
  angles     (FROM, TO, COUNT) of the grid angles, degrees from the x axis
             (default )" +
        std::string(defaultangles) +
        R"(: the half plane x >= 0)
  particles  instead of the grid, an (N, 5) array (x, xp, y, yp, energy) or an (N, 4)
             one whose energy is `energy`; taken as given
  energy     kinetic energy, MeV, or a text such as "1.2GeV" (default None: the
             lattice's reference energy, 800 MeV for the demo's cell)
  about      "orbit": amplitudes and angles measured from the closed orbit at the
             energy (whose angles the grid takes too); "axis": from the axis
  cells      whole cells to track
  math       "exact" or "vector" (None: VOXDA_MATH, else exact)
  accelerate None, a cell or (FROM, TO): one acceleration after each of these cells
  refine     None, or a length (m or "0.2mm"): bisect each angle's edge until its
             bounds are closer than that; the bisection rows follow the grid's
  threads    0 for all cores, else that many (None: VOXDA_THREADS, else every core);
             no result depends on it
  lattice    the path of a lattice file, as voxda-da --lattice (None: lattices/fodo.toml)
  progress   show the particles done, the particle-cells per second and the time left
  seeds      None, or (FROM, TO): as voxda-da --seeds, the scan in the ring of every
             seed of the lattice's [errors] generator, from the grid about the perfect
             ring's orbit; the dict then holds "seeds" and "seeds_summary" (the columns
             of PREFIX-seeds.csv and PREFIX-seeds-summary.csv), "centre", "beam_edge_m"
  indicators True: as voxda-da --indicators, each particle tracked again with its
             tangent vector and back; the dict then holds "indicators"
  fit        True: as voxda-da's PREFIX-fit.csv, the DA against cells (ten counts a
             decade) and its fit D(N) = Dinf + b / (log10 N)^kappa from fit_from
             cells on, in "fit" (a grid only)

Returns a dict:

  "particles"  the rows of voxda-da's PREFIX.csv, as a dict of columns: index,
               x_m, xp_rad, y_m, yp_rad, energy_mev (coordinates before tracking),
               amplitude_m, angle_deg, lost_at_cell (int64: cells travelled when
               the particle was found outside, 0 already at the start, -1 survived)
               and lost_in_cell (the cell of the ring's turn, from 0, in which it
               left: (lost_at_cell - 1) mod cells_per_turn, -1 if not lost in one)
  "aperture"   the per-angle rows of PREFIX-da.csv, as a dict of columns: cells (1,
               10, 100, ... and `cells`), angle_deg, lower_m (the largest amplitude
               below which every particle of the angle survived that many cells),
               upper_m (the smallest lost amplitude, NaN when none was lost), and
               both as lower_edges, upper_edges in units of beam_edge_m; for a grid in
               sigmas also lower_sigma, upper_sigma
  "summary"    the rows of PREFIX-da-summary.csv, one per count of cells: cells,
               min_lower_m, min_upper_m, min_lower_edges, min_upper_edges,
               mean_lower_m, mean_upper_m, mean_lower_edges, mean_upper_edges (the
               minimum and the mean over angles; a mean upper bound is NaN when an
               angle lost none)
  "survival"   instead of "aperture" and "summary" when particles are given (a beam
               is no grid): the rows of PREFIX-survival.csv, ten counts of cells a
               decade: cells, surviving, fraction, and the dynamic aperture in the
               amplitude sqrt(dx^2 + (8 m dx')^2 + dy^2 + (8 m dy')^2) about the
               centre (the grid's amplitude for angles on the centre's), lower_m,
               upper_m, lower_edges, upper_edges (NaN where the particles' energies
               differ from the centre's, or there is no bound)
  "indicators" with indicators=True, the columns of PREFIX-indicators.csv: index,
               lost_at_cell, fli, reversibility_error (NaN where not defined)
  "fit"        with fit=True, the rows of PREFIX-fit.csv: quantity (da, dinf, b,
               kappa, rms, extrapolated), cells, value, low68, high68, low95, high95
  "centre"     the point amplitudes are measured from, (x, xp, y, yp, energy)
  "beam_edge_m" the demo beam's edge radius sqrt(beta epsilon), 34.6 mm

Every column is a NumPy array holding the numbers of the CSV files voxda-da writes
for the same options, bit for bit (an empty CSV field is NaN). Each dict of columns
makes a table: pandas.DataFrame(scan["particles"]). For example, the aperture after
all cells: a = scan["aperture"]; last = a["cells"] == a["cells"].max();
a["angle_deg"][last], a["lower_m"][last].

Raises ValueError or TypeError on bad options (and when there is no closed orbit at
the energy with about="orbit"), KeyboardInterrupt on Ctrl+C.)";
    // particles is the only positional parameter. about, cells and fit_from take the values
    // computed above, so the signature line of dascandoc and the bound defaults agree by
    // construction.
    m.def("da_scan", &dascan, py::arg("particles") = py::none(), py::kw_only(),
          py::arg("amplitude") = py::none(), py::arg("angles") = py::none(), py::arg("energy") = py::none(),
          py::arg("about") = aboutdefault, py::arg("cells") = defaults.settings.run.cells,
          py::arg("math") = py::none(), py::arg("accelerate") = py::none(), py::arg("refine") = py::none(),
          py::arg("threads") = py::none(), py::arg("lattice") = py::none(), py::arg("progress") = false,
          py::arg("seeds") = py::none(), py::arg("emittance") = py::none(), py::arg("indicators") = false,
          py::arg("fit") = false, py::arg("fit_from") = defaultfitfrom, dascandoc.c_str());

    // energies is required and positional. math, threads and lattice default to None and are
    // passed to optics as given, so the choice between environment and built-in default happens
    // there.
    m.def("optics", &optics, py::arg("energies"), py::kw_only(), py::arg("math") = py::none(),
          py::arg("threads") = py::none(), py::arg("lattice") = py::none(), py::arg("progress") = false,
          R"(optics(energies, *, math=None, threads=None, lattice=None, progress=False)
--

The linear optics of the cell at each kinetic energy, as voxda-optics computes them:
the closed orbit at the observation point (Newton iteration on the one-cell map, each
energy continued from the orbit found at the one before), the one-cell transfer
matrix about it, its determinant and eigentunes, the dispersion and the normal modes.

energies: one energy or a sequence (list, NumPy array) of them, each in MeV or a text
such as "1.2GeV"; numpy.linspace(400, 1200, 17) scans a range. math: "exact" or
"vector" (None: VOXDA_MATH, else exact); threads: the tracking's (None: VOXDA_THREADS,
else 1, as each step tracks one particle or eight; 0: every core). lattice: the path
of a lattice file, as voxda-optics --lattice (None: lattices/fodo.toml, the demo's cell).
progress: show the energies done and the time left.

Returns a dict of columns, one row per energy in the order given, with the numbers of
voxda-optics's CSV, bit for bit: energy_mev, x_m, xp_rad, y_m, yp_rad (the closed
orbit), tune1, tune2 (fractional phase advance per cell, ascending, in 0 ... 0.5),
det (the matrix's determinant, 1 for a symplectic map; the matrix comes from the
tangent map), stable (bool: both eigenvalue pairs on the unit circle), the periodic
dispersion dispx_m, dispxp_rad, dispy_m, dispyp_rad, each normal mode's lattice
functions beta1x_m, alpha1x, beta1y_m, alpha1y, beta2x_m, ... (Wolski's B matrices,
the same numbers as Mais and Ripken's; mode 1 has tune1) and the normalising matrix
W's entries w11 ... w44 (rows x, xp, y, yp; columns 1, 2 mode 1, 3, 4 mode 2). An
energy without a closed orbit inside the aperture has NaN everywhere but energy_mev
and stable False; an unstable one has NaN tunes and modes.)");

    // Unlike da_scan's, fma's defaults about="orbit", cells=2048 and window=1 are literals here
    // and are written again by hand in the docstring's signature line, so a change must be made in
    // both places.
    m.def("fma", &frequencymap, py::arg("particles") = py::none(), py::kw_only(),
          py::arg("amplitude") = py::none(), py::arg("angles") = py::none(),
          py::arg("emittance") = py::none(), py::arg("energy") = py::none(), py::arg("about") = "orbit",
          py::arg("cells") = 2048, py::arg("window") = 1, py::arg("math") = py::none(),
          py::arg("threads") = py::none(), py::arg("lattice") = py::none(), py::arg("progress") = false,
          R"(fma(particles=None, *, amplitude=None, angles=None, emittance=None, energy=None,
    about="orbit", cells=2048, window=1, math=None, threads=None, lattice=None, progress=False)
--

The frequency map of voxda-fma, with its options and defaults: each initial condition
is tracked `cells` (2N) whole cells with its tangent vector and back; its tunes over
the first N cells and over the last N (numerical analysis of fundamental frequencies
of its normalised coordinates), the diffusion index, the fast Lyapunov indicator and
the reversibility error.

  amplitude  (MIN, MAX, COUNT): lengths (metres or texts such as "5mm"; default
             ("1mm", "60mm", 60)) for a polar grid in x-y, or texts in sigmas such as
             ("0.1sigma", "2sigma", 20) for a grid in the normal-mode plane
  angles     (FROM, TO, COUNT) in degrees (default (-90, 90, 19))
  emittance  the rms emittance of both modes, or a pair (m rad; default 1.5e-4)
  particles  instead of the grid, an (N, 5) or (N, 4) array, all at the map's energy
  energy, about, math, threads, lattice   as da_scan's
  cells      2N, even, at least 32;  window: the analysis window's order (1: Hann)
  progress   show the particles done, the particle-cells per second and the time left

Returns a dict: "particles", the columns of voxda-fma's PREFIX-fma.csv (index, x_m,
xp_rad, y_m, yp_rad, energy_mev, amplitude_m, angle_deg, lost_at_cell, tune1, tune2,
tune1_second, tune2_second, diffusion, fli, reversibility_error; NaN where the CSV
is empty), bit for bit; "detuning", the fit of PREFIX-detuning.csv (tune1_0,
tune2_0, dtune1_dj1, dtune1_dj2, dtune2_dj1, dtune2_dj2 in 1/(m rad), points; NaN
and 0 points when no fit). Raises ValueError on bad options, KeyboardInterrupt on
Ctrl+C.)");
}
