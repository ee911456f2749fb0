// Particles between NumPy arrays and the engine.
#include "python/arrays.h"

#include <string>

particlearray particlerows(const py::handle& object, const char* what, bool copy, bool energyoptional) {
    // ensure converts nested sequences through NumPy and returns a null array when it cannot.
    // Kinds f, i and u admit floats and signed and unsigned integers; bool, complex and object
    // arrays are refused.
    py::array array = py::array::ensure(object);
    if (!array)
        throw py::type_error(std::string(what) + " must be a NumPy array or a nested sequence of numbers");
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(what) +
                             " must hold real numbers (float or integer dtype), not dtype " +
                             std::string(py::str(array.dtype())));
    if (array.ndim() != 2 ||
        !(array.shape(1) == particlecolumns || (energyoptional && array.shape(1) == particlecolumns - 1))) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(array.shape(d));
        throw py::value_error(
            std::string(what) +
            (energyoptional ? " must have shape (N, 5) or (N, 4), columns x, xp, y, yp and optionally energy"
                            : " must have shape (N, 5), columns x, xp, y, yp, energy") +
            ", not (" + shape + (array.ndim() == 1 ? ",)" : ")"));
    }
    // The input is handed back without copying only when nothing needs converting: a float64
    // C-contiguous array with 8-byte items and copy false. Every other case fills a new array.
    if (!copy && py::isinstance<particlearray>(array) && kind == 'f' && array.itemsize() == sizeof(double) &&
        (array.flags() & py::array::c_style))
        return py::reinterpret_borrow<particlearray>(array);
    // The new array keeps the input's column count, so (N, 4) rows stay 4 wide.
    particlearray converted({array.shape(0), array.shape(1)});
    // Assignment through NumPy converts the dtype and copies any strides.
    py::module_::import("numpy").attr("copyto")(converted, array, py::arg("casting") = "unsafe");
    return converted;
}

particlearray particlesarray(const particle* p, size_t n) {
    particlearray result({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(particlecolumns)});
    // A particle has the layout of one row (the static_assert in arrays.h), so one memcpy fills
    // the array; with n == 0 the result is a (0, 5) array and nothing is copied.
    if (n) std::memcpy(result.mutable_data(), p, sizeof(particle) * n);
    return result;
}
