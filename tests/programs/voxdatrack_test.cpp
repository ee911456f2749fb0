// Tests of voxda-track, run as a program: CSV output, beam files in and out, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testbeam.h"
#include "tracking/beam.h"
#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"
#include "util/dynarray.h"

namespace {

// Runs voxda-track with the arguments and collects its output.
processresult track(const testtempdir& dir, const std::vector<std::string>& args) {
    return runbuilt("voxda-track", args, dir.path);
}

struct csvrow {
    long frame;
    double distance, time, percent;
    unsigned long count;
};

// Reads the first line into *header, then parses every later line as five comma-separated fields.
// Each strto* call starts one character past where the previous one stopped, which steps over the
// separator without checking what it is. Rows are returned even when a check fails, so callers
// still see what was parsed.
std::vector<csvrow> parsecsv(const std::string& text, std::string* header) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, *header);
    std::vector<csvrow> rows;
    while (std::getline(in, line)) {
        csvrow r;
        char* p = line.data();
        r.frame = std::strtol(p, &p, 10);
        r.distance = std::strtod(p + 1, &p);
        r.time = std::strtod(p + 1, &p);
        r.percent = std::strtod(p + 1, &p);
        r.count = std::strtoul(p + 1, &p, 10);
        // Fails the test unless the count is the last thing on the line, which catches trailing
        // text such as an extra column.
        EXPECT_EQ(*p, 0) << line;
        rows.push_back(r);
    }
    return rows;
}

// Packs the particles into a dynarray of particle-sized elements and saves it under name in dir. A
// failed save is only a non-fatal expectation, so the path is returned either way. An empty vector
// gives a file with a header and no particles.
std::string savebeam(const testtempdir& dir, const char* name, const std::vector<particle>& particles) {
    dynarray beam;
    dynarrayinit(&beam, sizeof(particle));
    for (const particle& p : particles) dynarrayappend(&beam, &p);
    std::string path = dir.file(name);
    EXPECT_TRUE(dynarraysave(&beam, path.c_str()));
    dynarrayrelease(beam);
    return path;
}

// The temporary stream is destroyed at the end of this full expression, so the file is flushed and
// closed before the function returns.
void writebytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(VoxdaTrackCsv, DefaultBeamShortRun) {
    testtempdir dir;
    processresult r = track(dir, {"--frames", "4"});
    // ASSERT rather than EXPECT, so that the output of a failed run is never parsed.
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard error, not a terminal, holds the closing line alone.
    EXPECT_EQ(r.err.rfind("voxda-track: 4 frames, 10000 of 10000 particles left in ", 0), 0u) << r.err;
    // The only line feed must be the last character, so standard error holds exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    std::string header;
    std::vector<csvrow> rows = parsecsv(r.out, &header);
    EXPECT_EQ(header, "frame,distance_m,time_ms,beam_percent,count");
    ASSERT_EQ(rows.size(), 4u);
    // The expected distance is built by repeated addition of 0.05, so it rounds the same way as
    // the program's accumulation. That is what lets the comparisons below be exact.
    double distance = -2.0;
    for (long i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].frame, i);
        EXPECT_EQ(rows[i].distance, distance);  // %.17g reads back exactly
        // The time is the distance divided by the constant and then by 0.001, in that order. A
        // different order could change the last bit and break the exact comparison.
        EXPECT_EQ(rows[i].time, distance / 252368289.06897998 / 0.001);
        EXPECT_EQ(rows[i].percent, 100.0);
        EXPECT_EQ(rows[i].count, 10000u);
        distance = distance + 0.05;
    }
    // A sanity check on the magnitude: -2 / 252368289.06897998 is about -7.925e-9, and dividing by
    // 0.001 gives about -7.925e-6.
    EXPECT_NEAR(rows[0].time, -7.92493e-06, 1e-11);
    char firstrow[100];
    // Checks the printed text as well as the parsed value: whole values appear as "-2" and "100"
    // with no decimals, and the time carries 17 significant digits.
    std::snprintf(firstrow, sizeof firstrow, "\n0,-2,%.17g,100,10000\n", -2.0 / 252368289.06897998 / 0.001);
    EXPECT_NE(r.out.find(firstrow), std::string::npos) << firstrow;
    // The joined "--frames=4" form must give byte-identical standard output to the separate form.
    processresult joined = track(dir, {"--frames=4"});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, r.out);
}

