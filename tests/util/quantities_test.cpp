// Quantities read from text: spaces between number and unit, the micro sign, degrees with a unit,
// per-length field indices, and energies reported with the digits they need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/memoryplan.h"
#include "util/quantities.h"
#include "util/units.h"

// Good cases are checked with EXPECT_EQ, so each expected value is written as the product or
// quotient the parser should form. Energies come out in MeV, so "250 keV" is 0.25 and "800meV" is
// 800 / 1e9 = 8e-7.
TEST(Quantities, EveryKindWithAndWithoutSpacesAndPrefixes) {
    struct goodcase {
        const char* text;
        quantitykind kind;
        double value;
    };
    // Angles are returned in degrees, so "1 rad" is expected as 1 / degree, about 57.3.
    const double degree = 0.017453292519943295;
    // A bare number takes the kind's own unit, as "30" and "17" show. Prefix case matters:
    // "800meV" is milli, while "800 mev" is refused below.
    const goodcase cases[] = {
        {"0.4 m", quantitykind::length, 0.4},
        {"5 mm", quantitykind::length, 5 * 0.001},
        {"-2 m", quantitykind::length, -2.0},
        {"1\xC2\xB5m", quantitykind::length, 1 * 1e-6},   // micro sign, UTF-8
        {"3 \xCE\xBCm", quantitykind::length, 3 * 1e-6},  // Greek mu
        {"2in ", quantitykind::length, 2 * 0.0254},
        {"800 MeV", quantitykind::energy, 800.0},
        {"800MeV", quantitykind::energy, 800.0},
        {"1.2\tGeV", quantitykind::energy, 1200.0},
        {"250 keV", quantitykind::energy, 0.25},
        {"800meV", quantitykind::energy, 800 / (1e6 / 1e-3)},
        {"5 \xC2\xB5"
         "eV",
         quantitykind::energy, 5 / (1e6 / 1e-6)},
        {"0.5 T", quantitykind::field, 0.5},
        {"-0.5T", quantitykind::field, -0.5},
        {"250 mT", quantitykind::field, 250 * 0.001},
        {"5 kGauss", quantitykind::field, 5 * (1e3 * 0.0001)},
        {"5 /m", quantitykind::index, 5.0},
        {"5/m", quantitykind::index, 5.0},
        {"5 1/m", quantitykind::index, 5.0},
        {"0.05 /cm", quantitykind::index, 0.05 / 0.01},
        {"90\xC2\xB0", quantitykind::angle, 90.0},
        {"90 \xB0", quantitykind::angle, 90.0},
        {"0deg", quantitykind::angle, 0.0},
        {"-45 deg", quantitykind::angle, -45.0},
        {"1 rad", quantitykind::angle, 1 / degree},
        {"30", quantitykind::angle, 30.0},
        {"17", quantitykind::energy, 17.0},
    };
    for (const goodcase& c : cases) {
        // 12345 is a sentinel that a successful parse must overwrite.
        double v = 12345;
        EXPECT_TRUE(parsequantity(c.text, c.kind, &v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Each bad text must be refused: a unit of another kind, a value that overflows to infinity, a
    // NaN, a lone micro sign, and empty or blank text among them.
    const std::pair<const char*, quantitykind> bad[] = {
        {"5 m m", quantitykind::length},     {"5 MeV", quantitykind::length},
        {"m", quantitykind::length},         {"5 xm", quantitykind::length},
        {"5 min", quantitykind::length},     {"1e400 m", quantitykind::length},
        {"800 mev", quantitykind::energy},   {"nan MeV", quantitykind::energy},
        {"5 G", quantitykind::field},        {"5 m", quantitykind::index},
        {"5 2/m", quantitykind::index},      {"5 /s", quantitykind::index},
        {"90 degrees", quantitykind::angle}, {"", quantitykind::angle},
        {"  ", quantitykind::length},        {"5 \xC2\xB5", quantitykind::length},
    };
    for (const auto& [text, kind] : bad) {
        // The sentinel must survive, so a refused text leaves the output untouched.
        double v = 12345;
        EXPECT_FALSE(parsequantity(text, kind, &v)) << text;
        EXPECT_EQ(v, 12345) << text;
    }
}

// unit() returns SI factors, and all three spellings of micro read as the prefix u, 1e-6.
TEST(Quantities, MicroSignIsThePrefixUInTheUnitParser) {
    EXPECT_EQ(unit("\xC2\xB5m"), 1e-6);
    EXPECT_EQ(unit("\xCE\xBCs"), 1e-6);
    EXPECT_EQ(unit("\xB5m"), 1e-6);  // the single byte of Windows-1252
    const char* end = nullptr;
    // With no default unit the value comes out in SI. end must sit on the terminator, so every
    // byte of the micro sign and the m was consumed.
    EXPECT_EQ(valuewithunit("1\xC2\xB5m", &end, nullptr), 1e-6);
    EXPECT_EQ(*end, '\0');
}

// shortreal gives the fewest significant digits that read back as the same double: 0.1 + 0.2 needs
// all 17, while 800 needs none after the point.
TEST(Quantities, ShortestTextThatReadsBack) {
    EXPECT_EQ(shortreal(8e-7), "8e-07");
    EXPECT_EQ(shortreal(800), "800");
    EXPECT_EQ(shortreal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortreal(-0.5), "-0.5");
    // 800meV is 8e-7 MeV, and the round trip through stod shows its short text loses nothing.
    double mev = 0;
    ASSERT_TRUE(parseenergymev("800meV", &mev));
    EXPECT_EQ(std::stod(shortreal(mev)), mev);
}

// A refusal compares what a run needs with what it may take: rounded alike, two different sizes
// once read "needs 2.00 GiB, more than the 2.00 GiB".
TEST(MemoryText, TwoSizesComparedShowTheirDifference) {
    // Where plain rounding would make two different sizes read alike, memorytexts adds decimals
    // until they differ. Equal sizes, and sizes already apart, keep the usual form.
    constexpr uint64_t kib = 1024, mib = kib * kib, gib = mib * kib;
    const struct {
        uint64_t a, b;
        const char *atext, *btext;
    } cases[] = {
        {2 * gib + mib, 2 * gib, "2.001 GiB", "2.000 GiB"},  // 2.0009765625 GiB
        {5000, 4999, "4.883 KiB", "4.882 KiB"},              // 4.8828125 and 4.8818359375 KiB
        {1000, 999, "1000 bytes", "999 bytes"},
        {2 * gib, 1000 * mib, "2.00 GiB", "1000 MiB"},  // already apart: as memorytext has them
        {3 * gib, 3 * gib, "3.00 GiB", "3.00 GiB"},
        // Beyond a double's digits: the bytes themselves.
        {UINT64_MAX, UINT64_MAX - 1, "18446744073709551615 bytes", "18446744073709551614 bytes"},
    };
    for (const auto& c : cases) {
        std::string a, b;
        memorytexts(c.a, c.b, &a, &b);
        EXPECT_EQ(a, c.atext);
        EXPECT_EQ(b, c.btext);
    }
}

// realtext must match snprintf's %.17g byte for byte, including signed zeros and NaNs, infinities,
// subnormals and both extremes.
TEST(Quantities, RealTextIsPrintfsSeventeenDigits) {
    // The files promise printf's %.17g: every kind of double, bit patterns at random included.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.1,
                                  100,
                                  1e17,
                                  123456789012345678.0,
                                  5e-324,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    // The fixed seed makes every run check the same 40000 random values.
    std::mt19937_64 random(28);
    for (int k = 0; k < 20000; ++k) {
        const uint64_t bits = random();
        double v;
        // Reinterpreting raw bits reaches every exponent, subnormals, infinities and NaNs with
        // payloads.
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        // bits >> 11 keeps 53 bits, and scaling by 2^(-53 - bits % 40) turns them into a fraction
        // below 1, shifted down by up to 39 more binary places.
        values.push_back(std::ldexp(static_cast<double>(bits >> 11), -53 - static_cast<int>(bits % 40)));
    }
    for (double v : values) {
        // 40 bytes is ample, since a long %.17g text such as -2.2250738585072014e-308 has 24
        // characters.
        char expected[40];
        std::snprintf(expected, sizeof expected, "%.17g", v);
        // ASSERT stops at the first mismatch rather than reporting thousands of failures.
        ASSERT_EQ(realtext(v), expected);
    }
}
