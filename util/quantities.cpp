// Physical quantities read from text with our unit parser.
#include "util/quantities.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/units.h"

namespace {

bool isspace(char c) { return c == ' ' || c == '\t'; }

// The micro sign as typed: UTF-8 U+00B5 (micro sign) or U+03BC (Greek mu).
size_t microlength(std::string_view name) {
    if (name.size() >= 2 && (name.compare(0, 2, "\xC2\xB5") == 0 || name.compare(0, 2, "\xCE\xBC") == 0))
        return 2;
    return 0;
}

// The factor of the metric prefix before base in name (1 when name is base itself), or 0 when
// name is not base with at most one prefix.
double prefixof(std::string_view name, std::string_view base) {
    if (name == base) return 1.0;
    if (name.size() <= base.size() || name.substr(name.size() - base.size()) != base) return 0.0;
    const std::string_view prefix = name.substr(0, name.size() - base.size());
    if (prefix.size() == 1) return unitprefix(prefix[0]);
    if (prefix.size() == microlength(prefix)) return unitprefix('u');
    return 0.0;
}

double unitof(const std::string& name) { return unit(name.c_str()); }

// A length unit: m with any metric prefix, in or ft.
bool islength(const std::string& name) { return prefixof(name, "m") != 0.0 || name == "in" || name == "ft"; }

bool isdegree(const std::string& name) { return name == "deg" || name == "\xB0" || name == "\xC2\xB0"; }

// The value in the kind's plain unit; false when the unit is not one of the kind's.
bool convert(double number, const std::string& name, quantitykind kind, double* value) {
    if (name.empty()) {
        *value = number;
        return true;
    }
    switch (kind) {
        case quantitykind::length:
            if (!islength(name)) return false;
            *value = number * unitof(name);
            return true;
        case quantitykind::energy: {
            // The prefix factor over 1e6 keeps MeV exact: 800MeV is 800, not 800 (1 + 2^-52).
            const double f = prefixof(name, "eV");
            if (f == 0.0) return false;
            *value = f >= 1e6 ? number * (f / 1e6) : number / (1e6 / f);
            return true;
        }
        case quantitykind::field:
            if (prefixof(name, "T") == 0.0 && prefixof(name, "Gauss") == 0.0) return false;
            *value = number * unitof(name);
            return true;
        case quantitykind::index: {
            // "/m" or "1/m": per length unit.
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos || (slash != 0 && name.substr(0, slash) != "1")) return false;
            const std::string per = name.substr(slash + 1);
            if (!islength(per)) return false;
            *value = number / unitof(per);
            return true;
        }
        case quantitykind::angle:
            if (isdegree(name)) {
                *value = number;
                return true;
            }
            if (prefixof(name, "rad") == 0.0) return false;
            *value = number * unitof(name) / unitof("\xB0");
            return true;
        case quantitykind::radians:
            if (isdegree(name)) {
                *value = number * unitof("\xB0");
                return true;
            }
            if (prefixof(name, "rad") == 0.0) return false;
            *value = number * unitof(name);
            return true;
    }
    return false;
}

}  // namespace

bool splitquantity(std::string_view text, double* number, std::string* unitname) {
    const std::string copy(text);  // strtod needs the terminating zero
    const char* start = copy.c_str();
    char* afternumber = nullptr;
    *number = std::strtod(start, &afternumber);
    if (afternumber == start) return false;
    size_t a = static_cast<size_t>(afternumber - start);
    while (a < copy.size() && isspace(copy[a])) ++a;
    size_t b = a;
    while (b < copy.size() && !isspace(copy[b]) && copy[b] != '\0') ++b;
    for (size_t c = b; c < copy.size(); ++c)
        if (!isspace(copy[c])) return false;
    *unitname = copy.substr(a, b - a);
    return true;
}

bool parsequantity(std::string_view text, quantitykind kind, double* value) {
    double number, v;
    std::string name;
    if (!splitquantity(text, &number, &name) || !convert(number, name, kind, &v) || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool parselength(const std::string& text, double* metres) {
    double v;
    if (!parsequantity(text, quantitykind::length, &v) || v < 0) return false;
    *metres = v;
    return true;
}

bool parseenergymev(const std::string& text, double* mev) {
    double v;
    if (!parsequantity(text, quantitykind::energy, &v) || !(v > 0)) return false;
    *mev = v;
    return true;
}

bool parseangledegrees(const std::string& text, double* degrees) {
    return parsequantity(text, quantitykind::angle, degrees);
}

void appendreal(double v, std::string* out) {
    char buffer[40];
#if defined(__cpp_lib_to_chars)
    // The same characters as %.17g, several times faster: a 10^5-particle table has 10^6 of them.
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
    out->append(buffer, r.ptr);
#else
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    *out += buffer;
#endif
}

std::string realtext(double v) {
    std::string text;
    appendreal(v, &text);
    return text;
}

std::string shortreal(double v) {
    char buffer[40];
#if defined(__cpp_lib_to_chars)
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
#else
    // The browser build's C++ library cannot print a double with to_chars: the fewest significant
    // digits that read back (%g may choose the exponent form where to_chars would not).
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (std::strtod(buffer, nullptr) == v || v != v) break;
    }
    return buffer;
#endif
}
