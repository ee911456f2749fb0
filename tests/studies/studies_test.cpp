// Tests of the study library: aperture tables, bisection, particle files, closed orbit and optics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "studies/checkpoint.h"
#include "studies/dascan.h"
#include "studies/fmascan.h"
#include "studies/normalform.h"
#include "studies/optics.h"
#include "tracking/latticefile.h"
#include "tests/support/testfiles.h"
#include "tracking/options.h"
#include "util/quantities.h"

namespace {

// The finished rows of a table as a checkpoint holds them.
std::vector<savedrow> savedrowsof(const datable& t) {
    std::vector<savedrow> rows;
    for (size_t i = 0; i < t.size(); ++i)
        if (t.lost[i] != pending)
            rows.push_back(
                {i, t.initial[i], t.amplitude[i], t.angle[i], t.lost[i], static_cast<long>(4 + i)});
    return rows;
}

// Rows given as (amplitude, angle, lost), out of amplitude order on purpose.
datable tableof(const std::vector<std::array<double, 3>>& rows) {
    datable t;
    for (const auto& r : rows) {
        t.add(gridpoint(particle{0, 0, 0, 0, 800}, r[0], r[1]), r[0], r[1]);
        t.lost.back() = static_cast<int64_t>(r[2]);
    }
    return t;
}

TEST(ApertureTable, BoundsPerAngleFollowTheFirstLossAndNeverGrowWithCells) {
    // Angle 0 has an island: 0.03 and 0.04 survive beyond the first loss at 0.02.
    datable t = tableof({{0.03, 0, -1},
                         {0.01, 0, -1},
                         {0.02, 0, 5},
                         {0.05, 0, 1},
                         {0.04, 0, -1},
                         {0.02, 30, 0},
                         {0.06, 30, 7},
                         {0.01, -10, -1},
                         {0.07, -10, -1}});
    std::vector<daedge> at10 = apertureedges(t, 10);
    ASSERT_EQ(at10.size(), 3u);
    EXPECT_EQ(at10[0].angle, -10);
    EXPECT_EQ(at10[0].lower, 0.07);
    EXPECT_TRUE(std::isnan(at10[0].upper));
    EXPECT_EQ(at10[1].lower, 0.01);
    EXPECT_EQ(at10[1].upper, 0.02);
    EXPECT_EQ(at10[2].lower, 0.0);  // lost at the very start
    EXPECT_EQ(at10[2].upper, 0.02);
    // After one cell only the 0.05 row of angle 0 (checked outside after cell 1) is lost there.
    std::vector<daedge> at1 = apertureedges(t, 1);
    EXPECT_EQ(at1[1].lower, 0.04);
    EXPECT_EQ(at1[1].upper, 0.05);
    EXPECT_EQ(at1[2].upper, 0.02);

    // The per-angle file holds angles alone; the minimum and mean over angles have a file of their
    // own, so that every column reads as a number.
    const std::string csv = aperturecsv(t, 10);
    EXPECT_EQ(csv.find("min"), std::string::npos) << csv;
    EXPECT_EQ(csv.rfind("cells,angle_deg,lower_m,upper_m,lower_edges,upper_edges\n1,-10,", 0), 0u) << csv;
    const std::string summary = aperturesummarycsv(t, 10);
    const double edge = std::sqrt(8.0 * 0.00015), mean = (0.07 + 0.01 + 0.0) / 3;
    char expect10[300];
    std::snprintf(expect10, sizeof expect10, "\n10,0,0.02,0,%.17g,%.17g,,%.17g,\n", 0.02 / edge, mean,
                  mean / edge);
    EXPECT_EQ(summary.rfind("cells,min_lower_m,min_upper_m,min_lower_edges,min_upper_edges,mean_lower_m,"
                            "mean_upper_m,mean_lower_edges,mean_upper_edges\n1,",
                            0),
              0u)
        << summary;
    EXPECT_NE(summary.find(expect10), std::string::npos) << summary;
    EXPECT_EQ(reportedcells(1000), (std::vector<int64_t>{1, 10, 100, 1000}));
    EXPECT_EQ(reportedcells(250), (std::vector<int64_t>{1, 10, 100, 250}));
}

TEST(BeamSurvival, TheApertureIsTheLargestCourantSnyderAmplitudeBelowTheFirstLoss) {
    // An uncoupled cell, each plane a rotation in Courant and Snyder's form with its own beta and
    // alpha: a particle's amplitude is sqrt(eps_x beta_x + eps_y beta_y), eps its invariant
    // gamma u^2 + 2 alpha u u' + beta u'^2 in each plane about the orbit.
    const double pi = 3.141592653589793;
    const double beta[2] = {12, 5}, alpha[2] = {-1.5, 0.7}, mu[2] = {2 * pi * 0.23, 2 * pi * 0.31};
    double m[4][4] = {};
    for (int k = 0; k < 2; ++k) {
        const double c = std::cos(mu[k]), s = std::sin(mu[k]), gamma = (1 + alpha[k] * alpha[k]) / beta[k];
        m[2 * k][2 * k] = c + alpha[k] * s;
        m[2 * k][2 * k + 1] = beta[k] * s;
        m[2 * k + 1][2 * k] = -gamma * s;
        m[2 * k + 1][2 * k + 1] = c - alpha[k] * s;
    }
    normalbeam optics;
    std::string error;
    ASSERT_TRUE(computenormalform(m, &optics.form, &error)) << error;
    optics.known = true;
    optics.orbit = particle{1e-3, 2e-4, -5e-4, 1e-4, 800};
    auto amplitude = [&](const particle& p) {
        const double u[2] = {p.x - optics.orbit.x, p.y - optics.orbit.y},
                     up[2] = {p.xp - optics.orbit.xp, p.yp - optics.orbit.yp};
        double r2 = 0;
        for (int k = 0; k < 2; ++k) {
            const double gamma = (1 + alpha[k] * alpha[k]) / beta[k];
            r2 += (gamma * u[k] * u[k] + 2 * alpha[k] * u[k] * up[k] + beta[k] * up[k] * up[k]) * beta[k];
        }
        return std::sqrt(r2);
    };
    // Particles in x, in y and in both; (index, lost after cells).
    datable t;
    const double offsets[][4] = {{4e-3, 0, 0, 0},        {0, 1e-3, 0, 0},    {0, 0, 6e-3, -1e-3},
                                 {2e-3, -5e-4, 3e-3, 0}, {9e-3, 1e-3, 0, 0}, {0, 0, 1.2e-2, 0},
                                 {1e-2, 0, 1e-2, 0},     {0, 3e-3, 0, 2e-3}, {3e-3, 0, 3e-3, 0},
                                 {0, 0, 2e-3, 2e-4}};
    for (const auto& d : offsets)
        t.addabout(particle{optics.orbit.x + d[0], optics.orbit.xp + d[1], optics.orbit.y + d[2],
                            optics.orbit.yp + d[3], 800},
                   optics.orbit);
    const int64_t lost[] = {survived, survived, 40, survived, 7, 2, survived, 1, survived, survived};
    for (size_t i = 0; i < t.size(); ++i) t.lost[i] = lost[i];

    const std::vector<survivalrow> rows = beamsurvival(t, 100, optics);
    ASSERT_EQ(rows.size(), survivalcells(100).size());
    for (const survivalrow& row : rows) {
        // The oracle: the smallest amplitude lost by then, and the largest one below it.
        double upper = INFINITY, lower = 0;
        int64_t surviving = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            const bool in = lost[i] == survived || lost[i] > row.cells;
            surviving += in;
            if (!in) upper = std::min(upper, amplitude(t.initial[i]));
        }
        for (size_t i = 0; i < t.size(); ++i)
            if (amplitude(t.initial[i]) < upper) lower = std::max(lower, amplitude(t.initial[i]));
        EXPECT_EQ(row.tracked, 10);
        EXPECT_EQ(row.surviving, surviving) << row.cells;
        EXPECT_NEAR(row.lower, lower, 1e-12 * upper) << row.cells;
        EXPECT_NEAR(row.upper, upper, 1e-12 * upper) << row.cells;
    }
    // A particle off the orbit's energy has an orbit of its own, and optics not known give nothing:
    // no amplitudes then, the survival still.
    datable off = t;
    off.initial[3].energy = 801;
    for (const auto& [table, beam] : {std::pair{off, optics}, std::pair{t, normalbeam{}}}) {
        const std::vector<survivalrow> unmeasured = beamsurvival(table, 100, beam);
        ASSERT_EQ(unmeasured.size(), rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            EXPECT_TRUE(std::isnan(unmeasured[k].lower) && std::isnan(unmeasured[k].upper)) << rows[k].cells;
            EXPECT_EQ(unmeasured[k].surviving, rows[k].surviving) << rows[k].cells;
        }
    }
}

