// Physical quantities read from text with our unit parser: a number, optional spaces, an optional
// unit ("800MeV", "800 MeV", "0.5 T", "5 /m", "1µm", "90°"). The tools, the lattice files and the
// Python module all read their quantities here.
#pragma once

#include <string>
#include <string_view>

// A number and the unit name after it: false unless the text is a number (strtod rules), then
// any spaces, then a unit name of unit characters or nothing, then nothing else but spaces.
bool splitquantity(std::string_view text, double* number, std::string* unitname);

// The kinds of quantity our texts hold, each with the unit a plain number is in.
enum class quantitykind {
    length,   // m; also in, ft and the metric prefixes of m (mm, µm, km)
    energy,   // MeV; eV with any metric prefix
    field,    // T; also mT, Gauss, kGauss, ...
    index,    // 1/m: "/m", "1/m", "/cm", ...
    angle,    // degrees; also deg, the degree sign, rad, mrad
    radians,  // an angle whose plain unit is rad (mrad, µrad, ...); also deg and the degree sign
};

// The whole text as a finite quantity of that kind in its plain unit, of any sign; false on
// anything else (another kind's unit, a unit unknown, an overflow, a not-a-number).
bool parsequantity(std::string_view text, quantitykind kind, double* value);

// A length such as "5mm", "5 mm", "0.2in" or "0.1" (metres): false unless the whole text is a
// finite length of 0 or more.
bool parselength(const std::string& text, double* metres);
// A kinetic energy such as "800", "800 MeV" or "1.2GeV" in MeV (a plain number is MeV): false
// unless the whole text is a finite energy above 0.
bool parseenergymev(const std::string& text, double* mev);
// An angle such as "30", "30deg", "90°" or "0.5 rad" in degrees (a plain number is degrees).
bool parseangledegrees(const std::string& text, double* degrees);

// The text of a real as the CSV files hold it (printf's %.17g): it reads back as the same double.
std::string realtext(double v);
// The same characters appended to `out`, with no string of their own (tables of millions).
void appendreal(double v, std::string* out);
// The shortest decimal text that reads back as the same double (for messages: 8e-07, not
// 0.000000).
std::string shortreal(double v);