TEST(VoxdaTrackCsv, CullsBeforeEachRowAndFastModeRunsWholeCells) {
    testtempdir dir;
    double nan = std::nan("");
    // Inside; outside; not-a-number; inside but leaving within one 0.05 m drift step.
    std::string in = savebeam(
        dir, "in.bin",
        {{0.01, 0, 0.02, 0, 800.0}, {0.6, 0, 0, 0, 800.0}, {nan, 0, 0, 0, 800.0}, {0, 0, 0.49, 0.5, 800.0}});
    // Percentages are measured against the starting count of 4, not against the previous row.
    processresult r = track(dir, {"--in", in, "--frames", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    std::vector<csvrow> rows = parsecsv(r.out, &header);
    ASSERT_EQ(rows.size(), 3u);
    // Before row 0, the outside particle and the NaN particle are removed: 2 of 4 remain, which is
    // 50 %.
    EXPECT_EQ(rows[0].count, 2u);
    EXPECT_EQ(rows[0].percent, 100.0 * 2 / 4);
    // Before row 1, the fourth particle is dropped because it left during the first step: 1 of 4
    // remains, which is 25 %.
    EXPECT_EQ(rows[1].count, 1u);
    EXPECT_EQ(rows[1].percent, 100.0 * 1 / 4);
    // The first particle stays inside, so row 2 keeps the count of 1.
    EXPECT_EQ(rows[2].count, 1u);

    // An empty starting beam runs on at 0 % rather than dividing by zero.
    std::string empty = savebeam(dir, "empty.bin", {});
    r = track(dir, {"--in", empty, "--frames", "2", "--fast", "--accelerate", "0:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<csvrow> emptyrows = parsecsv(r.out, &header);
    ASSERT_EQ(emptyrows.size(), 2u);
    for (const csvrow& row : emptyrows) {
        EXPECT_EQ(row.count, 0u);
        EXPECT_EQ(row.percent, 0.0);
    }
    // With no particles, fast mode still moves a whole cell per row: -2 + 8.85 = 6.85.
    EXPECT_NEAR(emptyrows[1].distance, 6.85, 1e-9);

    r = track(dir, {"--fast", "--frames", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    rows = parsecsv(r.out, &header);
    ASSERT_EQ(rows.size(), 3u);
    // In fast mode each row advances 8.85 m, which is 177 drift steps of 0.05 m.
    EXPECT_NEAR(rows[1].distance, -2.0 + 8.85, 1e-9);
    EXPECT_NEAR(rows[2].distance, -2.0 + 2 * 8.85, 1e-9);
    double distance = -2.0;
    // Adding 0.05 177 times reproduces the exact double the program prints. The EXPECT_NEAR checks
    // above only bound it.
    for (int i = 0; i < 177; ++i) distance = distance + 0.05;
    EXPECT_EQ(rows[1].distance, distance);
}

TEST(VoxdaTrackFiles, InOutRoundTripAndAccelerationRange) {
    testtempdir dir;
    std::vector<particle> start = {
        {0.01, 0.001, -0.02, 0.002, 800.0}, {-0.03, -0.0005, 0.004, 0, 800.0}, {0, 0, 0, 0, 900.0}};
    std::string in = savebeam(dir, "in.bin", start);
    std::string out = dir.file("out.bin");
    // With zero frames, only the header row is printed and the beam is written back unchanged, so
    // the two files must match byte for byte.
    processresult r = track(dir, {"--in", in, "--out", out, "--frames", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame,distance_m,time_ms,beam_percent,count\n");
    EXPECT_EQ(readtext(out), readtext(in));

    // Frames 0 and 1 each step once; acceleration only in frame 1.
    r = track(dir, {"--in", in, "--out", out, "--frames", "2", "--accelerate", "1:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Builds the expected beam in this process: two advances, then one acceleration, through the
    // same engine functions.
    dynarray expected;
    dynarrayinit(&expected, sizeof(particle));
    for (const particle& p : start) dynarrayappend(&expected, &p);
    double distance = -2.0;
    advancebeam(testengine(), &expected, &distance, false);
    advancebeam(testengine(), &expected, &distance, false);
    acceleratebeam(testengine(), &expected);
    bool ok = false;
    dynarray got = dynarrayload(out.c_str(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.count, 3u);
    // Each particle occupies 40 bytes in the file. memcmp then compares all three particles bit
    // for bit against the in-process result.
    EXPECT_EQ(got.elemsize, 40u);
    EXPECT_EQ(std::memcmp(got.data, expected.data, 3 * sizeof(particle)), 0);
    // The particle that started at 900 must end at exactly 1.01 * 900 after the one accelerated
    // frame.
    EXPECT_EQ(static_cast<particle*>(got.data)[2].energy, 1.01 * 900.0);
    // Only the input and output files are left: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
    dynarrayrelease(got);
    dynarrayrelease(expected);
}

TEST(VoxdaTrackErrors, BadInputExitsTwoWithOneLineAndNoOutputFile) {
    testtempdir dir;
    std::string wrongsize = dir.file("wrongsize.bin"), shortfile = dir.file("short.bin"),
                headercut = dir.file("headercut.bin");
    // One 8-byte element: a valid array of the wrong element size.
    writebytes(wrongsize, {1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x70, 0x42, 1, 2, 3, 4, 5, 6, 7, 8});
    // Header says two 40-byte particles, the file holds one.
    std::vector<unsigned char> bytes = {2, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x70, 0x42};
    // Zero padding gives a 16-byte header followed by exactly one 40-byte element.
    bytes.resize(16 + 40, 0);
    writebytes(shortfile, bytes);
    // Six bytes: the file ends inside the 16-byte header itself.
    writebytes(headercut, {2, 0, 0, 0, 40, 0});
    // A one-particle beam file with its element size changed to 41: the length then disagrees
    // with the header too, but the element size is the fault to name.
    std::string resized = dir.file("resized.bin");
    std::vector<unsigned char> resizedbytes = {1, 0, 0, 0, 41, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x70, 0x42};
    resizedbytes.resize(16 + 40, 0);
    writebytes(resized, resizedbytes);
    // Element size 0 with a million particles: no bytes to read, yet no particle either.
    std::string zerosize = dir.file("zerosize.bin");
    writebytes(zerosize, {0x40, 0x42, 0x0F, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x70, 0x42});
    std::string out = dir.file("out.bin");
    // Each case pairs bad arguments with a piece of text that the single error line must contain.
    struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--frames", "x"}, "--frames"},
        {{"--frames", "1\n\n2"}, "'1\\n\\n2'"},  // the user's line feeds shown, not printed
        {{"--in", dir.file("absent\n.bin")}, "absent\\n.bin"},
        {{"--frames", "-3"}, "--frames"},
        {{"--frames"}, "--frames"},
        {{"--frames=x"}, "--frames"},
        {{"--fast=1"}, "--fast"},
        {{"--accelerate", "5"}, "--accelerate"},
        {{"--accelerate", "3:1"}, "--accelerate"},
        {{"--accelerate", "1:x"}, "--accelerate"},
        {{"--speed", "2"}, "--speed"},
        {{"--in"}, "--in"},
        {{"--in", dir.file("absent.bin")}, "absent.bin"},
        {{"--in", dir.path.string()}, "cannot read"},  // a directory
        {{"--in", wrongsize}, "element size"},
        {{"--in", shortfile}, "shorter than its header"},
        {{"--in", headercut}, "shorter than its header"},
        {{"--in", resized}, "element size is 41"},
        {{"--in", zerosize}, "element size is 0,"},
        {{"--math", "fast"}, "--math"},
        {{"--math"}, "--math"},
        {{"--threads", "0x2"}, "--threads"},
        {{"--threads", "257"}, "--threads"},
        {{"--threads", "-1"}, "--threads"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = c.args;
        // "--out" is placed before every case, so the check below shows that no rejected run
        // creates the output file.
        args.insert(args.begin(), {"--out", out});
        processresult r = track(dir, args);
        // Every rejected case must exit with status 2 and print nothing on standard output.
        EXPECT_EQ(r.status, 2) << c.mentions;
        EXPECT_EQ(r.out, "") << c.mentions;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.mentions;
    }
    // Five entries: wrongsize, short, headercut, resized and zerosize. No out.bin was ever created
    // by the failed runs.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 5);

    // An output path inside a missing directory also exits with status 2 and names the path. The
    // directory count stays at five.
    processresult r = track(dir, {"--frames", "1", "--out", dir.file("no-such-dir/out.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no-such-dir/out.bin"), std::string::npos) << r.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 5);
}

// The thread count changes nothing in the output, rows or beam file, over an accelerated run.
TEST(VoxdaTrackThreads, OutputIndependentOfTheThreadCount) {
    testtempdir dir;
    std::string reference;
    std::string referencebeam;
    for (const char* threads : {"1", "2", "3", "0"}) {
        std::string out = dir.file((std::string("out") + threads + ".bin").c_str());
        processresult r = track(dir, {"--fast", "--frames", "40", "--accelerate", "5:30", "--threads",
                                      threads, "--math", "exact", "--out", out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The first run, with one thread, becomes the reference. Every later thread count is
        // compared with it byte for byte, both the rows and the beam file.
        if (reference.empty()) {
            reference = r.out;
            referencebeam = readtext(out);
            // The file must hold more than 16 + 40 * 1000 = 40016 bytes, so that over a thousand
            // particles survive to be compared.
            EXPECT_GT(referencebeam.size(), 16u + 40u * 1000);
            continue;
        }
        EXPECT_EQ(r.out, reference) << threads << " threads";
        EXPECT_EQ(readtext(out), referencebeam) << threads << " threads";
    }
}

// Sets an environment variable for one scope (unset: null), restoring it afterwards.
struct scopedenv {
    std::string name;
    bool had;
    std::string saved;
    // had records whether the variable existed before the change, so the destructor can restore
    // either state.
    scopedenv(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr) {
        // The value is copied into saved because a later setenv may invalidate the pointer that
        // getenv returned.
        if (had) saved = std::getenv(n);
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scopedenv() {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // Copying is deleted so that exactly one object restores the variable.
    scopedenv(const scopedenv&) = delete;
    scopedenv& operator=(const scopedenv&) = delete;
};

// Vector mode's portable path (VOXDA_SIMD=scalar) and its widest SIMD path give the same bytes
// over a long accelerated run: every row, and the beam file written while the beam still lives
// (losses start at frame 300, the last particle goes at frame 311), and after the last frame.
TEST(VoxdaTrackVector, PortablePathWritesTheBytesOfTheSimdPath) {
    testtempdir dir;
    struct run {
        const char* frames;
        size_t atleastparticles;  // in the beam file at the end
    };
    // 305 frames stops while the beam still lives, with at least 3000 particles. 400 frames runs
    // past the loss of the last particle, so only the 16-byte header is required.
    for (const run& k : {run{"305", 3000}, run{"400", 0}}) {
        std::string rows[2], beams[2];
        for (int portable = 0; portable < 2; ++portable) {
            // The first pass leaves VOXDA_SIMD unset and the second sets it to "scalar". scopedenv
            // restores the variable at the end of each pass, before the next run.
            scopedenv simd("VOXDA_SIMD", portable ? "scalar" : nullptr);
            const std::string out = dir.file(portable ? "scalar.bin" : "simd.bin");
            processresult r = track(dir, {"--fast", "--frames", k.frames, "--accelerate", "0:399", "--math",
                                          "vector", "--out", out});
            ASSERT_EQ(r.status, 0) << r.err;
            rows[portable] = r.out;
            beams[portable] = readtext(out);
        }
        EXPECT_EQ(rows[1], rows[0]) << k.frames << " frames";
        // EXPECT_TRUE on == reports a mismatch without printing both whole binary files.
        EXPECT_TRUE(beams[1] == beams[0]) << k.frames << " frames";
        // For 305 frames the file must hold at least 16 + 40 * 3000 = 120016 bytes.
        EXPECT_GE(beams[0].size(), 16u + 40u * k.atleastparticles) << k.frames << " frames";
        std::string header;
        const std::vector<csvrow> parsed = parsecsv(rows[0], &header);
        // One CSV row per frame.
        ASSERT_EQ(parsed.size(), std::stoul(k.frames));
        EXPECT_LT(parsed.back().count, 10000u) << "the run must lose particles";
    }
}

TEST(VoxdaTrackErrors, HelpPrintsUsage) {
    testtempdir dir;
    processresult r = track(dir, {"--help"});
    // --help exits with status 0, starts standard output with the usage line, and writes nothing
    // to standard error.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(
            "usage: voxda-track [--frames N] [--fast] [--accelerate FROM:TO] [--in FILE] [--out FILE]\n", 0),
        0u);
    EXPECT_EQ(r.err, "");
}
