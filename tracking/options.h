// The values the tools and the Python module read, one parser per kind: the engine's settings
// (math mode, threads, SIMD path, also from VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD), whole
// numbers, FROM:TO ranges of cells or frames, FROM:TO:COUNT ranges, lengths, energies and angles.
// A bad value gives one line, "NAME needs WHAT, not 'TEXT'", with NAME what the user wrote it
// under ("--threads", "VOXDA_THREADS", "threads") and WHAT the kind's description below, whichever
// front end read it: the tools print it and end with status 2, the Python module raises
// ValueError with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tracking/engine.h"

// A range of COUNT values from FROM to TO, both included (COUNT 1: FROM alone).
struct scanrange {
    double from = 0, to = 0;
    int64_t count = 0;
    double at(int64_t i) const;
};

constexpr unsigned maxthreads = 256;          // threads of one engine; 0 asks for every core
constexpr int64_t maxcount = 1000000000;      // cells, frames or a cell or frame number
constexpr int64_t maxrangecount = 100000000;  // values of one FROM:TO:COUNT range

// What each kind of value must be, as the messages say it.
namespace valuekind {
inline constexpr const char* math = "exact or vector";
inline constexpr const char* threads = "a thread count from 1 to 256 (0: every core)";
inline constexpr const char* simdpath = "scalar or simd";
inline constexpr const char* energy = "a kinetic energy above 0 such as 800 or 1.2GeV";
inline constexpr const char* refine = "a length above 0 such as 0.1mm";
inline constexpr const char* length = "a length of 0 or more such as 0.005 or 5mm";
inline constexpr const char* angle = "an angle from -360 to 360 degrees such as 30 or 30deg";
}  // namespace valuekind

// "NAME needs WHAT, not 'TEXT'": the one form of every message about a bad value.
std::string badvalue(std::string_view name, std::string_view what, std::string_view text);

// Parsers: the whole text must be the value; false (the value untouched) on anything else.
bool parsemathmode(std::string_view text, mathmode* mode);    // "exact" or "vector"
bool parsethreads(std::string_view text, unsigned* threads);  // 0 (every core) to maxthreads
bool parsesimdpath(std::string_view text, bool* portable);    // "scalar" (true) or "simd"
// Decimal digits only, from low to high.
bool parsewhole(std::string_view text, int64_t low, int64_t high, int64_t* value);
// FROM:TO of whole numbers from 0 to maxcount with FROM <= TO.
bool parsewholerange(std::string_view text, int64_t* from, int64_t* to);
// Lengths, energies and angles are read by util/quantities.h (parselength, parseenergymev,
// parseangledegrees); as numbers (from Python) they must be:
bool validlength(double metres);  // finite and 0 or more
bool validenergy(double mev);     // finite and above 0
bool validangle(double degrees);  // from -360 to 360
// FROM:TO:COUNT, FROM and TO read by `bound`, COUNT a whole number up to maxcount (the study that
// takes the range decides what else it must be).
bool parsescanrange(std::string_view text, bool (*bound)(const std::string&, double*), scanrange* range);
// An amplitude in beam sigmas: a number of 0 or more followed by "sigma" or "σ" ("2.5sigma").
bool parsesigmas(const std::string& text, double* sigmas);
// Emittances of the two normal modes, m rad: one number for both or two separated by a comma,
// each above 0 and at most 1 ("1.5e-4", "1.5e-4,1e-4").
bool parseemittances(std::string_view text, double emittance[2]);
// Grid amplitudes MIN:MAX:COUNT, both lengths (*sigmas false) or both in sigmas (true), a valid
// grid axis.
bool parseamplituderange(std::string_view text, scanrange* range, bool* sigmas);
// A grid axis: COUNT from 1 to maxrangecount and FROM <= TO.
bool validscanrange(const scanrange& range);

// The first fault of a run of cells as one line (cells from 0 to maxcount; an acceleration range
// FROM <= TO within them), the option named `dashes` + its name; "" when there is none.
std::string checkcellrun(const cellrun& run, const char* dashes);

// Readers of the engine's settings: the parsers above, with the message.
bool readmathmode(std::string_view name, std::string_view text, mathmode* mode, std::string* error);
bool readthreads(std::string_view name, std::string_view text, unsigned* threads, std::string* error);
bool readsimdpath(std::string_view name, std::string_view text, bool* portable, std::string* error);
// VOXDA_MATH, VOXDA_THREADS and VOXDA_SIMD over the settings in *options (an unset or empty
// variable leaves its setting); false with the message of the first bad one.
bool engineoptionsfromenvironment(engineoptions* options, std::string* error);
