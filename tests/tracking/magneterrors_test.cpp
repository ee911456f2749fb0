// Rings with magnet errors: a ring without errors is the perfect lattice bit for bit, a table of
// errors is tracked as the plain oracle tracks it (whole cells and the demo's frames), the
// generator's tables have the statistics asked of them, and bad tables and error settings get
// one line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/latticeoracle.h"
#include "tests/support/testfiles.h"
#include "tests/support/testlattice.h"
#include "tests/support/trackingoracle.h"
#include "tracking/engine.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"

namespace {

// The fixture's lattice made a ring of three cells.
latticedef ring() { return testlattice::lattice(integrator::kickdrift, 3); }

// The ring with the errors of a table's text.
latticedef withtable(const latticedef& perfect, const std::string& table) {
    latticedef l = perfect;
    std::string error;
    EXPECT_TRUE(parseerrortable(table, l, &l.errors, &error)) << error;
    l.errorsfrom = errorsource::table;
    std::string key;
    EXPECT_TRUE(checklattice(&l, &key, &error)) << key << ": " << error;
    return l;
}

// Every kind of error, alone and together, in columns of another order than the usual; cell 1's
// D has none, and a zero is written as -0 once.
const char* const mixedtable = R"(element,cell,dx_m,dy_m,roll_rad,field_error
0,0,0.002,0,0,0.004
2,0,0,0,0.02,0
0,1,0,-0.0015,0.03,-0.006
0,2,-0.001,0.0005,-0.04,0.002
2,2,0.0007,-0,0,-0.003
)";

std::vector<particle> probes() { return testlattice::probes(); }

cellrun acceleratedrun(int64_t cells) {
    cellrun run;
    run.cells = cells;
    run.accelerate = true;
    run.from = 4;
    run.to = 7;
    return run;
}

const auto& methods = testlattice::methods;

}  // namespace

TEST(RingErrors, ARingWithoutErrorsIsThePerfectLatticeBitForBit) {
    // A table of zeros still gives every cell of the turn its own magnet maps: they must be the
    // perfect magnet's, in both math modes, for whole cells and for the demo's frames.
    latticedef perfect = ring();
    const latticedef zeros = withtable(perfect,
                                       "cell,element,field_error,dx_m,dy_m,roll_rad\n0,0,0,0,-0,0\n"
                                       "2,2,0,-0,0,0\n");
    ASSERT_EQ(zeros.errors.size(), 12u);
    perfect.cellsperturn = 1;
    for (mathmode math : {mathmode::exact, mathmode::vector}) {
        engine a({math, 2}, perfect), b({math, 3}, zeros);
        std::vector<particle> p = probes(), q = probes();
        std::vector<int64_t> lostp(p.size()), lostq(q.size());
        ASSERT_TRUE(trackcells(a, p.data(), lostp.data(), p.size(), acceleratedrun(20)));
        ASSERT_TRUE(trackcells(b, q.data(), lostq.data(), q.size(), acceleratedrun(20)));
        EXPECT_EQ(lostp, lostq);
        EXPECT_TRUE(trackingoracle::samebits(p, q)) << mathmodename(math);
        double dp = perfect.start, dq = zeros.start;
        for (int f = 0; f < 25; ++f) {
            advanceandaccelerate(a, p.data(), p.size(), &dp, f % 6 != 2, f % 4 == 1);
            advanceandaccelerate(b, q.data(), q.size(), &dq, f % 6 != 2, f % 4 == 1);
        }
        EXPECT_EQ(dp, dq);
        EXPECT_TRUE(trackingoracle::samebits(p, q)) << mathmodename(math) << " frames";
    }
}

TEST(RingErrors, ATableMatchesThePlainOracleBitForBitInExactMode) {
    for (integrator method : methods) {
        latticedef perfect = ring();
        perfect.method = method;
        const latticedef l = withtable(perfect, mixedtable);
        std::vector<particle> expected = probes(), unperturbed = probes();
        std::vector<int64_t> expectedlost, unperturbedlost;
        latticeoracle::cells(l, expected, expectedlost, 14, 4, 7);
        latticeoracle::cells(perfect, unperturbed, unperturbedlost, 14, 4, 7);
        // The errors matter: without them the particles end elsewhere.
        EXPECT_FALSE(trackingoracle::samebits(expected, unperturbed)) << integratorname(method);
        for (unsigned threads : {1u, 2u, 3u}) {
            engine e({mathmode::exact, threads}, l);
            std::vector<particle> beam = probes();
            std::vector<int64_t> lost(beam.size());
            ASSERT_TRUE(trackcells(e, beam.data(), lost.data(), beam.size(), acceleratedrun(14)));
            EXPECT_EQ(lost, expectedlost) << integratorname(method) << ", " << threads << " threads";
            EXPECT_TRUE(trackingoracle::samebits(beam, expected))
                << integratorname(method) << ", " << threads;
        }
    }
}