// A tracker standing in for the physics: a row is lost at cell 3 beyond an edge that depends on
// the angle, else survives.
struct edgetracker {
    int calls = 0, tracked = 0;
    bool run(datable& table, size_t first, size_t end) {
        ++calls;
        for (size_t i = first; i < end; ++i) {
            if (table.lost[i] != pending) continue;
            ++tracked;
            double edge = 0.0421 + 0.0003 * table.angle[i];
            table.lost[i] = table.amplitude[i] > edge ? 3 : survived;
        }
        return true;
    }
};

TEST(ApertureScan, BisectionNarrowsEveryEdgeAndAResumedScanTracksNothingTwice) {
    dasettings s;
    s.run.cells = 10;
    s.refine = 0.0001;
    s.centre = particle{0.001, 0, -0.002, 0, 800};
    scanrange amplitudes{0.01, 0.08, 8}, angles{0, 20, 3};
    datable t = polargrid(amplitudes, angles, s.centre);
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(t.initial[9].x, 0.001 + 0.02 * std::cos(10 * 0.017453292519943295));
    edgetracker fake;
    ASSERT_TRUE(runscan(&t, s, [&](datable& d, size_t a, size_t b) { return fake.run(d, a, b); }));
    for (const daedge& e : apertureedges(t, 10)) {
        double edge = 0.0421 + 0.0003 * e.angle;
        EXPECT_LE(e.lower, edge);
        EXPECT_GT(e.upper, edge);
        EXPECT_LT(e.upper - e.lower, 0.0001) << e.angle;
    }
    EXPECT_GT(t.size(), 24u);
    // Bisection rows sit at the scan's centre plus their amplitude.
    EXPECT_EQ(t.initial.back().x, gridpoint(s.centre, t.amplitude.back(), t.angle.back()).x);

    datable again = polargrid(amplitudes, angles, s.centre);
    edgetracker second;
    const std::vector<savedrow> saved = savedrowsof(t);
    ASSERT_TRUE(runscan(
        &again, s, [&](datable& d, size_t a, size_t b) { return second.run(d, a, b); }, &saved));
    EXPECT_EQ(second.tracked, 0);
    EXPECT_EQ(tablecsv(again), tablecsv(t));
}

