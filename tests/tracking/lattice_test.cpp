// Lattice files and step plans: the demo's file is the compiled-in cell, every bad file gets one
// line naming file, key and fault, and the plans cut the cell as the locating rule and the
// n = floor(L / step + 0.5) rule say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testfiles.h"
#include "tests/support/trackingoracle.h"
#include "tracking/latticedef.h"
#include "tracking/latticefile.h"

namespace {

// Compares the two doubles byte for byte, so unlike == it tells -0.0 from 0.0 and fails on a value
// that differs only in its last bit; the tests use it wherever the parser must land on exactly the
// compiled-in value.
bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The trailing slash lets a bare file name be appended directly, as in lattices + "fodo.toml".
const std::string lattices = std::string(VOXDA_SOURCE_DIR) + "/lattices/";

// A valid lattice unlike the demo's, into which the bad cases write their faults.
const char* const base = R"(name = "test"
particle = "proton"
reference_energy = "10 MeV"
step = "0.02 m"
aperture = "0.3 m"
start = "0.1 m"
integrator = "kick-drift"
sequence = ["F", "O", "D", "O"]
[elements.F]
kind = "magnet"
length = "0.3 m"
field = "1.2 T"
index = "1.3 /m"
[elements.D]
kind = "magnet"
length = "0.1 m"
field = "-1 T"
index = "1.3 /m"
[elements.O]
kind = "drift"
length = "0.5 m"
)";

