// Python arguments read into the values of the requests, through the tools' readers.
#include "python/arguments.h"

#include <pybind11/numpy.h>

#include <cmath>

#include "tracking/latticefile.h"
#include "util/quantities.h"

namespace {

// The text a message shows for a Python value: its first 60 characters, so that a message never
// holds a whole array or a number of a thousand digits.
std::string shown(const py::handle& value) {
    // py::str calls Python's str() on any object, so arrays and custom types show their own text.
    // Only the first 60 characters are kept, plus "...": a 100-character text shows as 63
    // characters.
    std::string text = py::str(value).cast<std::string>();
    return text.size() > 60 ? text.substr(0, 60) + "..." : text;
}

// A text (str) or a number read by the parser or checked by the predicate of one kind of value.
double quantityof(const py::handle& value, const std::string& what, const char* kind,
                  bool (*parse)(const std::string&, double*), bool (*valid)(double)) {
    double v = 0;
    // A text goes through the parser, which reads its units and refuses bad ones; a false result
    // is the only failure. A number skips the parser, so the predicate alone checks its range.
    if (py::isinstance<py::str>(value)) {
        if (!parse(value.cast<std::string>(), &v)) throw py::value_error(badvalue(what, kind, shown(value)));
        return v;
    }
    // realof raises TypeError for a bool, bytes or non-number, so only a real number reaches the
    // predicate. The ValueError shows the value as given, not the converted double.
    v = realof(value, what);
    if (!valid(v)) throw py::value_error(badvalue(what, kind, shown(value)));
    return v;
}

}  // namespace

double realof(const py::handle& value, const std::string& what) {
    // A bool (Python's or NumPy's) is a number to Python, but True is no energy nor length.
    const std::string type = py::str(py::type::of(value).attr("__name__"));
    // The type is compared by name so that both Python's bool and NumPy's bool_ are caught without
    // importing NumPy. Text and bytes are refused before PyNumber_Check, and the TypeError names
    // the value's type.
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || type == "bool" ||
        type == "bool_" || !PyNumber_Check(value.ptr()))
        throw py::type_error(what + " must be a number, not " + std::string(py::str(py::type::of(value))));
    // PyNumber_Float returns a new reference, or null with a Python error set (for example
    // OverflowError for an int too large for a double); error_already_set carries that error on.
    // reinterpret_steal takes ownership of the reference, so it is released with the temporary.
    PyObject* real = PyNumber_Float(value.ptr());
    if (!real) throw py::error_already_set();
    return py::reinterpret_steal<py::float_>(real).cast<double>();
}

int64_t wholeof(const py::handle& value, const std::string& what) {
    // A real number is taken when it is whole (1e5 cells); 10.5 cells is a wrong value, not a type.
    if (!py::isinstance<py::bool_>(value) && !PyIndex_Check(value.ptr()) && PyFloat_Check(value.ptr()) == 0 &&
        py::isinstance(value, py::module_::import("numpy").attr("floating"))) {
        return wholeof(py::float_(realof(value, what)), what);
    }
    if (PyFloat_Check(value.ptr())) {
        const double v = value.cast<double>();
        // A float must be finite and equal to its truncation: 1e5 gives 100000, while 10.5, inf
        // and NaN give ValueError.
        if (!(std::isfinite(v) && v == std::trunc(v)))
            throw py::value_error(what + " must be a whole number, not " + shown(value));
        // 9.2e18 lies just below 2^63 (about 9.223e18), so the static_cast stays in range: 9e18 is
        // taken, 1e19 is refused.
        if (!(std::fabs(v) < 9.2e18)) throw py::value_error(what + " is out of range: " + shown(value));
        return static_cast<int64_t>(v);
    }
    // An array has __index__ (for its 0-d integer form) but is no count.
    if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr()) ||
        (py::isinstance<py::array>(value) && py::reinterpret_borrow<py::array>(value).ndim() > 0))
        throw py::type_error(what + " must be a whole number, not " +
                             std::string(py::str(py::type::of(value))));
    try {
        // An int beyond int64, such as 2**63, fails the cast and becomes a ValueError naming the
        // argument instead of pybind11's cast error.
        return value.cast<int64_t>();
    } catch (const py::cast_error&) {
        throw py::value_error(what + " is out of range: " + shown(value));
    }
}

bool flagof(const py::handle& value, const std::string& what) {
    // NumPy's bool_ is no subclass of Python's bool, so it needs its own check. An int 0 or 1 is
    // refused like any other type.
    if (py::isinstance<py::bool_>(value) || py::isinstance(value, py::module_::import("numpy").attr("bool_")))
        return py::cast<bool>(value);
    throw py::type_error(what + " must be True or False, not " + std::string(py::str(py::type::of(value))));
}

double lengthof(const py::handle& value, const std::string& what) {
    // Both lengthof and energyof use the tools' own parser and range predicate, so Python and the
    // command line take and refuse the same values.
    return quantityof(value, what, valuekind::length, parselength, validlength);
}