TEST(RingErrors, FramesMatchThePlainOracleBitForBitInExactMode) {
    // The demo's and voxda-track's frames: whole-cell frames that do not end where cells do, and
    // single steps, so that runs of steps cross the cells of the turn and the turn itself.
    for (integrator method : methods) {
        latticedef perfect = ring();
        perfect.method = method;
        const latticedef l = withtable(perfect, mixedtable);
        std::vector<particle> expected = probes(), unperturbed = probes(), beam = probes();
        double expecteddistance = l.start, unperturbeddistance = l.start, distance = l.start;
        engine e({mathmode::exact, 2}, l);
        for (int f = 0; f < 40; ++f) {
            const bool fast = f % 7 != 3, accelerated = f % 5 == 1;
            latticeoracle::frame(l, expected, &expecteddistance, fast, accelerated);
            latticeoracle::frame(perfect, unperturbed, &unperturbeddistance, fast, accelerated);
            advanceandaccelerate(e, beam.data(), beam.size(), &distance, fast, accelerated);
            ASSERT_EQ(distance, expecteddistance) << integratorname(method) << " frame " << f;
        }
        EXPECT_FALSE(trackingoracle::samebits(expected, unperturbed)) << integratorname(method);
        EXPECT_TRUE(trackingoracle::samebits(beam, expected)) << integratorname(method);
    }
}

TEST(RingErrors, VectorModeWithErrorsGivesTheSameBytesForAnyThreadsAndWidth) {
    const latticedef l = withtable(ring(), mixedtable);
    std::vector<particle> reference;
    std::vector<int64_t> referencelost;
    for (bool portable : {false, true})
        for (unsigned threads : {1u, 2u, 3u}) {
            engine e({mathmode::vector, threads, portable}, l);
            std::vector<particle> beam = probes();
            std::vector<int64_t> lost(beam.size());
            trackcells(e, beam.data(), lost.data(), beam.size(), acceleratedrun(16));
            if (reference.empty()) {
                reference = beam;
                referencelost = lost;
                continue;
            }
            EXPECT_EQ(lost, referencelost);
            EXPECT_TRUE(trackingoracle::samebits(beam, reference))
                << threads << (portable ? " portable" : "");
        }
}

TEST(RingErrors, ARunStartingInALaterCellOfTheTurnTracksThatCellFirst) {
    // Two cells from cell 0 are cell 0 then 1; one cell from cell 1 after one from cell 0 is the same.
    const latticedef l = withtable(ring(), mixedtable);
    engine e({mathmode::exact, 2}, l);
    std::vector<particle> whole = probes(), parts = probes();
    cellrun two, one;
    two.cells = 2;
    one.cells = 1;
    trackcells(e, whole.data(), nullptr, whole.size(), two);
    trackcells(e, parts.data(), nullptr, parts.size(), one);
    one.firstcell = 4;  // cell 1 of a turn of 3
    trackcells(e, parts.data(), nullptr, parts.size(), one);
    EXPECT_TRUE(trackingoracle::samebits(whole, parts));
}

TEST(ErrorGenerator, TablesHaveTheAskedStatisticsAndAreTheSameForTheSameSeed) {
    // 3000 cells of two magnets: 6000 instances per kind. The rms of a standard Gaussian cut at
    // a sigmas is sqrt(1 - 2 a phi(a) / (2 Phi(a) - 1)).
    latticedef l =
        testlattice::parsed(testlattice::text(3000) +
                            "[errors]\nseed = 7\nfield_rms = 1e-3\ndx_rms = \"0.1 mm\"\ndy_rms = \"0.2 mm\"\n"
                            "roll_rms = \"1 mrad\"\ntruncate = 2.5\n");
    ASSERT_EQ(l.errors.size(), 12000u);
    const double a = 2.5, phi = std::exp(-a * a / 2) / std::sqrt(2 * M_PI),
                 inside = std::erf(a / std::sqrt(2.0));
    const double cut = std::sqrt(1 - 2 * a * phi / inside);
    struct kindcase {
        const char* name;
        double magneterror::*field;
        double rms;
    };
    const kindcase kinds[] = {{"field", &magneterror::field, 1e-3},
                              {"dx", &magneterror::dx, 1e-4},
                              {"dy", &magneterror::dy, 2e-4},
                              {"roll", &magneterror::roll, 1e-3}};
    for (const kindcase& k : kinds) {
        double sum = 0, squares = 0, largest = 0;
        int count = 0;
        for (size_t i = 0; i < l.errors.size(); ++i) {
            const double v = l.errors[i].*k.field;
            if (i % 4 == 1 || i % 4 == 3) {  // the drifts
                EXPECT_EQ(v, 0) << k.name;
                continue;
            }
            sum += v;
            squares += v * v;
            largest = std::fmax(largest, std::fabs(v));
            ++count;
        }
        const double mean = sum / count, rms = std::sqrt(squares / count - mean * mean);
        EXPECT_NEAR(mean, 0, 4 * k.rms * cut / std::sqrt(count)) << k.name;
        EXPECT_NEAR(rms / (k.rms * cut), 1, 0.04) << k.name;
        EXPECT_LE(largest, a * k.rms) << k.name;
        EXPECT_GT(largest, 0.9 * a * k.rms) << k.name;  // the tail reaches the cut
    }
    // Field and offset errors of an instance are not the same draw.
    double cross = 0;
    for (const magneterror& e : l.errors) cross += (e.field / 1e-3) * (e.dx / 1e-4);
    EXPECT_LT(std::fabs(cross / 6000), 0.06);

    EXPECT_EQ(errortablecsv(withseed(l, 7)), errortablecsv(l));
    EXPECT_NE(errortablecsv(withseed(l, 8)), errortablecsv(l));
    // The written table reads back to the same bits.
    std::vector<magneterror> back;
    std::string error;
    ASSERT_TRUE(parseerrortable(errortablecsv(l), l, &back, &error)) << error;
    ASSERT_EQ(back.size(), l.errors.size());
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_TRUE(back[i].field == l.errors[i].field && back[i].dx == l.errors[i].dx &&
                    back[i].dy == l.errors[i].dy && back[i].roll == l.errors[i].roll)
            << i;
}