TEST(ApertureScan, CheckpointTextKeepsFinishedRowsAndRefusesOtherParameters) {
    datable t = tableof({{0.01, 0, -1}, {0.02, 0, 4}, {0.03, 0, -1}});
    t.lost[1] = pending;
    dasettings s;
    const std::string parameters = scanparameters(t, s);
    std::vector<savedrow> back;
    bool other = true;
    std::string error;
    ASSERT_TRUE(readcheckpoint(checkpointtext(t, parameters), parameters, 3, 1000, &back, &other, &error))
        << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].index, 0u);
    EXPECT_EQ(back[1].index, 2u);
    EXPECT_EQ(back[1].lost, -1);
    EXPECT_EQ(back[1].initial.x, t.initial[2].x);
    EXPECT_EQ(back[1].line, 5);
    dasettings longer = s;
    longer.run.cells = 2000;
    EXPECT_NE(scanparameters(t, longer), parameters);
    EXPECT_FALSE(readcheckpoint(checkpointtext(t, parameters), scanparameters(t, longer), 3, 1000, &back,
                                &other, &error));
    EXPECT_TRUE(other);
    // A scan of another lattice is another scan.
    latticedef fine;
    ASSERT_TRUE(
        readlatticefile(std::string(VOXDA_SOURCE_DIR) + "/lattices/fodo-dkd-fine.toml", &fine, &error));
    dasettings otherlattice = s;
    otherlattice.lattice = fine;
    EXPECT_NE(scanparameters(t, otherlattice), parameters);
    other = false;
    EXPECT_FALSE(readcheckpoint(checkpointtext(t, parameters), scanparameters(t, otherlattice), 3, 1000,
                                &back, &other, &error));
    EXPECT_TRUE(other);
    dasettings samelattice = s;
    samelattice.lattice = demolattice();
    EXPECT_EQ(scanparameters(t, samelattice), parameters);
    std::string cut = checkpointtext(t, parameters);
    cut.pop_back();
    EXPECT_FALSE(readcheckpoint(cut, parameters, 3, 1000, &back, &other, &error));
    EXPECT_FALSE(other);
}