double energyof(const py::handle& value, const std::string& what) {
    return quantityof(value, what, valuekind::energy, parseenergymev, validenergy);
}

// Degrees as a number, or a text with units ("30deg", "90°", "0.5 rad").
double angleof(const py::handle& value, const std::string& what) {
    double degrees = 0;
    const bool text = py::isinstance<py::str>(value);
    const bool read =
        text ? parseangledegrees(value.cast<std::string>(), &degrees) : (degrees = realof(value, what), true);
    // A text the parser cannot read and a number validangle refuses give the same ValueError.
    if (!read || !validangle(degrees)) throw py::value_error(badvalue(what, valuekind::angle, shown(value)));
    return degrees;
}

scanrange rangeof(const py::handle& value, const std::string& what, const std::string& example,
                  double (*bound)(const py::handle&, const std::string&)) {
    // A str, bytes or bytearray of length 3 is also a sequence ("abc"), so each is refused before
    // the length test; anything else must have exactly three items.
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) ||
        py::isinstance(value, py::module_::import("builtins").attr("bytearray")) ||
        !py::isinstance<py::sequence>(value) || py::len(value) != 3)
        throw py::type_error(what + " must be a triple (FROM, TO, COUNT) such as " + example);
    py::sequence triple = py::reinterpret_borrow<py::sequence>(value);
    scanrange r;
    // Each item gets its own name in messages, such as "amplitude FROM", so an error points at the
    // item; bound decides how FROM and TO are read.
    r.from = bound(triple[0], what + " FROM");
    r.to = bound(triple[1], what + " TO");
    r.count = wholeof(triple[2], what + " COUNT");
    // COUNT is checked before the bounds, so (1, 2, 0) reports the count, not the order of FROM
    // and TO.
    if (r.count < 1 || r.count > maxrangecount)
        throw py::value_error(badvalue(what + " COUNT",
                                       "a whole number from 1 to " + std::to_string(maxrangecount),
                                       std::to_string(r.count)));
    if (!validscanrange(r)) throw py::value_error(what + " needs FROM <= TO, not " + shown(value));
    return r;
}

void accelerationof(const py::object& accelerate, cellrun* run) {
    // None leaves from and to as they were and only clears the flag.
    run->accelerate = !accelerate.is_none();
    if (!run->accelerate) return;
    try {
        if (py::isinstance<py::int_>(accelerate)) {
            // A single int is one cell: 5 gives from = to = 5.
            run->from = run->to = accelerate.cast<int64_t>();
        } else {
            py::sequence range = accelerate.cast<py::sequence>();
            // A wrong length throws cast_error by hand, so a wrong size, an item that is no
            // integer and a non-sequence all end in the one TypeError below.
            if (range.size() != 2) throw py::cast_error();
            run->from = range[0].cast<int64_t>();
            run->to = range[1].cast<int64_t>();
        }
    } catch (const py::cast_error&) {
        throw py::type_error("accelerate must be None, a cell number or a pair (FROM, TO) of cell numbers");
    }
}

latticedef latticeof(const py::object& lattice) {
    std::string path;
    if (!lattice.is_none()) {
        // os.fspath takes a str, bytes or os.PathLike and returns str or bytes; a bytes path is
        // refused by the check below.
        const py::object fspath = py::module_::import("os").attr("fspath")(lattice);
        if (!py::isinstance<py::str>(fspath)) throw py::type_error("lattice must be a path as str, or None");
        path = fspath.cast<std::string>();
        // When lattice is None, path stays empty and loadlattice receives that empty path;
        // refusing an empty text keeps that case for None alone.
        if (path.empty()) throw py::value_error("lattice must name a file, or be None for the default");
    }
    latticedef l;
    std::string error;
    // The loader's error line becomes the ValueError message unchanged.
    if (!loadlattice(path, &l, &error)) throw py::value_error(error);
    return l;
}

engineoptions engineoptionsof(const py::object& math, const py::object& threads,
                              const engineoptions& defaults) {
    engineoptions o = defaults;
    std::string error;
    // The environment is read over the defaults first, so math or threads given here override
    // VOXDA_MATH or VOXDA_THREADS. A bad environment value raises even when both arguments are
    // given.
    if (!engineoptionsfromenvironment(&o, &error)) throw py::value_error(error);
    if (!math.is_none()) {
        if (!py::isinstance<py::str>(math)) throw py::type_error("math must be \"exact\" or \"vector\"");
        if (!readmathmode("math", math.cast<std::string>(), &o.math, &error)) throw py::value_error(error);
    }
    // threads is read as a whole number (3.0 becomes 3), then written back as text, so readthreads
    // checks it as it checks the tools' option and gives their message.
    if (!threads.is_none() &&
        !readthreads("threads", std::to_string(wholeof(threads, "threads")), &o.threads, &error))
        throw py::value_error(error);
    return o;
}
