// The values the tools and the Python module read, one parser per kind.
#include "tracking/options.h"

#include "util/quantities.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// text split at its colons into exactly `count` parts.
bool splitcolons(std::string_view text, std::string_view* parts, int count) {
    // Each pass cuts the text at its next colon into parts[k], so "1:2:3" with count 3 gives "1",
    // "2", "3"; too few colons fails here, and empty parts such as ":5" pass through to the
    // callers' parsers.
    for (int k = 0; k < count - 1; ++k) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) return false;
        parts[k] = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    parts[count - 1] = text;
    // The last part takes the rest, so a surplus colon left in it ("1:2:3" with count 2) makes the
    // split fail.
    return text.find(':') == std::string_view::npos;
}

}  // namespace

double scanrange::at(int64_t i) const {
    // A single value, or no values, yields FROM and avoids dividing by count - 1 = 0.
    if (count <= 1) return from;
    // Even spacing with both ends included: from 0, to 10 and count 11 give at(3) = 0 + 10 * 3 /
    // 10 = 3, and at(10) = 10.
    return from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1);
}

std::string badvalue(std::string_view name, std::string_view what, std::string_view text) {
    return std::string(name) + " needs " + std::string(what) + ", not '" + std::string(text) + "'";
}

bool parsemathmode(std::string_view text, mathmode* mode) {
    // The text is checked before *mode is written, so a refused value leaves the mode as it was.
    if (text != "exact" && text != "vector") return false;
    *mode = text == "vector" ? mathmode::vector : mathmode::exact;
    return true;
}

bool parsethreads(std::string_view text, unsigned* threads) {
    int64_t value = 0;
    // The bounds 0 to maxthreads make the cast to unsigned exact; 0 is accepted.
    if (!parsewhole(text, 0, maxthreads, &value)) return false;
    *threads = static_cast<unsigned>(value);
    return true;
}

bool parsesimdpath(std::string_view text, bool* portable) {
    if (text != "scalar" && text != "simd") return false;
    *portable = text == "scalar";
    return true;
}