// A checkpoint's rows are checked against the scan, each fault named by its line: an index beyond
// the scan (it once made the reader fill rows up to it) or out of order, a cell count out of
// range (999999 in a short scan was once copied to the output), another row's coordinates.
TEST(ApertureScan, ACheckpointRowThatIsNotTheScansIsRefusedByItsLine) {
    datable t = tableof({{0.01, 0, -1}, {0.02, 0, 4}, {0.03, 0, -1}});
    dasettings s;
    s.run.cells = 10;
    const std::string parameters = scanparameters(t, s);
    const std::string head = "voxda-da checkpoint\nparameters " + parameters + "\n" + tablecsvheader;
    auto row = [&](size_t i, const std::string& lost) {
        std::string r;
        appendtablerow(t, i, 0, &r);
        return r.substr(0, r.rfind(',') + 1) + lost + "\n";
    };
    struct badcase {
        std::string rows;
        const char* message;
    };
    const badcase cases[] = {
        {row(0, "-1") + "3,0,0,0,0,800,0,0,-1\n", "line 5 of the checkpoint is damaged: row 3 is beyond"},
        {"999999999,0,0,0,0,800,0,0,-1\n", "line 4 of the checkpoint is damaged: row 999999999 is beyond"},
        {row(1, "4") + row(0, "-1"), "line 5 of the checkpoint is damaged: row 0 is out of order"},
        {row(1, "999999"), "line 4 of the checkpoint is damaged: lost_at_cell 999999 is outside 0 to 10"},
        {row(1, "-2"), "line 4 of the checkpoint is damaged: lost_at_cell -2"},
        {row(0, "-1") + row(1, "4").replace(0, 1, "2"),
         "line 5 of the checkpoint is not a row of this scan (row 2 has other coordinates)"},
        {row(0, "-1") + "1,0.02,0,0,0,801,0.02,0,4\n", "line 5 of the checkpoint is not a row of this scan"},
        {row(0, "-1x"), "line 4 of the checkpoint is damaged"},
        {row(0, "-1").insert(3, std::string(1, '\0')), "line 4 of the checkpoint is damaged"},
    };
    for (const badcase& c : cases) {
        std::vector<savedrow> back;
        bool other = false;
        std::string error;
        const bool read = readcheckpoint(head + c.rows, parameters, 3, 10, &back, &other, &error) &&
                          checkresume(back, t, s, &error);
        EXPECT_FALSE(read) << c.rows;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
    std::vector<savedrow> back;
    bool other = false;
    std::string error;
    EXPECT_TRUE(
        readcheckpoint(head + row(0, "-1") + row(2, "10"), parameters, 3, 10, &back, &other, &error) &&
        checkresume(back, t, s, &error))
        << error;
}

// A frequency map's checkpoint gives back its rows bit for bit (an infinite reversibility error
// too); a damaged one, or one of another map, is refused naming its line and leaves the result as
// it was.
TEST(FrequencyMapCheckpoint, RowsComeBackExactlyAndDamageIsRefusedByItsLine) {
    testtempdir dir;
    fmarequest request;
    request.scan.settings.run.cells = 64;
    fmaresult saved;
    saved.table = tableof({{0.01, 0, pending}, {0.02, 30, pending}, {0.03, 60, pending}});
    saved.values.assign(3 * fmacolumns, std::nan(""));
    const double regular[fmacolumns] = {0.1312, 0.1747, 0.13120000000000001, 0.1 / 3, -9.5, 0.3, INFINITY};
    const double lost[fmacolumns] = {std::nan(""), std::nan(""), std::nan(""), std::nan(""),
                                     std::nan(""), std::nan(""), std::nan("")};
    setfmarow(&saved, 0, survived, regular);
    setfmarow(&saved, 2, 17, lost);
    const std::string parameters = fmaparameters(saved, request);
    int why = 0;
    ASSERT_TRUE(savefmacheckpoint(dir.file("ck"), saved, parameters, &why)) << why;
    const std::string text = readtext(dir.file("ck"));

    auto fresh = [&] {
        fmaresult r;
        r.table = saved.table;
        r.table.lost.assign(3, pending);
        r.values.assign(3 * fmacolumns, std::nan(""));
        return r;
    };
    fmaresult back = fresh();
    size_t restored = 0;
    bool other = false;
    std::string error;
    ASSERT_TRUE(readfmacheckpoint(text, parameters, 64, &back, &restored, &other, &error)) << error;
    EXPECT_EQ(restored, 2u);
    EXPECT_EQ(back.table.lost, (std::vector<int64_t>{survived, pending, 17}));
    for (size_t k = 0; k < fmacolumns; ++k) {
        EXPECT_EQ(back.values[k], regular[k]) << k;
        EXPECT_TRUE(std::isnan(back.values[2 * fmacolumns + k])) << k;
    }

    // The rows as lines: the first, the last, and their pieces.
    const size_t rows = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
    const std::string head = text.substr(0, rows),
                      first = text.substr(rows, text.find('\n', rows) + 1 - rows),
                      last = text.substr(rows + first.size());
    auto replaced = [](std::string line, const std::string& from, const std::string& to) {
        return line.replace(line.find(from), from.size(), to);
    };
    struct badcase {
        std::string text;
        const char* message;
        bool other;
    };
    const badcase cases[] = {
        {"voxda-da checkpoint\n" + text.substr(text.find('\n') + 1), "not a voxda-fma checkpoint", false},
        {replaced(head, "window=1", "window=2") + first, "the checkpoint was made with other parameters",
         true},
        {head + last + first, "line 5 of the checkpoint has no row index", false},
        {head + replaced(last, "2,", "3,"), "line 4 of the checkpoint has no row index", false},
        {head + replaced(last, "2,", "1,"), "line 4 of the checkpoint is not a row of this map", false},
        {head + replaced(last, ",17,", ",65,"), "line 4 of the checkpoint is damaged", false},
        {head + replaced(last, ",17,", ",-2,"), "line 4 of the checkpoint is damaged", false},
        {head + replaced(first, "-9.5", "x"), "line 4 of the checkpoint is damaged", false},
        {head + replaced(first, "-9.5", "nan"), "line 4 of the checkpoint is damaged", false},
        {head + replaced(first, ",-9.5", ""), "line 4 of the checkpoint is damaged", false},
        {head + first + last.substr(0, last.size() - 1), "the checkpoint's last line is cut short", false},
    };
    for (const badcase& c : cases) {
        fmaresult r = fresh();
        EXPECT_FALSE(readfmacheckpoint(c.text, parameters, 64, &r, &restored, &other, &error)) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(other, c.other) << error;
        EXPECT_EQ(r.table.lost, std::vector<int64_t>(3, pending)) << c.text;
    }
}

// A checkpoint saved during the bisection rounds holds rows beyond the grid: it resumes (it was
// once refused as damaged), and a bisection row the saved results do not call for is refused.
TEST(ApertureScan, ACheckpointOfTheBisectionRoundsResumes) {
    dasettings s;
    s.run.cells = 10;
    s.refine = 0.0001;
    s.centre = particle{0.001, 0, -0.002, 0, 800};
    scanrange amplitudes{0.01, 0.08, 8}, angles{0, 20, 3};
    const datable grid = polargrid(amplitudes, angles, s.centre);
    datable whole = grid;
    edgetracker all;
    ASSERT_TRUE(runscan(&whole, s, [&](datable& d, size_t a, size_t b) { return all.run(d, a, b); }));
    ASSERT_GT(whole.size(), grid.size() + 6);

    // Stopped in the third round: its first row done, the rest not.
    datable part = grid;
    int batches = 0;
    ASSERT_FALSE(runscan(&part, s, [&](datable& d, size_t a, size_t b) {
        if (++batches < 3) return all.run(d, a, b);
        d.lost[a] = 0.0421 + 0.0003 * d.angle[a] < d.amplitude[a] ? 3 : survived;
        return false;
    }));
    const std::string parameters = scanparameters(grid, s);
    std::vector<savedrow> back;
    bool other = false;
    std::string error;
    ASSERT_TRUE(readcheckpoint(checkpointtext(part, parameters), parameters, maxscanrows(grid.size(), s), 10,
                               &back, &other, &error))
        << error;
    ASSERT_TRUE(checkresume(back, grid, s, &error)) << error;
    datable resumed = grid;
    edgetracker rest;
    ASSERT_TRUE(runscan(
        &resumed, s, [&](datable& d, size_t a, size_t b) { return rest.run(d, a, b); }, &back));
    EXPECT_EQ(tablecsv(resumed), tablecsv(whole));
    EXPECT_EQ(static_cast<size_t>(rest.tracked), whole.size() - back.size());

    // The first round's first row with another result: the rounds after it are not this scan's.
    std::vector<savedrow> changed = back;
    for (savedrow& r : changed)
        if (r.index == grid.size()) r.lost = r.lost == survived ? 3 : survived;
    EXPECT_FALSE(checkresume(changed, grid, s, &error));
    EXPECT_NE(error.find("of the checkpoint is not a row of this scan"), std::string::npos) << error;
}

TEST(ParticleFile, ColumnsInAnyOrderWithOrWithoutEnergy) {
    datable t;
    std::string error;
    particle centre{0.001, 0, 0, 0, 800};
    ASSERT_TRUE(
        readparticlefile("yp,energy,x,y,xp\r\n1e-3,700,0.011,0.01,-2e-3\r\n\r\n", 800, centre, &t, &error))
        << error;
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t.initial[0].x, 0.011);
    EXPECT_EQ(t.initial[0].xp, -2e-3);
    EXPECT_EQ(t.initial[0].y, 0.01);
    EXPECT_EQ(t.initial[0].yp, 1e-3);
    EXPECT_EQ(t.initial[0].energy, 700);
    EXPECT_EQ(t.amplitude[0], std::hypot(0.011 - 0.001, 0.01));
    EXPECT_DOUBLE_EQ(t.angle[0], 45);
    ASSERT_TRUE(readparticlefile("x,xp,y,yp\nnan,0,0,0\n", 650, centre, &t, &error)) << error;
    EXPECT_EQ(t.initial[0].energy, 650);
    EXPECT_TRUE(std::isnan(t.initial[0].x));
}