TEST(ErrorTable, EveryBadTableGetsOneLine) {
    const latticedef l = ring();
    const std::string header = "cell,element,field_error,dx_m,dy_m,roll_rad\n";
    struct badcase {
        std::string text;
        const char* fault;
    };
    const badcase cases[] = {
        {"", "empty"},
        {"cell,element,field_error,dx_m,dy_m\n0,0,0,0,0\n", "missing column 'roll_rad'"},
        {"cell,element,field_error,dx_m,dy_m,roll_rad,tilt\n", "unknown column 'tilt'"},
        {header + "3,0,0,0,0,0\n", "line 2: cell '3' is not a cell of the turn (0 to 2)"},
        {header + "-1,0,0,0,0,0\n", "cell '-1'"},
        {header + "0,4,0,0,0,0\n", "element '4' is not a position in the sequence (0 to 3)"},
        {header + "0,0,nan,0,0,0\n", "field_error is not a finite number: 'nan'"},
        {header + "0,0,0,0,inf,0\n", "dy_m is not a finite number"},
        {header + "0,0,0,0,0,1mrad\n", "roll_rad is not a finite number"},
        {header + "0,0,0,0,0\n", "5 fields, the header has 6"},
        {header + "1,0,0.1,0,0,0\n1,0,0,0,0,0\n", "line 3: cell 1, element 0 is given twice"},
        {header + "0,1,0.001,0,0,0\n", "element 1 (O1) is a drift"},
        {header + "0,0,-1,0,0,0\n", "between -1 and 1"},
    };
    for (const badcase& c : cases) {
        std::vector<magneterror> errors(1);
        std::string error;
        EXPECT_FALSE(parseerrortable(c.text, l, &errors, &error)) << c.text;
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST(ErrorTable, ALatticeFileNamesItsTableBesideItOrTheOptionReplacesIt) {
    testtempdir dir;
    std::string ringtext = testlattice::text(3);
    ringtext.insert(ringtext.find("cells_per_turn"), "errors = \"table.csv\"\n");
    writetext(dir.file("ring.toml"), ringtext);
    writetext(dir.file("table.csv"), mixedtable);
    latticedef l;
    std::string error;
    ASSERT_TRUE(readlatticefile(dir.file("ring.toml"), &l, &error)) << error;
    EXPECT_EQ(l.errorsfrom, errorsource::table);
    EXPECT_EQ(l.errors[2 * 4 + 0].roll, -0.04);
    writetext(dir.file("other.csv"), "cell,element,field_error,dx_m,dy_m,roll_rad\n1,2,0.01,0,0,0\n");
    ASSERT_TRUE(readerrortable(dir.file("other.csv"), &l, &error)) << error;
    EXPECT_EQ(l.errors[1 * 4 + 2].field, 0.01);
    EXPECT_EQ(l.errors[2 * 4 + 0].roll, 0);
    writetext(dir.file("bad.csv"), "cell,element,field_error,dx_m,dy_m,roll_rad\n7,0,0,0,0,0\n");
    EXPECT_FALSE(readerrortable(dir.file("bad.csv"), &l, &error));
    EXPECT_EQ(error.rfind(dir.file("bad.csv") + ": line 2: cell '7'", 0), 0u) << error;
    EXPECT_EQ(l.errors[1 * 4 + 2].field, 0.01);  // untouched
    std::remove(dir.file("table.csv").c_str());
    EXPECT_FALSE(readlatticefile(dir.file("ring.toml"), &l, &error));
    EXPECT_NE(error.find("table.csv: cannot read"), std::string::npos) << error;
}