bool parsewhole(std::string_view text, int64_t low, int64_t high, int64_t* value) {
    // Eighteen digits at most keep v below 10^18, so the accumulation cannot overflow int64_t;
    // signs, spaces and empty text are refused.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // The range is checked only after every byte is known to be a digit, and *value is written
    // only on success.
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

bool parsewholerange(std::string_view text, int64_t* from, int64_t* to) {
    std::string_view parts[2];
    int64_t a = 0, b = 0;
    // "5:3" fails on a > b, and "5" fails in the split; the outputs change only when both bounds
    // are good.
    if (!splitcolons(text, parts, 2) || !parsewhole(parts[0], 0, maxcount, &a) ||
        !parsewhole(parts[1], 0, maxcount, &b) || a > b)
        return false;
    *from = a;
    *to = b;
    return true;
}

bool validlength(double metres) { return std::isfinite(metres) && metres >= 0; }

bool validenergy(double mev) { return std::isfinite(mev) && mev > 0; }

bool validangle(double degrees) { return std::isfinite(degrees) && std::fabs(degrees) <= 360; }

bool validscanrange(const scanrange& range) {
    // COUNT may be at most maxrangecount here, which is stricter than the maxcount parsescanrange
    // accepts.
    return range.count >= 1 && range.count <= maxrangecount && range.from <= range.to;
}

bool parsescanrange(std::string_view text, bool (*bound)(const std::string&, double*), scanrange* range) {
    std::string_view parts[3];
    scanrange r;
    // The bounds go through the caller's parser (parselength, parsesigmas, ...) as std::string,
    // and COUNT goes through parsewhole, so a count of 0 parses and is left to validscanrange.
    if (!splitcolons(text, parts, 3) || !bound(std::string(parts[0]), &r.from) ||
        !bound(std::string(parts[1]), &r.to) || !parsewhole(parts[2], 0, maxcount, &r.count))
        return false;
    *range = r;
    return true;
}

std::string checkcellrun(const cellrun& run, const char* dashes) {
    const std::string d = dashes;
    if (run.cells < 0 || run.cells > maxcount)
        return badvalue(d + "cells", "a whole number of cells", std::to_string(run.cells));
    // FROM and TO are checked only when acceleration is on, so stale values in an unaccelerated
    // run raise no error.
    if (run.accelerate && !(0 <= run.from && run.from <= run.to && run.to <= maxcount))
        return badvalue(d + "accelerate", "a cell range FROM:TO with FROM <= TO",
                        std::to_string(run.from) + ":" + std::to_string(run.to));
    return "";
}

bool readmathmode(std::string_view name, std::string_view text, mathmode* mode, std::string* error) {
    // On failure the message names the option as the caller spelled it, and *mode is left
    // unchanged.
    if (parsemathmode(text, mode)) return true;
    *error = badvalue(name, valuekind::math, text);
    return false;
}

bool readthreads(std::string_view name, std::string_view text, unsigned* threads, std::string* error) {
    if (parsethreads(text, threads)) return true;
    *error = badvalue(name, valuekind::threads, text);
    return false;
}

bool readsimdpath(std::string_view name, std::string_view text, bool* portable, std::string* error) {
    if (parsesimdpath(text, portable)) return true;
    *error = badvalue(name, valuekind::simdpath, text);
    return false;
}

bool engineoptionsfromenvironment(engineoptions* options, std::string* error) {
    // The work is done on a copy so that a bad later variable leaves *options entirely unchanged.
    engineoptions o = *options;
    const char* math = std::getenv("VOXDA_MATH");
    const char* threads = std::getenv("VOXDA_THREADS");
    const char* simd = std::getenv("VOXDA_SIMD");
    // Evaluation short-circuits, so *error holds the message of the first bad variable in the
    // order MATH, THREADS, SIMD; a variable that is unset or empty is skipped.
    if ((math && *math && !readmathmode("VOXDA_MATH", math, &o.math, error)) ||
        (threads && *threads && !readthreads("VOXDA_THREADS", threads, &o.threads, error)) ||
        (simd && *simd && !readsimdpath("VOXDA_SIMD", simd, &o.portablesimd, error)))
        return false;
    *options = o;
    return true;
}

bool parsesigmas(const std::string& text, double* sigmas) {
    std::string number;
    // The second unit is the two UTF-8 bytes of σ; the size > n test demands at least one byte
    // before the unit, so "sigma" alone leaves number empty.
    for (const char* unit : {"sigma", "\u03c3"}) {
        const size_t n = std::strlen(unit);
        if (text.size() > n && text.compare(text.size() - n, n, unit) == 0)
            number = text.substr(0, text.size() - n);
    }
    // The character filter turns away forms strtod would accept, such as "inf", "nan", hex or
    // leading spaces, and a bare number without a unit fails as empty.
    if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    // Trailing junk like "1.2.3" stops strtod early and fails on *end; negative values fail the v
    // >= 0 test.
    if (*end != '\0' || !(v >= 0) || !std::isfinite(v)) return false;
    *sigmas = v;
    return true;
}

bool parseemittances(std::string_view text, double emittance[2]) {
    const std::string all(text);
    const size_t comma = all.find(',');
    // Without a comma both parts are the whole text, so "1.5e-4" gives both modes 1.5e-4; a second
    // comma remains in parts[1] and fails the character filter.
    const std::string parts[2] = {all.substr(0, comma),
                                  comma == std::string::npos ? all : all.substr(comma + 1)};
    double e[2];
    for (int k = 0; k < 2; ++k) {
        const std::string& part = parts[k];
        if (part.empty() || part.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
        char* end = nullptr;
        e[k] = std::strtod(part.c_str(), &end);
        // Each emittance must lie in (0, 1]; emittance[] is written only after both parts pass.
        if (*end != '\0' || !(e[k] > 0 && e[k] <= 1)) return false;
    }
    emittance[0] = e[0];
    emittance[1] = e[1];
    return true;
}

bool parseamplituderange(std::string_view text, scanrange* range, bool* sigmas) {
    scanrange r;
    // Lengths are tried first, then sigmas; the sigma reading needs the unit on both bounds
    // ("0sigma:3sigma:7"), since parsesigmas refuses a bare number.
    if (parsescanrange(text, parselength, &r) && validscanrange(r)) {
        *sigmas = false;
    } else if (parsescanrange(text, parsesigmas, &r) && validscanrange(r)) {
        *sigmas = true;
    } else {
        return false;
    }
    *range = r;
    return true;
}