TEST(ParticleFile, BadFilesAreRefusedWithOneLine) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "empty file"},
        {"x,xp,y,yq\n0,0,0,0\n", "unknown column 'yq'"},
        {"x,xp,y\n0,0,0\n", "missing column 'yp'"},
        {"x,xp,y,yp,x\n0,0,0,0,0\n", "column 'x' appears twice"},
        {"x,xp,y,yp\n0,0,0,0\n0,abc,0,0\n", "line 3: xp is not a number: 'abc'"},
        {"x,xp,y,yp\n0,0,0\n", "line 2: 3 fields"},
        {"x,xp,y,yp\n", "no particles"},
        {"x,xp,y,yp,energy\n0,0,0,0,-5\n", "line 2: energy must be"},
        // A NUL byte among the first eight makes a beam file of the bytes: text before it is a
        // damaged CSV file, told as such rather than by the element size it would give.
        {"x,x\0p,y,yp\n0,0,0,0\n"s,
         "line 1, column 4: a NUL byte ('x,x\\x00p,y,yp'); a particle file is CSV"},
        {"0.01\0,0,0,0\n"s, "line 1, column 5: a NUL byte"},
        {"x\n1\0"s, "line 2, column 2: a NUL byte ('1\\x00')"},
        {"\x10\0\0\0\x29\0\0\0"s, "element size is 41"},
    };
    for (const auto& c : cases) {
        datable t;
        std::string error;
        EXPECT_FALSE(readparticlefile(c.text, 800, particle{}, &t, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(t.size(), 0u);
    }
}

TEST(StudyQuantities, LengthsAndEnergiesWithUnits) {
    double v = 0;
    EXPECT_TRUE(parselength("5mm", &v));
    EXPECT_EQ(v, 0.005);
    EXPECT_TRUE(parselength("0.25", &v));
    EXPECT_EQ(v, 0.25);
    EXPECT_TRUE(parselength("2in", &v));
    EXPECT_EQ(v, 2 * 0.0254);
    EXPECT_TRUE(parselength("5 mm", &v));  // a space between number and unit is read
    EXPECT_EQ(v, 0.005);
    for (const char* bad : {"", "mm", "5MeV", "-1mm", "5xm", "inf"})
        EXPECT_FALSE(parselength(bad, &v)) << bad;
    EXPECT_TRUE(parseenergymev("800", &v));
    EXPECT_EQ(v, 800);
    EXPECT_TRUE(parseenergymev("1.2GeV", &v));
    EXPECT_EQ(v, 1200);
    EXPECT_TRUE(parseenergymev("250keV", &v));
    EXPECT_EQ(v, 0.25);
    for (const char* bad : {"0", "-800", "800mm", "1e400MeV", "GeV", "nan"})
        EXPECT_FALSE(parseenergymev(bad, &v)) << bad;
}

// Largest |J^T Omega J - Omega| over the entries, Omega the symplectic form of (x, xp), (y, yp).
double symplecticerror(const double j[4][4]) {
    const double omega[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}};
    double worst = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) sum += j[a][r] * omega[a][b] * j[b][c];
            worst = std::fmax(worst, std::fabs(sum - omega[r][c]));
        }
    return worst;
}