// The base text with one line replaced (or, with an empty `from`, a line added at the top).
std::string edited(const std::string& from, const std::string& to) {
    std::string text = base;
    // Prepending puts the new line above every [elements] header, so it stays a top-level key; the
    // bad cases use this for keys such as cells_per_turn and errors.
    if (from.empty()) return to + "\n" + text;
    // Only the first match is replaced: "index = \"1.3 /m\"" occurs in both F and D, so editing it
    // changes F's, which is why that bad case expects the key elements.F.index.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // On a missing `from` the failure is recorded and the unchanged base is returned, so the case
    // still runs instead of crashing in replace.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

TEST(LatticeFile, TheDemoFileIsTheCompiledInCell) {
    // Stops this test before any comparison if the helper reports that the shipped lattice files
    // cannot be read.
    ASSERT_TRUE(latticefilesreadable());
    // The shipped text must match the compiled-in text byte for byte, so an edit to either one
    // without the other fails here.
    EXPECT_EQ(readtext(lattices + "fodo.toml"), demolatticetext);
    latticedef read;
    std::string error;
    ASSERT_TRUE(readlatticefile(lattices + "fodo.toml", &read, &error)) << error;
    const latticedef& built = demolattice();
    EXPECT_EQ(read.name, "FODO");
    EXPECT_EQ(read.species, 4);
    EXPECT_EQ(built.species, 4);
    EXPECT_EQ(read.method, built.method);
    // Compared by bits, not with a tolerance: a unit conversion that rounds differently from the
    // compiled-in cell fails here.
    for (auto [a, b] : {std::pair{read.referenceenergy, built.referenceenergy},
                        {read.step, built.step},
                        {read.aperture, built.aperture},
                        {read.start, built.start}})
        EXPECT_TRUE(samebits(a, b)) << a << " " << b;
    ASSERT_EQ(read.sequence.size(), built.sequence.size());
    for (size_t s = 0; s < read.sequence.size(); ++s) {
        // Elements are fetched through the sequence, so the check holds even if the file and the
        // built lattice store their element tables in another order.
        const latticeelement& a = read.elements[static_cast<size_t>(read.sequence[s])];
        const latticeelement& b = built.elements[static_cast<size_t>(built.sequence[s])];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_TRUE(samebits(a.length, b.length) && samebits(a.field, b.field) && samebits(a.index, b.index))
            << a.name;
    }
    EXPECT_EQ(latticefingerprint(read), latticefingerprint(built));
    // The cell of the demo: F 0.4 m, O 4 m, D 0.45 m, O 4 m; B0 = +-0.5 T, k = 5 /m.
    EXPECT_EQ(read.elements[static_cast<size_t>(read.sequence[2])].field, -0.5);
    // Exact equality works only if latticecelllength sums the lengths in sequence order, the same
    // left-to-right order this expression rounds in.
    EXPECT_EQ(latticecelllength(read), 0.4 + 4.0 + 0.45 + 4.0);
}

TEST(LatticeFile, EveryShippedLatticeReads) {
    for (const char* name : {"fodo-dkd-fine.toml", "vffag-ring.toml", "vffag-ring-errors.toml"}) {
        latticedef l;
        std::string error;
        EXPECT_TRUE(readlatticefile(lattices + name, &l, &error)) << error;
        // A shipped file whose fingerprint equals the demo's would be a copy of the demo cell, so
        // each one must differ.
        EXPECT_NE(latticefingerprint(l), latticefingerprint(demolattice())) << name;
    }
}

TEST(LatticeFile, TextsAndCommentsMayHoldAnyCharacter) {
    latticedef l;
    std::string error;
    // The non-ASCII bytes inside the quotes must reach name unchanged, and those after # are a
    // comment that is dropped.
    ASSERT_TRUE(
        parselattice(edited("name = \"test\"", "name = \"ring \xce\xbc \xc2\xb0\" # 90\xc2\xb0, 1\xc2\xb5m"),
                     "t.toml", &l, &error))
        << error;
    EXPECT_EQ(l.name, "ring \xce\xbc \xc2\xb0");
    // Literal texts keep their backslashes and quotes; a line-ending backslash trims what follows.
    const std::pair<std::string, std::string> texts[] = {
        {"'r\\\xc2\xb5 \"x\"'", "r\\\xc2\xb5 \"x\""},
        {"'''\n\xc2\xb5 ''x'''''", "\xc2\xb5 ''x''"},
        {"\"\"\"a \\\n   \xc2\xb5"
         "b\"\"\"",
         "a \xc2\xb5"
         "b"},
        {"\"\\u00B5\xf0\x9f\x98\x80\"", "\xc2\xb5\xf0\x9f\x98\x80"},
    };
    // Each case reparses into the same l and error, overwriting the previous name.
    for (const auto& [written, read] : texts) {
        ASSERT_TRUE(parselattice(edited("name = \"test\"", "name = " + written), "t.toml", &l, &error))
            << written << ": " << error;
        EXPECT_EQ(l.name, read) << written;
    }
    // The non-ASCII unit prefix scales by 1e-6 here, so 20000 of it is 0.02 m; EXPECT_DOUBLE_EQ
    // allows the rounding that the multiplication can bring.
    ASSERT_TRUE(parselattice(edited("step = \"0.02 m\"", "step = \"20000 \xc2\xb5m\""), "t.toml", &l, &error))
        << error;
    EXPECT_DOUBLE_EQ(l.step, 0.02);
}

TEST(LatticeFile, ValuesAsNumbersOrTextsWithUnits) {
    latticedef l;
    std::string error;
    ASSERT_TRUE(parselattice(base, "t.toml", &l, &error)) << error;
    // A text "10 MeV" is stored as the plain number 10, so energies are held in MeV.
    EXPECT_EQ(l.referenceenergy, 10.0);
    EXPECT_EQ(l.elements[static_cast<size_t>(l.sequence[0])].index, 1.3);
    const std::string numbers = edited("reference_energy = \"10 MeV\"", "reference_energy = 10");
    latticedef n;
    // 12 kGauss must give 1.2 T, within a few ulps because the conversion may round.
    ASSERT_TRUE(parselattice(edited("field = \"1.2 T\"", "field = \"12 kGauss\""), "t.toml", &n, &error))
        << error;
    EXPECT_DOUBLE_EQ(n.elements[static_cast<size_t>(n.sequence[0])].field, 1.2);
    // 0.013 per cm is 0.013 × 100 = 1.3 per metre.
    ASSERT_TRUE(parselattice(edited("index = \"1.3 /m\"", "index = \"0.013 1/cm\""), "t.toml", &n, &error));
    EXPECT_DOUBLE_EQ(n.elements[static_cast<size_t>(n.sequence[0])].index, 1.3);
    ASSERT_TRUE(parselattice(numbers, "t.toml", &n, &error)) << error;
    // Equal fingerprints show that the bare 10 was taken in the same unit as "10 MeV".
    EXPECT_EQ(latticefingerprint(n), latticefingerprint(l));
}

TEST(LatticeFile, EveryBadFileGetsOneLineNamingFileKeyAndFault) {
    struct badcase {
        std::string text;
        const char* key;
        const char* fault;
    };
    const badcase cases[] = {
        {edited("", "colour = \"red\""), "colour", "unknown key"},
        {edited("length = \"0.5 m\"", "length = \"0.5 m\"\ntilt = 1"), "elements.O.tilt", "unknown key"},
        {edited("field = \"1.2 T\"\n", ""), "elements.F.field", "missing"},
        {edited("sequence = [\"F\", \"O\", \"D\", \"O\"]", "sequence = [\"F\", \"Q\"]"), "sequence",
         "no element 'Q'"},
        {edited("length = \"0.3 m\"", "length = \"-0.3 m\""), "elements.F.length", "above 0"},
        {edited("length = \"0.5 m\"", "length = 0"), "elements.O.length", "above 0"},
        {edited("length = \"0.5 m\"", "length = inf"), "elements.O.length", "finite"},
        {edited("field = \"-1 T\"", "field = nan"), "elements.D.field", "finite"},
        {edited("particle = \"proton\"", "particle = \"protonium\""), "particle", "unknown particle"},
        {edited("particle = \"proton\"", "particle = \"n\""), "particle", "no charge"},
        {edited("start = \"0.1 m\"", "start = \"0.11 m\""), "start", "not on a step boundary"},
        {edited("start = \"0.1 m\"", "start = \"2 m\""), "start", "within one cell length"},
        {edited("step = \"0.02 m\"", "step = \"0 m\""), "step", "above 0"},
        {edited("step = \"0.02 m\"", "step = -0.02"), "step", "above 0"},
        {edited("step = \"0.02 m\"", "step = 1e-12"), "step", "more than"},
        {edited("sequence = [\"F\", \"O\", \"D\", \"O\"]", "sequence = []"), "sequence", "empty"},
        {edited("aperture = \"0.3 m\"", "aperture = \"0 m\""), "aperture", "above 0"},
        {edited("reference_energy = \"10 MeV\"", "reference_energy = \"-10 MeV\""), "reference_energy",
         "above 0"},
        {edited("reference_energy = \"10 MeV\"", "reference_energy = \"10 T\""), "reference_energy",
         "kinetic energy"},
        {edited("index = \"1.3 /m\"", "index = \"1.3 m\""), "elements.F.index", "field index"},
        {edited("integrator = \"kick-drift\"", "integrator = \"euler\""), "integrator", "yoshida4"},
        {edited("kind = \"drift\"", "kind = \"wiggler\""), "elements.O.kind", "magnet or drift"},
        {edited("name = \"test\"", "name = 3"), "name", "text in quotes"},
        // The step and four magnets' own L / n, each twice for Yoshida: 10 kick lengths.
        {edited("integrator = \"kick-drift\"\nsequence = [\"F\", \"O\", \"D\", \"O\"]",
                "integrator = \"yoshida4\"\nsequence = [\"F\", \"O\", \"D\", \"O\", \"M1\", \"M2\", \"M3\", "
                "\"M4\"]\n"
                "[elements.M1]\nkind = \"magnet\"\nlength = 0.311\nfield = 1\nindex = 1\n"
                "[elements.M2]\nkind = \"magnet\"\nlength = 0.312\nfield = 1\nindex = 1\n"
                "[elements.M3]\nkind = \"magnet\"\nlength = 0.313\nfield = 1\nindex = 1\n"
                "[elements.M4]\nkind = \"magnet\"\nlength = 0.314\nfield = 1\nindex = 1"),
         "elements", "more than 8"},
        {edited("sequence = [\"F\", \"O\", \"D\", \"O\"]\n", ""), "sequence", "missing"},
        // Rings and their errors.
        {edited("", "cells_per_turn = 0"), "cells_per_turn", "whole number of cells from 1"},
        {edited("", "cells_per_turn = 2.5"), "cells_per_turn", "whole number of cells from 1"},
        {edited("", "cells_per_turn = 30000\nerrors = { field_rms = 1e-3 }"), "cells_per_turn",
         "magnet instances"},
        {edited("", "errors = 3"), "errors", "table file's name"},
        {edited("", "errors = { tilt_rms = 1 }"), "errors.tilt_rms", "unknown key"},
        {edited("", "errors = { field_rms = -1e-3 }"), "errors.field_rms", "0 or more"},
        {edited("", "errors = { field_rms = 0.5 }"), "errors.field_rms", "below 1"},
        {edited("", "errors = { offset_rms = \"1 mm\", dx_rms = \"1 mm\" }"), "errors.offset_rms",
         "exclude each other"},
        {edited("", "errors = { roll_rms = \"1 T\" }"), "errors.roll_rms", "an angle"},
        {edited("", "errors = { truncate = 0 }"), "errors.truncate", "sigmas or more"},
        {edited("", "errors = { seed = -1 }"), "errors.seed", "0 or more"},
        {"name = \"unclosed\n", "", "not TOML"},
        {"[elements\n", "", "not TOML"},
        {"\x01\xff", "", "not TOML"},
        // Characters that are not ASCII outside quotes and comments (once undefined behaviour in toml++).
        {edited("", "\xc2\xb5 = 1"), "", "not TOML"},
        {edited("aperture = \"0.3 m\"", "aperture = [0.3,\xc2\xb0 1]"), "", "not TOML"},
        {edited("", "a = \"\\\xc2\xb5\""), "", "not TOML"},  // an escape of a character that is not ASCII
        {edited("", "a = \"\xc0\xaf\""), "", "not TOML"},    // not UTF-8 (an overlong /)
    };
    for (const badcase& c : cases) {
        latticedef l;
        l.name = "untouched";
        std::string error;
        EXPECT_FALSE(parselattice(c.text, "bad.toml", &l, &error)) << c.text;
        // rfind from position 0 is a starts-with test: the message must open with the file name
        // passed in.
        EXPECT_EQ(error.rfind("bad.toml:", 0), 0u) << error;
        // For a key it looks for ": key: ", as in "bad.toml: elements.F.field: missing", so the
        // key must stand between separators; the not-TOML cases have an empty key and need only ":
        // ".
        EXPECT_NE(error.find(std::string(": ") + c.key + (*c.key ? ": " : "")), std::string::npos) << error;
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        // Each message must fit on one line, even for the multi-line texts above.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(l.name, "untouched");
    }
    latticedef l;
    std::string error;
    EXPECT_FALSE(readlatticefile(lattices + "no-such.toml", &l, &error));
    // An unreadable file names itself and says "cannot read", from readlatticefile rather than
    // from the parser.
    EXPECT_NE(error.find("no-such.toml: cannot read"), std::string::npos) << error;
}

TEST(LatticePlan, TheDemoCellFromTheObservationPointIsTheOldPeriodicCell) {
    // 2 m before F: the rest of the second O, F, O, D, the first half of the second O.
    const std::vector<latticerun> runs = cellplan(demolattice());
    // Sequence positions 3, 0, 1, 2, 3: the second O, F, the first O, D, and the second O again.
    const int32_t positions[] = {3, 0, 1, 2, 3};
    // At 0.05 m a step, 4 m of O is 80 steps and 2 m of it is 40, F 0.4 m is 8 and D 0.45 m is 9;
    // the total, 177, is a whole cell of 8.85 m.
    const int64_t counts[] = {40, 8, 80, 9, 40};
    ASSERT_EQ(runs.size(), 5u);
    for (size_t r = 0; r < runs.size(); ++r) {
        EXPECT_EQ(runs[r].position, positions[r]);
        EXPECT_EQ(runs[r].count, counts[r]);
        EXPECT_TRUE(samebits(runs[r].h, 0.05)) << r;  // 0.4 / 8, 4 / 80 and 0.45 / 9 are all 0.05
    }
}

TEST(LatticePlan, ElementsAreCutIntoRoundedStepCountsAndTheStartSplitsOne) {
    struct plancase {
        const char* step;
        const char* start;
        std::vector<int32_t> positions;
        std::vector<int64_t> counts;
        std::vector<double> h;
    };
    // F 0.3 m, O 0.5 m, D 0.1 m, O 0.5 m.
    const plancase cases[] = {
        // 0.02 m: 15, 25, 5, 25 steps; 0.1 m into F splits it 5 + 10.
        {"0.02 m",
         "0.1 m",
         {0, 1, 2, 3, 0},
         {10, 25, 5, 25, 5},
         {0.3 / 15, 0.5 / 25, 0.1 / 5, 0.5 / 25, 0.3 / 15}},
        // 0.021 m: F floor(14.29 + 0.5) = 14 steps of 0.3 / 14, O 24 of 0.5 / 24, D 5; 0.15 m is 7 F steps.
        {"0.021 m",
         "0.15 m",
         {0, 1, 2, 3, 0},
         {7, 24, 5, 24, 7},
         {0.3 / 14, 0.5 / 24, 0.1 / 5, 0.5 / 24, 0.3 / 14}},
        // The start on an element's entrance splits nothing; 0.5 m before F is the second O's.
        {"0.02 m", "-0.5 m", {3, 0, 1, 2}, {25, 15, 25, 5}, {0.5 / 25, 0.3 / 15, 0.5 / 25, 0.1 / 5}},
        {"0.02 m", "0 m", {0, 1, 2, 3}, {15, 25, 5, 25}, {0.3 / 15, 0.5 / 25, 0.1 / 5, 0.5 / 25}},
        // A step longer than an element still gives it one step of its whole length.
        {"0.25 m", "0 m", {0, 1, 2, 3}, {1, 2, 1, 2}, {0.3, 0.25, 0.1, 0.25}},
    };
    for (const plancase& c : cases) {
        std::string text = edited("step = \"0.02 m\"", std::string("step = \"") + c.step + "\"");
        // 15 is the length of `start = "0.1 m"`, the text being replaced.
        text.replace(text.find("start = \"0.1 m\""), 15, std::string("start = \"") + c.start + "\"");
        latticedef l;
        std::string error;
        ASSERT_TRUE(parselattice(text, "t.toml", &l, &error)) << error;
        // In the 0.25 m case D has 0.1 / 0.25 = 0.4 steps, floor(0.4 + 0.5) = 0, raised to one
        // step of 0.1 m; F gives floor(1.2 + 0.5) = 1.
        const std::vector<latticerun> runs = cellplan(l);
        ASSERT_EQ(runs.size(), c.positions.size()) << c.step << " " << c.start;
        for (size_t r = 0; r < runs.size(); ++r) {
            EXPECT_EQ(runs[r].position, c.positions[r]) << c.step << " " << c.start << " run " << r;
            EXPECT_EQ(runs[r].count, c.counts[r]) << c.step << " " << c.start << " run " << r;
            // Bitwise equality requires each run's h to be computed as the element's length
            // divided by its count, exactly as the table writes it.
            EXPECT_TRUE(samebits(runs[r].h, c.h[r])) << c.step << " " << c.start << " run " << r;
        }
    }
}

TEST(LatticePlan, FramesFollowTheDemosLocatingRule) {
    // The plain rule of the oracle, step by step, against the plan's runs over many frames.
    const latticedef& l = demolattice();
    // Single steps exercise frames that stop inside an element; whole-cell frames of 177 steps
    // cross every boundary once a frame.
    for (bool fast : {false, true}) {
        // Both start 2 m before F, the demo's starting point.
        double distance = -2.0, oracledistance = -2.0;
        for (int frame = 0; frame < 400; ++frame) {
            const int64_t steps = fast ? framecellsteps(l) : 1;
            EXPECT_EQ(steps, fast ? 177 : 1);
            const frameplan plan = locateframe(l, distance, steps);
            // The oracle advances its own distance, so the two distances can drift apart only
            // through a mismatch.
            const std::vector<char> letters =
                trackingoracle::locate(&oracledistance, static_cast<int>(steps));
            std::string planned;
            // Each run becomes count copies of its element's first letter, the form the oracle's
            // letters take.
            for (const latticerun& r : plan.runs)
                planned.append(
                    static_cast<size_t>(r.count),
                    l.elements[static_cast<size_t>(l.sequence[static_cast<size_t>(r.position)])].name[0]);
            ASSERT_EQ(planned, std::string(letters.begin(), letters.end())) << "frame " << frame;
            ASSERT_TRUE(samebits(plan.enddistance, oracledistance)) << "frame " << frame;
            // The plan's end distance feeds the next frame, so an error in one frame carries into
            // all later ones.
            distance = plan.enddistance;
        }
    }
}