TEST(CellOptics, AtEightHundredMeVTheOrbitIsTheAxisAndTheMapIsSymplectic) {
    particle orbit;
    ASSERT_TRUE(closedorbitfromreference(800, {mathmode::exact}, &orbit));
    EXPECT_EQ(orbit.x, 0.0);
    EXPECT_EQ(orbit.xp, 0.0);
    EXPECT_EQ(orbit.y, 0.0);
    EXPECT_EQ(orbit.yp, 0.0);
    particle after = onecell(orbit, {mathmode::exact});
    EXPECT_EQ(after.x, 0.0);
    EXPECT_EQ(after.xp, 0.0);
    double m[4][4];
    cellmatrix(orbit, {mathmode::exact}, m);
    EXPECT_LT(symplecticerror(m), 1e-8);
    EXPECT_NEAR(determinant4(m), 1.0, 1e-6);
    // The field couples the planes: the matrix is not block-diagonal.
    EXPECT_GT(std::fabs(m[0][2]) + std::fabs(m[2][0]) + std::fabs(m[1][2]) + std::fabs(m[3][0]), 1e-3);
}

// Around the axis (on it and a few millimetres and milliradians off it, where the demo's beam
// lives), vector mode's one-cell Jacobian keeps the symplectic form and equals exact mode's: a
// drift of vector mode's math (a wrong range, a lost sign) shows here.
TEST(CellOptics, VectorModeMapAroundTheAxisIsSymplecticAndEqualsExactModes) {
    const particle points[] = {
        {0, 0, 0, 0, 800},
        {0.003, 0, 0, 0, 800},
        {0, 0, 0.003, 0, 800},
        {0, 0.0004, 0, -0.0004, 800},
        {-0.002, 0.0002, 0.004, 0.0003, 800},
        {0.01, -0.001, -0.01, 0.001, 800},
    };
    for (const particle& p : points) {
        double exact[4][4], vector[4][4];
        cellmatrix(p, {mathmode::exact}, exact);
        cellmatrix(p, {mathmode::vector}, vector);
        EXPECT_LT(symplecticerror(vector), 1e-8) << p.x << " " << p.xp << " " << p.y << " " << p.yp;
        double apart = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) apart = std::fmax(apart, std::fabs(vector[r][c] - exact[r][c]));
        EXPECT_LT(apart, 1e-8) << p.x << " " << p.xp << " " << p.y << " " << p.yp;
    }
}

TEST(CellOptics, TunesStayPutOverEnergyWhileTheOrbitMovesVertically) {
    std::vector<opticsrow> rows = opticsscan({600, 800, 1000, 10, 5}, {mathmode::exact});
    ASSERT_EQ(rows.size(), 5u);
    const double mc2 = 938.272029;  // MeV
    auto momentum = [&](double e) { return std::sqrt(e * (e + 2 * mc2)); };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rows[i].found && rows[i].stable) << rows[i].energy;
        EXPECT_GT(rows[i].tune1, 0.0);
        EXPECT_LT(rows[i].tune1, rows[i].tune2);
        EXPECT_LT(rows[i].tune2, 0.5);
        EXPECT_NEAR(rows[i].tune1, rows[1].tune1, 1e-6);
        EXPECT_NEAR(rows[i].tune2, rows[1].tune2, 1e-6);
        // A closed orbit returns to itself after one cell.
        particle after = onecell(rows[i].orbit, {mathmode::exact});
        EXPECT_NEAR(after.y, rows[i].orbit.y, 1e-11);
        EXPECT_NEAR(after.yp, rows[i].orbit.yp, 1e-11);
        // The field grows as e^(k y): the orbit sits where it scales with the momentum,
        // e^(k y) = p / p(800 MeV), on x = 0.
        EXPECT_NEAR(rows[i].orbit.y, std::log(momentum(rows[i].energy) / momentum(800)) / 5, 1e-9)
            << rows[i].energy;
        EXPECT_NEAR(rows[i].orbit.x, 0, 1e-9);
    }
    EXPECT_LT(rows[3].orbit.y, -0.47);  // 10 MeV: near the aperture's edge, yet inside
    EXPECT_FALSE(rows[4].found);        // 5 MeV: the orbit would lie outside
    const std::string csv = opticscsv(rows);
    EXPECT_NE(csv.find("\n5,,,,,,,,0" + std::string(28, ',') + "\n"), std::string::npos) << csv;
    EXPECT_EQ(csv.rfind("energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable,dispx_m,", 0), 0u);
}

}  // namespace
