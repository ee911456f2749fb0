// Tests of voxda-da and voxda-optics, run as programs: losses against voxda-track, identical files
// for any number of threads and processes, checkpoints, bad particle files, pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tracking/beam.h"
#include "tests/support/sanitizer.h"
#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"
#include "tests/support/testpython.h"
#include "tools/opticsoptions.h"
#include "util/dynarray.h"
#include "util/quantities.h"

namespace {

// Runs the built voxda-da, voxda-optics and voxda-track programs in temporary directories and
// checks their files, exit statuses and error streams. Small helpers feed them: trackedloss runs
// voxda-track on one particle, lostcolumn and csvrows pick apart CSV text, and da and startda
// start voxda-da in the foreground or the background. Most tests run one scan several ways (1, 2
// or 3 threads, two MPI processes, a killed and resumed checkpoint) and compare the files against
// a reference run byte for byte, using the -o suffixes listed in outputs. Bad-input tests expect
// status 2, exactly one stderr line and none of those files.
const char* const outputs[] = {".csv", "-da.csv",  "-da-summary.csv", "-fit.csv",     ".png",
                               ".svg", "-fit.png", "-fit.svg",        "-lattice.toml"};

// Built from the VOXDA_SOURCE_DIR compile definition; the trailing slash lets lattice file names
// be appended directly.
const std::string latticesdir = std::string(VOXDA_SOURCE_DIR) + "/lattices/";

// The first frame of voxda-track --fast whose row shows the lone particle gone, or -1.
long trackedloss(const testtempdir& dir, const particle& p, long cells, const std::string& accelerate) {
    // The dynarray holds whole particle structs, so it is given sizeof(particle) before the single
    // append.
    dynarray beam;
    dynarrayinit(&beam, sizeof(particle));
    dynarrayappend(&beam, &p);
    std::string path = dir.file("one.bin");
    // EXPECT rather than ASSERT: a failed save is reported, and the voxda-track run below still
    // goes ahead.
    EXPECT_TRUE(dynarraysave(&beam, path.c_str()));
    dynarrayrelease(beam);
    // Asking for cells + 1 frames gives rows numbered 0 through cells, the same range lost_at_cell
    // takes in the scan table.
    std::vector<std::string> args = {"--fast", "--in", path, "--frames", std::to_string(cells + 1)};
    // The acceleration option is passed on unchanged, so voxda-track and voxda-da see the same
    // option text.
    if (!accelerate.empty()) args.insert(args.end(), {"--accelerate", accelerate});
    processresult r = runbuilt("voxda-track", args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    // Drops the header, so the first row read below is frame 0.
    std::getline(in, line);
    // The row's last field is compared with "0". For example, "…,1" in frames 0 to 8 and "…,0" in
    // frame 9 returns 9. A row without a comma gives rfind npos, npos + 1 wraps to 0, and the
    // whole line is compared.
    for (long frame = 0; std::getline(in, line); ++frame)
        if (line.substr(line.rfind(',') + 1) == "0") return frame;
    return -1;
}

// A column of a voxda-da table by its number (from 0) as whole numbers: 8 is lost_at_cell.
std::vector<long> lostcolumn(const std::string& csv, int column = 8) {
    std::istringstream in(csv);
    std::string line;
    // The header row is skipped; every later line adds exactly one value.
    std::getline(in, line);
    std::vector<long> lost;
    while (std::getline(in, line)) {
        size_t at = 0;
        for (int c = 0; c < column; ++c) at = line.find(',', at) + 1;
        lost.push_back(std::stol(line.substr(at, line.find(',', at) - at)));
    }
    return lost;
}

// Runs voxda-da with dir.path as its working directory and waits for it, returning its status,
// stdout and stderr.
processresult da(const testtempdir& dir, std::vector<std::string> args) {
    return runbuilt("voxda-da", args, dir.path);
}

TEST(VoxdaDa, LostAtCellIsTheFrameWhereVoxdaTrackLosesTheParticle) {
    testtempdir dir;
    // Inside throughout; outside at the start; not a number; lost after a few cells; lost in the
    // first cell; lost later under acceleration.
    const std::vector<particle> particles = {{0.01, 0, 0.012, 0.0005, 800}, {0.6, 0, 0, 0, 800},
                                             {std::nan(""), 0, 0, 0, 800},  {0.1, 0, 0, 0, 800},
                                             {0, 0, 0.15, 0, 800},          {0.07, 0.001, -0.03, 0, 760}};
    // The header names the five particle fields. "%.17g" round-trips each double exactly, so both
    // programs start from identical coordinates; std::nan prints as "nan".
    std::string csv = "x,xp,y,yp,energy\n";
    for (const particle& p : particles) {
        char row[200];
        std::snprintf(row, sizeof row, "%.17g,%.17g,%.17g,%.17g,%.17g\n", p.x, p.xp, p.y, p.yp, p.energy);
        csv += row;
    }
    writebytes(dir.path / "in.csv", std::vector<uint8_t>(csv.begin(), csv.end()));
    const long cells = 20;
    // Two passes, without and with acceleration. Each pass overwrites the same "scan" prefix
    // before it is read back.
    for (std::string accelerate : {"", "3:12"}) {
        std::vector<std::string> args = {"--particles", dir.file("in.csv"), "--cells", std::to_string(cells),
                                         "-o",          dir.file("scan"),   "--quiet"};
        if (!accelerate.empty()) args.insert(args.end(), {"--accelerate", accelerate});
        processresult r = da(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Rows are assumed to be in the particle file's order, so index i of lost lines up with
        // particles[i].
        std::vector<long> lost = lostcolumn(readtext(dir.path / "scan.csv"));
        ASSERT_EQ(lost.size(), particles.size());
        for (size_t i = 0; i < particles.size(); ++i)
            EXPECT_EQ(lost[i], trackedloss(dir, particles[i], cells, accelerate))
                << "particle " << i << " " << accelerate;
        // Without acceleration the values are pinned: -1 for the survivor, 0 for the particle
        // starting outside and for NaN, 9 and 2 for the later losses. The last particle is only
        // checked against voxda-track above.
        if (accelerate.empty()) {
            EXPECT_EQ(lost, (std::vector<long>{-1, 0, 0, 9, 2, lost[5]}));
        }
    }
}

TEST(VoxdaDa, FilesAreTheSameForAnyNumberOfThreads) {
    testtempdir dir;
    // 12 amplitudes from 2 mm to 110 mm times 5 angles make 60 grid rows. --refine 2 mm then adds
    // bisection rows, which are checked below.
    std::vector<std::string> scan = {"--amplitude", "2mm:110mm:12", "--angles", "-90:90:5", "--cells",
                                     "60",          "--refine",     "2mm",      "--quiet"};
    // The thread count string doubles as the output prefix, so the runs write 1.*, 2.* and 3.*.
    for (const char* threads : {"1", "2", "3"}) {
        std::vector<std::string> args = scan;
        args.insert(args.end(), {"--threads", threads, "-o", dir.file(threads)});
        // The demo's lattice file gives the bytes of the compiled-in cell.
        if (threads[0] == '2') args.insert(args.end(), {"--lattice", latticesdir + "fodo.toml"});
        processresult r = da(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // With --quiet a successful run writes nothing to stderr.
        EXPECT_EQ(r.err, "");
    }
    // Each file is first required to be non-empty, so two missing or empty reads cannot pass as
    // equal.
    for (const char* suffix : outputs) {
        std::vector<uint8_t> one = readbytes(dir.file("1") + suffix);
        EXPECT_FALSE(one.empty()) << suffix;
        EXPECT_EQ(readbytes(dir.file("2") + suffix), one) << suffix;
        EXPECT_EQ(readbytes(dir.file("3") + suffix), one) << suffix;
    }
    // Bisection rows follow the 60 grid rows; the bounds narrowed below 2 mm at 60 cells.
    std::string summary = readtext(dir.file("1") + "-da.csv");
    std::istringstream in(summary);
    std::string line;
    int rows60 = 0;
    while (std::getline(in, line)) {
        // Keeps only per-angle rows at 60 cells. Rows that are not at 60 cells, and aggregate rows
        // mentioning min or mean, are skipped.
        if (line.rfind("60,", 0) != 0 || line.find("min") != std::string::npos ||
            line.find("mean") != std::string::npos)
            continue;
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        ASSERT_GE(f.size(), 4u) << line;
        // An angle with no upper bound leaves f[3] empty and has no bracket to measure.
        if (f[3].empty()) continue;
        // The bracket must be narrower than the 2 mm refine width; for example, 0.0412 - 0.0401 =
        // 0.0011 passes.
        EXPECT_LT(std::stod(f[3]) - std::stod(f[2]), 0.002) << line;
        ++rows60;
    }
    // At least 3 of the 5 angles must end with a narrowed bracket.
    EXPECT_GE(rows60, 3) << summary;
    // More than the 60 grid rows in the scan table shows that the refinement tracked extra
    // particles.
    EXPECT_GT(lostcolumn(readtext(dir.file("1") + ".csv")).size(), 60u);
}

TEST(VoxdaDa, FilesAreTheSameForOneAndTwoMpiProcesses) {
    // VOXDA_MPIRUN is a compile definition. It is empty when no mpirun was found, and the test is
    // then skipped.
    const std::string mpirun = VOXDA_MPIRUN;
    if (mpirun.empty()) GTEST_SKIP() << "mpirun is not installed (./voxda.sh test installs openmpi-bin)";
    if (!VOXDA_DA_HAS_MPI) GTEST_SKIP() << "voxda-da was built without MPI (libopenmpi-dev missing)";
    testtempdir dir;
    // A single leading space lets this string be appended straight after the program path in both
    // commands.
    std::string common = " --amplitude 2mm:110mm:15 --angles -90:90:4 --cells 40 --refine 3mm --threads 1";
    std::string program = shellquoted(builtprogram("voxda-da"));
    // The single-process run is quiet with stderr discarded, and serves only as the reference
    // files.
    int one = runcommand(program + common + " --quiet -o " + shellquoted(dir.file("one")) + " 2>/dev/null");
    ASSERT_EQ(one, 0);
    // The two-rank run is not quiet, so its stderr log can be checked. --oversubscribe lets two
    // ranks start even on a machine with one free slot.
    int two = runcommand(shellquoted(mpirun) + " --oversubscribe --allow-run-as-root -np 2 " + program +
                         common + " -o " + shellquoted(dir.file("two")) + " >/dev/null 2>" +
                         shellquoted(dir.file("two.err")));
    ASSERT_EQ(two, 0);
    // The first process speaks for both: one closing line in the log.
    const std::string said = withoutsymbolizernotes(readtext(dir.file("two.err")));
    // The log must start with the closing line.
    EXPECT_EQ(said.rfind("voxda-da: wrote ", 0), 0u) << said;
    // The only newline is the last character, so the log is exactly one line.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    for (const char* suffix : outputs) {
        std::vector<uint8_t> a = readbytes(dir.file("one") + suffix);
        EXPECT_FALSE(a.empty()) << suffix;
        EXPECT_EQ(readbytes(dir.file("two") + suffix), a) << suffix;
    }
}

// Another lattice (the test ring, with the leapfrog) gives the same files for any number of
// threads and of processes, and the files say which lattice made them.
TEST(VoxdaDa, ALatticeFileGivesTheSameFilesForAnyThreadsAndProcesses) {
    testtempdir dir;
    // A lattice from the source tree is used, so the copied -lattice.toml can be compared with it
    // verbatim.
    const std::string ring = latticesdir + "vffag-ring.toml";
    std::vector<std::string> scan = {"--lattice", ring,       "--amplitude", "5mm:200mm:9",
                                     "--angles",  "-90:90:3", "--cells",     sanitized ? "8" : "30",
                                     "--quiet"};
    for (const char* threads : {"1", "2", "3"}) {
        std::vector<std::string> args = scan;
        args.insert(args.end(), {"--threads", threads, "-o", dir.file(threads)});
        processresult r = da(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The lattice file is written out unchanged, byte for byte.
    EXPECT_EQ(readtext(dir.file("1") + "-lattice.toml"), readtext(ring));
    std::vector<long> lost = lostcolumn(readtext(dir.file("1") + ".csv"));
    // Some particles survive and some are lost, so the grid spans the aperture's edge rather than
    // lying wholly inside or outside it.
    EXPECT_NE(std::count(lost.begin(), lost.end(), -1L), 0);
    EXPECT_NE(std::count(lost.begin(), lost.end(), -1L), static_cast<long>(lost.size()));
    // The grid is about the ring's closed orbit at its reference energy, 6 MeV.
    EXPECT_NE(readtext(dir.file("1") + ".csv").find(",6,"), std::string::npos);
    const std::string mpirun = VOXDA_MPIRUN;
    // MPI is optional here: without it the test still runs and only leaves out the mpi comparison.
    const bool mpi = !mpirun.empty() && VOXDA_DA_HAS_MPI;
    if (mpi) {
        std::string command = shellquoted(mpirun) + " --oversubscribe --allow-run-as-root -np 2 " +
                              shellquoted(builtprogram("voxda-da"));
        // Each scan argument is quoted on its own, so values such as "-90:90:3" reach voxda-da
        // unchanged through the shell.
        for (const std::string& a : scan) command += " " + shellquoted(a);
        ASSERT_EQ(
            runcommand(command + " --threads 1 -o " + shellquoted(dir.file("mpi")) + " >/dev/null 2>&1"), 0);
    }
    for (const char* suffix : outputs) {
        std::vector<uint8_t> one = readbytes(dir.file("1") + suffix);
        EXPECT_FALSE(one.empty()) << suffix;
        EXPECT_EQ(readbytes(dir.file("2") + suffix), one) << suffix;
        EXPECT_EQ(readbytes(dir.file("3") + suffix), one) << suffix;
        if (mpi) {
            EXPECT_EQ(readbytes(dir.file("mpi") + suffix), one) << suffix;
        }
    }
}

// Each tool refuses a bad lattice file with status 2 and one line naming file, key and fault.
TEST(LatticeTools, ABadLatticeFileGivesStatusTwoAndOneLine) {
    testtempdir dir;
    // The valid demo lattice is edited rather than written from scratch, so only the one length is
    // wrong.
    std::string text = readtext(latticesdir + "fodo.toml");
    // 17 is the length of `length = "0.45 m"`. If that text is missing, find returns npos and
    // replace throws std::out_of_range.
    text.replace(text.find("length = \"0.45 m\""), 17, "length = \"-1 m\"");
    writebytes(dir.path / "bad.toml", std::vector<uint8_t>(text.begin(), text.end()));
    const std::string bad = dir.file("bad.toml");
    // Each tool gets its own minimal options. voxda-da also gets -o, so the test can later show
    // that no file was created.
    const std::pair<const char*, std::vector<std::string>> runs[] = {
        {"voxda-da", {"--lattice", bad, "--cells", "1", "-o", dir.file("out")}},
        {"voxda-optics", {"--lattice", bad}},
        {"voxda-track", {"--lattice", bad, "--frames", "1"}},
    };
    for (const auto& [program, args] : runs) {
        processresult r = runbuilt(program, args, dir.path);
        EXPECT_EQ(r.status, 2) << program;
        // The message must name the file, followed by a colon.
        EXPECT_NE(r.err.find("bad.toml:"), std::string::npos) << r.err;
        // The expected key shows that the edited length belongs to element D.
        EXPECT_NE(r.err.find(": elements.D.length: must be a finite length above 0"), std::string::npos)
            << r.err;
        // Exactly one newline, at the end: one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "") << program;
    }
    // voxda-da refuses before writing any of its outputs.
    for (const char* suffix : outputs) EXPECT_FALSE(std::filesystem::exists(dir.file("out") + suffix));
}

// A ring with magnet errors: the tools take a table from --errors, print it with --print-errors,
// and voxda-da writes it beside its results with the cell of the turn where each particle left;
// a bad table gives status 2 and one line, and nothing is written.
TEST(LatticeTools, MagnetErrorsFromATableAndTheirFaults) {
    testtempdir dir;
    std::string text = readtext(latticesdir + "vffag-ring.toml");
    // The modulo 16 in the lost_in_cell check below depends on this turn length.
    ASSERT_NE(text.find("cells_per_turn = 16"), std::string::npos);
    // The numbers are binary fractions (2^-7, 2^-9, 2^-10) that print back digit for digit, so the
    // written table can be matched as text.
    const std::string table =
        "cell,element,field_error,dx_m,dy_m,roll_rad\n"
        "0,0,0.0078125,0.001953125,0,0\n"
        "5,2,0,0,-0.0009765625,0.001953125\n";
    writetext(dir.file("errors.csv"), table);
    std::vector<std::string> scan = {"--lattice",     latticesdir + "vffag-ring.toml",
                                     "--errors",      dir.file("errors.csv"),
                                     "--amplitude",   "100mm:300mm:5",
                                     "--angles",      "0:90:2",
                                     "--cells",       "40",
                                     "--threads",     "2",
                                     "--quiet",       "-o",
                                     dir.file("ring")};
    processresult r = da(dir, scan);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string written = readtext(dir.file("ring") + "-errors.csv");
    EXPECT_EQ(written.substr(0, written.find('\n') + 1), "cell,element,field_error,dx_m,dy_m,roll_rad\n");
    EXPECT_NE(written.find("\n0,0,0.0078125,0.001953125,0,0\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\n5,2,0,0,-0.0009765625,0.001953125\n"), std::string::npos) << written;
    // Magnets absent from the input still get a zero row; cell 15, element 2 is such a row.
    EXPECT_NE(written.find("\n15,2,0,0,0,0\n"), std::string::npos) << written;  // every magnet of the turn
    const std::string csv = readtext(dir.file("ring") + ".csv");
    // The header must end with these two columns, which makes them columns 8 and 9 for lostcolumn.
    ASSERT_NE(csv.find(",lost_at_cell,lost_in_cell\n"), std::string::npos) << csv.substr(0, 200);
    const std::vector<long> lost = lostcolumn(csv), cell = lostcolumn(csv, 9);
    ASSERT_EQ(lost.size(), cell.size());
    bool somelost = false;
    for (size_t i = 0; i < lost.size(); ++i) {
        // A particle lost at cell 17 was in cell (17 - 1) % 16 = 0, and one lost at 16 was in cell
        // 15. Survivors (-1) and particles lost at cell 0 have no cell, which is -1.
        EXPECT_EQ(cell[i], lost[i] > 0 ? (lost[i] - 1) % 16 : -1) << i;
        somelost = somelost || lost[i] > 0;
    }
    // At least one particle must be lost, otherwise the loop above would check only -1 values.
    EXPECT_TRUE(somelost);
    // --print-errors with no scan options must print exactly the table voxda-da wrote beside its
    // results, for all three tools.
    for (const char* program : {"voxda-da", "voxda-optics", "voxda-track"}) {
        processresult p = runbuilt(program,
                                   {"--lattice", latticesdir + "vffag-ring.toml", "--errors",
                                    dir.file("errors.csv"), "--print-errors"},
                                   dir.path);
        EXPECT_EQ(p.status, 0) << program << ": " << p.err;
        EXPECT_EQ(p.out, written) << program;
    }
    struct badcase {
        const char* table;
        const char* fault;
    };
    const badcase cases[] = {
        {"cell,element,field_error,dx_m,dy_m,roll_rad\n16,0,0,0,0,0\n",
         "line 2: cell '16' is not a cell of the turn"},
        {"cell,element,field_error,dx_m,dy_m,roll_rad\n0,4,0,0,0,0\n", "element '4' is not a position"},
        {"cell,element,field_error,dx_m,dy_m\n0,0,0,0,0\n", "missing column 'roll_rad'"},
        {"cell,element,field_error,dx_m,dy_m,roll_rad\n0,0,nan,0,0,0\n",
         "field_error is not a finite number"},
    };
    for (const badcase& c : cases) {
        writetext(dir.file("faulty.csv"), c.table);
        for (const char* program : {"voxda-da", "voxda-optics", "voxda-track"}) {
            std::vector<std::string> args = {"--lattice", latticesdir + "vffag-ring.toml", "--errors",
                                             dir.file("faulty.csv")};
            // voxda-track is given no -o. The other two tools get one, so the test can show they
            // write nothing.
            if (std::string(program) != "voxda-track") args.insert(args.end(), {"-o", dir.file("bad")});
            processresult p = runbuilt(program, args, dir.path);
            EXPECT_EQ(p.status, 2) << program << " " << c.table;
            // The line starts "<program>: <path>: ", so the path sits at the program name's length
            // plus 2. For voxda-da (8 characters) that is position 10.
            EXPECT_EQ(p.err.find(dir.file("faulty.csv") + ": "), std::string(program).size() + 2) << p.err;
            EXPECT_NE(p.err.find(c.fault), std::string::npos) << p.err;
            EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
        }
    }
    // voxda-da wrote neither its table nor its errors copy for any faulty table.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad") + ".csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad") + "-errors.csv"));
}

// Starts voxda-da in the background with its output thrown away; returns its process id.
pid_t startda(const std::vector<std::string>& args) { return startbuilt("voxda-da", args); }

TEST(VoxdaDa, ACheckpointResumedAfterAKillGivesTheSameFiles) {
    testtempdir dir;
    const std::string cells = "3000";  // long enough for a kill after the first checkpoint
    // 60 amplitudes times 7 angles make 420 rows, the bound used below to show that the kill came
    // before the end.
    std::vector<std::string> scan = {"--amplitude", "1mm:60mm:60", "--angles", "-90:90:7", "--cells",
                                     cells,         "--threads",   "1",        "--quiet"};
    std::vector<std::string> whole = scan;
    whole.insert(whole.end(), {"-o", dir.file("whole")});
    // An uninterrupted run gives the reference files the resumed run must reproduce.
    ASSERT_EQ(da(dir, whole).status, 0);

    const std::string checkpoint = dir.file("scan.checkpoint");
    std::vector<std::string> resumable = scan;
    resumable.insert(resumable.end(),
                     {"-o", dir.file("resumed"), "--checkpoint", checkpoint, "--checkpoint-every", "0.02"});
    // Killed outright once the first checkpoint is on disk: only what was saved survives.
    pid_t pid = startda(resumable);
    ASSERT_GT(pid, 0);
    // Polls every 2 ms for up to 60 seconds until the first checkpoint file appears.
    auto start = std::chrono::steady_clock::now();
    while (!std::filesystem::exists(checkpoint) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // SIGKILL cannot be caught, so the run gets no chance to save more or finish its files.
    kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child, so the next run starts with this one gone.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(checkpoint));
    std::string saved = readtext(checkpoint);
    // The checkpoint starts with two lines of its own ahead of a CSV header. Skipping those two
    // lines lets lostcolumn drop the CSV header and count the saved rows.
    size_t savedrows = lostcolumn(saved.substr(saved.find('\n', saved.find('\n') + 1) + 1)).size();
    // Fewer than all 420 rows saved shows the run was cut short.
    EXPECT_LT(savedrows, 420u) << "the run finished before the kill: make the scan longer";
    EXPECT_FALSE(std::filesystem::exists(dir.file("resumed.csv")));

    // Stopped politely by SIGTERM on the way: status 143, the checkpoint grows.
    pid = startda(resumable);
    // Waits a little before SIGTERM; sanitized builds run slower, so they get a longer wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(sanitized ? 600 : 150));
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    // A run that ends its scan before the signal completes its files and removes the checkpoint.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 143 && std::filesystem::exists(checkpoint)) {
        std::string later = readtext(checkpoint);
        // The second run resumed from the first checkpoint, so it holds at least the rows saved
        // before the kill.
        EXPECT_GE(lostcolumn(later.substr(later.find('\n', later.find('\n') + 1) + 1)).size(), savedrows);
    }

    // A third run finishes the scan from the checkpoint. Its files must equal the uninterrupted
    // run's, with no trace of the two interruptions.
    processresult r = da(dir, resumable);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix : outputs)
        EXPECT_EQ(readbytes(dir.file("resumed") + suffix), readbytes(dir.file("whole") + suffix)) << suffix;
    EXPECT_FALSE(std::filesystem::exists(checkpoint));  // done: the checkpoint has served
}

// The test ring with magnet errors from the generator, for the scans over seeds.
std::string ringwitherrors(const testtempdir& dir, int seed) {
    // One file per seed, such as ring1.toml, so several seeds can coexist in one directory.
    const std::string path = dir.file(("ring" + std::to_string(seed) + ".toml").c_str());
    // Appends an [errors] section to the ring's text, giving the error generator a seed and the
    // rms field, offset and roll values.
    writetext(path, readtext(latticesdir + "vffag-ring.toml") + "\n[errors]\nseed = " + std::to_string(seed) +
                        "\nfield_rms = 2e-3\noffset_rms = \"0.5 mm\"\nroll_rms = \"2 mrad\"\n");
    return path;
}

// Rows of a CSV text, the header left out.
std::vector<std::string> csvrows(const std::string& text) {
    // An empty text gives an empty vector; a text with only a header gives one too.
    std::istringstream in(text);
    std::vector<std::string> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) rows.push_back(line);
    return rows;
}

// --seeds: each seed's files are those of a scan of the lattice with that seed, the table over
// seeds holds each seed's minimum and mean over angles, and the summary their minimum, mean and
// maximum; the same for any number of threads and processes.
TEST(VoxdaDa, SeedsScanEachSeedsRingAndSumUpOverSeeds) {
    testtempdir dir;
    const std::string ring = ringwitherrors(dir, 1);
    // Centring on the axis (--about axis) keeps the grid the same for every seed.
    const std::vector<std::string> grid = {"--amplitude", "40mm:320mm:8", "--angles", "-90:90:3",
                                           "--about",     "axis",         "--cells",  sanitized ? "12" : "60",
                                           "--quiet"};
    // The grid goes first and -o last, so each call adds only the lattice, seed and thread
    // options. EXPECT rather than ASSERT lets the comparisons still report.
    auto run = [&](std::vector<std::string> args, const char* out) {
        args.insert(args.begin(), grid.begin(), grid.end());
        args.insert(args.end(), {"-o", dir.file(out)});
        processresult r = da(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    // "3:5" scans seeds 3, 4 and 5, writing s-seed3.*, s-seed4.*, s-seed5.* and the s-seeds
    // tables.
    run({"--lattice", ring, "--seeds", "3:5", "--threads", "2"}, "s");
    // The lattice file generated with seed 4 must give exactly the files of the --seeds run's seed
    // 4, so --seeds stands in for the file's own seed.
    run({"--lattice", ringwitherrors(dir, 4), "--threads", "1"}, "one");
    for (const char* suffix : {".csv", "-da.csv", "-da-summary.csv", "-errors.csv"})
        EXPECT_EQ(readtext(dir.file("s-seed4") + suffix), readtext(dir.file("one") + suffix)) << suffix;
    // The seeds differ, and each seed's table is the generator's.
    EXPECT_NE(readtext(dir.file("s-seed3-errors.csv")), readtext(dir.file("s-seed4-errors.csv")));
    // Printing over seeds puts a seed column in front of each table's rows, one block per seed in
    // order.
    processresult printed = da(dir, {"--lattice", ring, "--seeds", "3:5", "--print-errors"});
    EXPECT_EQ(printed.status, 0);
    const std::vector<std::string> printedrows = csvrows(printed.out);
    EXPECT_EQ(printed.out.substr(0, printed.out.find('\n')),
              "seed,cell,element,field_error,dx_m,dy_m,roll_rad");
    const std::vector<std::string> seed5 = csvrows(readtext(dir.file("s-seed5-errors.csv")));
    // Three seeds with equally long tables make three times one seed's rows.
    ASSERT_EQ(printedrows.size(), 3 * seed5.size());
    // Seed 5 is the third block, starting at 2 × rows; each of its rows is the written seed-5
    // table row with "5," in front.
    for (size_t i = 0; i < seed5.size(); ++i) EXPECT_EQ(printedrows[2 * seed5.size() + i], "5," + seed5[i]);

    // seeds.csv: each seed's minimum and mean over angles; the summary over seeds, computed here
    // again.
    std::map<long, std::vector<double>> lowest, mean;
    const std::vector<std::string> seeds = csvrows(readtext(dir.file("s-seeds.csv")));
    for (long seed = 3; seed <= 5; ++seed)
        for (const std::string& row :
             csvrows(readtext(dir.file(("s-seed" + std::to_string(seed) + "-da-summary.csv").c_str())))) {
            std::vector<std::string> f;
            std::istringstream in(row);
            for (std::string field; std::getline(in, field, ',');) f.push_back(field);
            // Each per-seed summary row has 9 fields: f[0] is the cell count, f[1] and f[2] the
            // minimum bounds, f[5] and f[6] the mean bounds.
            ASSERT_EQ(f.size(), 9u) << row;
            const long cells = std::stol(f[0]);
            lowest[cells].push_back(std::stod(f[1]));
            mean[cells].push_back(std::stod(f[5]));
            // seed,cells,min_lower_m,min_upper_m,mean_lower_m,mean_upper_m
            const std::string expected =
                std::to_string(seed) + "," + f[0] + "," + f[1] + "," + f[2] + "," + f[5] + "," + f[6];
            bool found = false;
            // The seeds table must hold this exact text, so the values are copied rather than
            // recomputed.
            for (const std::string& s : seeds) found = found || s == expected;
            EXPECT_TRUE(found) << seed << " " << row;
        }
    const std::vector<std::string> summary = csvrows(readtext(dir.file("s-seeds-summary.csv")));
    // One summary row per cell count. k walks them in ascending order, as the std::map is
    // iterated.
    ASSERT_EQ(summary.size(), lowest.size());
    size_t k = 0;
    for (const auto& [cells, values] : lowest) {
        std::vector<double> got;
        std::istringstream in(summary[k++]);
        for (std::string f; std::getline(in, f, ',');) got.push_back(std::stod(f));
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(got[0], cells);
        // got[1] is the number of seeds, 3. got[2..4] are the minimum, mean and maximum of the
        // seeds' minimum lower bounds, and got[5..7] the same for their mean lower bounds.
        EXPECT_EQ(got[1], 3);
        const std::vector<double>& m = mean[cells];
        EXPECT_EQ(got[2], *std::min_element(values.begin(), values.end()));
        // Means are compared within a few ulps, since the summation order may differ; minima and
        // maxima must match exactly.
        EXPECT_DOUBLE_EQ(got[3], (values[0] + values[1] + values[2]) / 3);
        EXPECT_EQ(got[4], *std::max_element(values.begin(), values.end()));
        EXPECT_EQ(got[5], *std::min_element(m.begin(), m.end()));
        EXPECT_DOUBLE_EQ(got[6], (m[0] + m[1] + m[2]) / 3);
        EXPECT_EQ(got[7], *std::max_element(m.begin(), m.end()));
    }
    // Only a size check: the picture must be a real image of more than 1000 bytes.
    EXPECT_EQ(readbytes(dir.file("s-seeds.png")).size() > 1000, true);

    // Threads and processes change nothing.
    run({"--lattice", ring, "--seeds", "3:5", "--threads", "3"}, "t");
    const std::string mpirun = VOXDA_MPIRUN;
    const bool mpi = !mpirun.empty() && VOXDA_DA_HAS_MPI;
    if (mpi) {
        std::string command = shellquoted(mpirun) + " --oversubscribe --allow-run-as-root -np 2 " +
                              shellquoted(builtprogram("voxda-da"));
        for (const std::string& a : grid) command += " " + shellquoted(a);
        ASSERT_EQ(runcommand(command + " --lattice " + shellquoted(ring) + " --seeds 3:5 --threads 1 -o " +
                             shellquoted(dir.file("m")) + " >/dev/null 2>&1"),
                  0);
    }
    // A sample of tables, a picture and per-seed files stands for the whole set.
    for (const char* suffix :
         {"-seeds.csv", "-seeds-summary.csv", "-seeds.svg", "-seed3.csv", "-seed5-da.csv"}) {
        EXPECT_EQ(readbytes(dir.file("t") + suffix), readbytes(dir.file("s") + suffix)) << suffix;
        if (mpi) {
            EXPECT_EQ(readbytes(dir.file("m") + suffix), readbytes(dir.file("s") + suffix)) << suffix;
        }
    }
    // A ring without a generator has no seeds.
    processresult bad = da(dir, {"--lattice", latticesdir + "vffag-ring.toml", "--seeds", "1:2"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--seeds needs a lattice whose errors come from the generator"), std::string::npos)
        << bad.err;
}

TEST(VoxdaDa, ACheckpointOverSeedsResumesInTheSeedItStoppedIn) {
    testtempdir dir;
    const std::string ring = ringwitherrors(dir, 1);
    // 40 amplitudes times 5 angles per seed for seeds 1 to 3. Fewer cells under sanitizers keep
    // the run short.
    std::vector<std::string> scan = {
        "--lattice",    ring,       "--seeds",  "1:3",     "--amplitude",
        "5mm:200mm:40", "--angles", "-90:90:5", "--cells", sanitized ? "100" : "1500",
        "--threads",    "1",        "--quiet"};
    std::vector<std::string> whole = scan;
    whole.insert(whole.end(), {"-o", dir.file("whole")});
    ASSERT_EQ(da(dir, whole).status, 0);
    // Each seed's checkpoint is this path with "-seedN" appended.
    const std::string checkpoint = dir.file("seeds.checkpoint");
    std::vector<std::string> resumable = scan;
    resumable.insert(resumable.end(),
                     {"-o", dir.file("resumed"), "--checkpoint", checkpoint, "--checkpoint-every", "0.02"});
    // Killed once the second seed's scan has a checkpoint.
    pid_t pid = startda(resumable);
    ASSERT_GT(pid, 0);
    auto start = std::chrono::steady_clock::now();
    // The kill comes only once seed 2 has begun checkpointing, so one seed is done and one is
    // partway through.
    while (!std::filesystem::exists(checkpoint + "-seed2") &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(checkpoint + "-seed2"));
    // A completed seed's checkpoint stays until the whole run completes.
    EXPECT_TRUE(std::filesystem::exists(checkpoint + "-seed1"));  // the seed done, whole
    EXPECT_FALSE(std::filesystem::exists(dir.file("resumed-seeds.csv")));
    // The resumed run must continue seed 2, run seed 3, and produce the uninterrupted run's files.
    processresult r = da(dir, resumable);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix :
         {"-seeds.csv", "-seeds-summary.csv", "-seed1.csv", "-seed2.csv", "-seed3-da.csv"})
        EXPECT_EQ(readbytes(dir.file("resumed") + suffix), readbytes(dir.file("whole") + suffix)) << suffix;
    // After success, none of the per-seed checkpoints remain.
    for (const char* seed : {"-seed1", "-seed2", "-seed3"})
        EXPECT_FALSE(std::filesystem::exists(checkpoint + seed));
}

TEST(VoxdaDa, ACheckpointOfOtherParametersIsRefused) {
    testtempdir dir;
    const std::string checkpoint = dir.file("scan.checkpoint");
    // The checkpoint records cells=5 while the run asks for 3 cells, so the parameters differ.
    std::string text =
        "voxda-da checkpoint\nparameters cells=5 math=exact\n"
        "index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell\n";
    writebytes(checkpoint, std::vector<uint8_t>(text.begin(), text.end()));
    processresult r = da(dir, {"--amplitude", "1mm:2mm:2", "--angles", "0:0:1", "--cells", "3",
                               "--checkpoint", checkpoint, "-o", dir.file("x")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("other parameters"), std::string::npos) << r.err;
    // A refused checkpoint is left exactly as it was.
    EXPECT_EQ(readtext(checkpoint), text);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.csv")));
}

TEST(VoxdaDa, BadInputGivesStatusTwoOneLineAndNoFiles) {
    testtempdir dir;
    struct badcase {
        const char* file;  // particle file contents, or null for an option case
        std::vector<std::string> args;
        const char* message;
    };
    // The scan-size case is 100000000 amplitudes times 1000 angles, which is 100000000000
    // particles, the count named in the message.
    const badcase cases[] = {
        {"x,xprime,y,yp\n0,0,0,0\n", {}, "unknown column 'xprime'"},
        {"x,y,yp\n0,0,0\n", {}, "missing column 'xp'"},
        {"x,xp,y,yp\n0.01,0,0,0\n0.02,zero,0,0\n", {}, "line 3: xp is not a number: 'zero'"},
        {"x,xp,y,yp\n", {}, "no particles"},
        {nullptr, {"--particles", "/nonexistent/particles.csv"}, "cannot read"},
        {nullptr, {"--amplitude", "1mm:5MeV:3"}, "--amplitude needs MIN:MAX:COUNT"},
        {nullptr, {"--amplitude", "5mm:1mm:3"}, "--amplitude needs MIN:MAX:COUNT"},
        {nullptr, {"--angles", "0:90"}, "--angles needs FROM:TO:COUNT"},
        {nullptr,
         {"--amplitude", "1mm:150mm:100000000", "--angles", "-90:90:1000"},
         "a scan of 100000000000 particles needs about"},
        {nullptr, {"--energy", "800mm"}, "--energy needs a kinetic energy"},
        {nullptr, {"--energy", "5MeV"}, "no closed orbit inside the aperture"},
        {nullptr, {"--cells", "-3"}, "--cells needs a whole number"},
        {nullptr, {"--math", "fast"}, "--math needs exact or vector"},
        {nullptr, {"--accelerate", "5:2"}, "--accelerate needs a cell range"},
        {nullptr, {"--refine", "0mm"}, "--refine needs a length above 0"},
        {nullptr, {"--about", "centre"}, "--about needs orbit or axis"},
        {nullptr, {"--quiet=yes"}, "unknown option '--quiet=yes'"},
        {nullptr, {"--frobnicate"}, "unknown option '--frobnicate'"},
        {nullptr, {"--cells"}, "--cells needs a value"},
        {nullptr, {"--cells", "5", "--cells", "-3"}, "--cells needs a whole number"},  // the last counts
    };
    for (const badcase& c : cases) {
        std::vector<std::string> args = c.args;
        // File cases replace args entirely with --particles and the written file; option cases use
        // their own arguments.
        if (c.file) {
            std::string text = c.file;
            writebytes(dir.path / "bad.csv", std::vector<uint8_t>(text.begin(), text.end()));
            args = {"--particles", dir.file("bad.csv")};
        }
        // -o goes in front, so the option under test stays last. In the final case the later
        // --cells -3 overrides the earlier 5.
        args.insert(args.begin(), {"-o", dir.file("out")});
        processresult r = da(dir, args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
        // No suffix file may exist after any refused case.
        for (const char* suffix : outputs)
            EXPECT_FALSE(std::filesystem::exists(dir.file("out") + suffix)) << c.message;
    }
    // --help is the one option that exits 0, with the usage text on stdout.
    processresult help = da(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: voxda-da", 0), 0u) << help.out;
}

TEST(VoxdaDa, PicturesOpenWithTheirSize) {
    testtempdir dir;
    processresult r = da(dir, {"--amplitude", "5mm:120mm:8", "--angles", "-90:90:4", "--cells", "150", "-o",
                               dir.file("map"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Energies 500 to 1100 in 4 steps give voxda-optics enough points to draw curves.
    processresult o =
        runbuilt("voxda-optics", {"--energy", "500:1100:4", "-o", dir.file("optics")}, dir.path);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"map", "map-fit", "optics"}) {
        std::string svg = readtext(dir.file(name) + std::string(".svg"));
        // The SVG declares its page size in points, 900 by 700.
        EXPECT_NE(svg.find("width=\"900pt\" height=\"700pt\""), std::string::npos) << name;
        // Without Python and PIL only the SVG checks run; the whole test is marked skipped at the
        // end.
        if (pilpython().empty()) continue;
        int w = 0, h = 0;
        std::string mode;
        std::vector<unsigned> rgb;
        ASSERT_TRUE(pilreadrgb(dir.file(name) + std::string(".png"), w, h, mode, rgb)) << name;
        EXPECT_EQ(w, 900);
        EXPECT_EQ(h, 700);
        // White paper with black axes and coloured points or curves on it.
        size_t white = 0, coloured = 0;
        for (unsigned c : rgb) {
            // Pixels are packed as 0xRRGGBB. For example, 0xFF8000 gives red 255, green 128 and
            // blue 0, a spread of 255.
            unsigned red = c >> 16, green = c >> 8 & 255, blue = c & 255;
            white += c == 0xFFFFFF;
            // A spread above 100 counts as coloured; white, black and greys have a spread of 0.
            coloured += std::max({red, green, blue}) - std::min({red, green, blue}) > 100;
        }
        // More than half of the pixels are pure white paper.
        EXPECT_GT(white, rgb.size() / 2) << name;
        EXPECT_GT(coloured, 200u) << name;
    }
    if (pilpython().empty())
        GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed; the PNG read-back is skipped";
}

std::vector<double> opticsenergies(const char* text) {
    // Parses the options in-process rather than running the program, so the exact doubles can be
    // compared.
    std::vector<std::string> words = {"voxda-optics", "--energy", text};
    std::vector<char*> argv;
    // std::string::data gives a non-const char* here, as the argv-style parser takes.
    for (std::string& w : words) argv.push_back(w.data());
    opticsoptions o;
    std::string error;
    EXPECT_TRUE(parseopticsoptions(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
    // The energies are returned even when parsing failed; the failure is reported by the EXPECT
    // above.
    return o.request.energies;
}

TEST(VoxdaOptics, EnergyRangesRunFromTheirFirstToTheirLastEnergy) {
    // With FROM 1e30 times TO, FROM + (TO - FROM) once gave 0 MeV for the last energy.
    struct rangecase {
        const char* text;
        std::vector<double> energies;  // MeV
    };
    // FROM:TO:COUNT includes both ends and may run downwards: 400:1200:5 steps by 200.
    for (const rangecase& c : std::vector<rangecase>{{"400:1200:5", {400, 600, 800, 1000, 1200}},
                                                     {"1200:400:3", {1200, 800, 400}},
                                                     {"0.1:0.3:2", {0.1, 0.3}},
                                                     {"1e33:1200:2", {1e33, 1200}},
                                                     {"1200:1e33:2", {1200, 1e33}}})
        EXPECT_EQ(opticsenergies(c.text), c.energies) << c.text;
    // Seven energies from 7e83 down to 1200: the ends must be exact, and every energy in between
    // positive and strictly below the one before.
    std::vector<double> far = opticsenergies("7e83:1200:7");
    ASSERT_EQ(far.size(), 7u);
    EXPECT_EQ(far.front(), 7e83);
    EXPECT_EQ(far.back(), 1200);
    for (size_t i = 1; i < far.size(); ++i) EXPECT_TRUE(far[i] > 0 && far[i] < far[i - 1]) << i;
}

TEST(VoxdaOptics, EnergiesAFewUlpsApartAreDrawn) {
    // Their axis once had a tick step below the energies' rounding: the tick loop never ended.
    testtempdir dir;
    // The range spans only a few ulps at 800, with three energies to draw.
    processresult r =
        runbuilt("voxda-optics", {"--energy", "800:800.0000000000002:3", "-o", dir.file("tiny")}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // Finishing at all is part of the check; the picture must then have real content and a closed
    // SVG.
    EXPECT_GT(std::filesystem::file_size(dir.file("tiny") + ".png"), 1000u);
    EXPECT_NE(readtext(dir.file("tiny") + ".svg").find("</svg>"), std::string::npos);
}

TEST(VoxdaDa, ABeamFromAFileGetsTheBeamPicture) {
    testtempdir dir;
    std::string csv = "x,xp,y,yp\n";
    // 30 particles on a spiral: the radius is 0.004 × k m, up to 0.116 m, and the angle is k
    // radians.
    for (int k = 0; k < 30; ++k) {
        char row[120];
        std::snprintf(row, sizeof row, "%g,%g,%g,%g\n", 0.004 * k * std::cos(k), 0.0003 * std::sin(k),
                      0.004 * k * std::sin(k), 0.0002 * std::cos(k));
        csv += row;
    }
    writebytes(dir.path / "particles.csv", std::vector<uint8_t>(csv.begin(), csv.end()));
    processresult r = da(
        dir, {"--particles", dir.file("particles.csv"), "--cells", "20", "--quiet", "-o", dir.file("beam")});
    ASSERT_EQ(r.status, 0) << r.err;
    // A grid scan over the same cells is the contrast: its picture has a colour bar.
    r = da(dir, {"--amplitude", "5mm:120mm:6", "--angles", "0:90:3", "--cells", "20", "--quiet", "-o",
                 dir.file("grid")});
    ASSERT_EQ(r.status, 0) << r.err;
    if (pilpython().empty()) GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    // The grid's survival map has its colour bar right of the map; the beam's picture has the
    // space between its x-x' plane and its key blank there.
    for (const char* name : {"grid", "beam"}) {
        int w = 0, h = 0;
        std::string mode;
        std::vector<unsigned> rgb;
        ASSERT_TRUE(pilreadrgb(dir.file(name) + ".png", w, h, mode, rgb)) << name;
        size_t coloured = 0;
        // Looks at a 15 by 40 window (600 pixels), x 775 to 789 and y 360 to 399. It indexes the
        // row-major RGB vector as y × w + x.
        for (int y = 360; y < 400; ++y)
            for (int x = 775; x < 790; ++x) coloured += rgb[static_cast<size_t>(y) * w + x] != 0xFFFFFF;
        // Only the grid's picture may have non-white pixels in that window.
        EXPECT_EQ(coloured > 0, std::string(name) == "grid") << name << ": " << coloured;
    }
}

TEST(VoxdaOptics, RowsPerEnergyAndAnEmptyRowWithoutOrbit) {
    testtempdir dir;
    processresult r = runbuilt("voxda-optics", {"--energy", "800"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The header's leading columns are fixed, down to the first dispersion column.
    EXPECT_EQ(r.out.rfind("energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable,dispx_m,", 0), 0u)
        << r.out;
    // The header ends with column w44. The 800 MeV row of the demo cell starts with a zero orbit
    // and a first tune below 1.
    EXPECT_NE(r.out.find(",w44\n800,0,0,0,0,0."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",1,"), std::string::npos) << r.out;  // stable
    r = runbuilt("voxda-optics", {"--energy", "5:40:2"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // At 5 MeV there is no orbit: the energy, 7 empty fields, stable 0, then 28 more empty fields
    // (37 in all), and the 40 MeV row follows.
    EXPECT_NE(r.out.find("\n5,,,,,,,,0" + std::string(28, ',') + "\n40,"), std::string::npos) << r.out;
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--energy", "0"}, {"--energy", "1:2"}, {"--math", "x"}, {"--bogus"}}) {
        processresult b = runbuilt("voxda-optics", bad, dir.path);
        EXPECT_EQ(b.status, 2) << bad[0];
        EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << b.err;
        EXPECT_EQ(b.out, "");
    }
}

}  // namespace

// The test ring is a scaling machine: its closed orbit climbs with momentum as ln(p / p_ref) / k
// while the tunes stay put, physics the code does not contain.
TEST(VoxdaOptics, TheTestRingScales) {
    testtempdir dir;
    processresult r =
        runbuilt("voxda-optics", {"--lattice", latticesdir + "vffag-ring.toml", "--energy", "3 MeV:12 MeV:4"},
                 dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) f.push_back(std::stod(field));
        // Ring rows have 43 numeric fields; std::stod would throw on an empty one.
        ASSERT_EQ(f.size(), 43u) << line;  // a ring: the turn's tunes and its orbit distortion too
        EXPECT_EQ(f[8], 1) << line;        // stable
        EXPECT_LT(f[39], 1e-12) << line;   // a perfect ring: no distortion
        EXPECT_LT(f[41], 1e-12) << line;
        rows.push_back(f);
    }
    ASSERT_EQ(rows.size(), 4u);
    const double mc2 = 938.272029, k = 1.3;
    // Momentum times c from kinetic energy t: pc = sqrt(t(t + 2mc²)), in MeV.
    auto p = [&](double t) { return std::sqrt(t * (t + 2 * mc2)); };
    for (const auto& row : rows) {
        // row[3] is the y_m column. At 6 MeV the log of 1 is 0, so that row's orbit sits on the
        // axis.
        EXPECT_NEAR(row[3], std::log(p(row[0]) / p(6.0)) / k, 1e-9) << row[0] << " MeV";
        // Columns 5 and 6, the two tunes, must equal the 3 MeV row's within 1e-8.
        EXPECT_NEAR(row[5], rows[0][5], 1e-8) << row[0] << " MeV";
        EXPECT_NEAR(row[6], rows[0][6], 1e-8) << row[0] << " MeV";
    }
}

namespace {

// The DA against cells, ten counts per decade, holds the summary's mean lower bounds at the counts
// both give (computed apart: the summary from each angle's edges, the fit file from its own pass),
// never grows with the cells, and its fit's extrapolations lie below the DA at the last count.
TEST(VoxdaDa, TheFitFileRecordsTheApertureTenTimesPerDecadeAndExtrapolatesIt) {
    testtempdir dir;
    // 1000 cells with vector math and no pictures: only the tables are compared.
    processresult r = da(dir, {"--amplitude", "2mm:110mm:55", "--angles", "-90:90:7", "--cells", "1000",
                               "--math", "vector", "-o", dir.file("long"), "--quiet", "--no-plots"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream summary(readtext(dir.file("long") + "-da-summary.csv")),
        fit(readtext(dir.file("long") + "-fit.csv"));
    std::string line;
    std::getline(summary, line);
    std::map<long, double> meanlower;  // cells -> m
    while (std::getline(summary, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        // f[5] is the summary's mean lower bound for that cell count.
        meanlower[std::stol(f[0])] = std::stod(f[5]);
    }
    std::getline(fit, line);
    EXPECT_EQ(line, "quantity,cells,value,low68,high68,low95,high95");
    std::vector<long> cells;
    std::vector<double> da;
    std::map<long, double> extrapolated;
    while (std::getline(fit, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        if (f[0] == "da") {
            cells.push_back(std::stol(f[1]));
            da.push_back(std::stod(f[2]));
        } else if (f[0] == "extrapolated") {
            extrapolated[std::stol(f[1])] = std::stod(f[2]);
            // The bands must nest: low95 ≤ low68 ≤ value ≤ high68.
            EXPECT_LE(std::stod(f[5]), std::stod(f[3])) << line;  // 95 % around 68 %
            EXPECT_LE(std::stod(f[3]), std::stod(f[2])) << line;
            EXPECT_GE(std::stod(f[4]), std::stod(f[2])) << line;
        }
    }
    // Ten per decade is round(10^(j/10)) from 10 to 1000: 12.59 rounds to 13, 15.85 to 16, 19.95
    // to 20.
    const std::vector<long> expected = {10,  13,  16,  20,  25,  32,  40,  50,  63,  79,  100,
                                        126, 158, 200, 251, 316, 398, 501, 631, 794, 1000};
    ASSERT_EQ(cells, expected);
    for (size_t j = 0; j < cells.size(); ++j) {
        // The values are compared only at counts the summary also lists, and must match within a
        // few ulps.
        if (meanlower.count(cells[j])) {
            EXPECT_DOUBLE_EQ(da[j], meanlower[cells[j]]) << cells[j];
        }
        if (j > 0) {
            // The aperture never grows as cells increase.
            EXPECT_LE(da[j], da[j - 1]) << cells[j];
        }
    }
    // Three extrapolations, at 100000, 1000000 and 10000000 cells, each at or below the one
    // before.
    ASSERT_EQ(extrapolated.size(), 3u);
    EXPECT_LT(extrapolated[100000], da.back());
    EXPECT_LE(extrapolated[1000000], extrapolated[100000]);
    EXPECT_LE(extrapolated[10000000], extrapolated[1000000]);
}

}  // namespace

namespace {

// A grid in sigmas lies in the normal-mode plane: the demo cell's modes are the diagonals u and v
// (its linearised kick couples x and y symmetrically), so angle 0 (mode 1 alone) runs along x = y
// and 90 degrees (mode 2 alone) along x = -y; the DA in sigmas is the grid's own amplitude there.
TEST(VoxdaDa, AGridInSigmasLiesInTheNormalModePlaneAndGivesTheDaInSigmas) {
    testtempdir dir;
    // 0.5 to 4 sigma in 8 steps is 0.5, 1, …, 4; with 2 angles that makes 16 rows.
    processresult r = da(dir, {"--amplitude", "0.5sigma:4sigma:8", "--angles", "0:90:2", "--emittance",
                               "1e-4", "--cells", "200", "-o", dir.file("sigma"), "--quiet", "--no-plots"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream table(readtext(dir.file("sigma") + ".csv"));
    std::string line;
    std::getline(table, line);
    int rows = 0;
    while (std::getline(table, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        // f[1], f[3] and f[7] are x_m, y_m and angle_deg.
        const double x = std::stod(f[1]), y = std::stod(f[3]), angle = std::stod(f[7]);
        // At 0 degrees y equals x; at 90 degrees y equals -x, to 1e-12.
        EXPECT_NEAR(y, angle == 0 ? x : -x, 1e-12) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 16);
    std::istringstream aperture(readtext(dir.file("sigma") + "-da.csv"));
    std::getline(aperture, line);
    EXPECT_EQ(line, "cells,angle_deg,lower_m,upper_m,lower_edges,upper_edges,lower_sigma,upper_sigma");
    while (std::getline(aperture, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        ASSERT_GE(f.size(), 7u) << line;
        const double sigmas = std::stod(f[6]);
        // Doubling the lower bound in sigmas must give a whole number, so the bound is a grid
        // amplitude.
        EXPECT_NEAR(sigmas * 2, std::round(sigmas * 2), 1e-9) << line;  // one of 0.5, 1, ..., 4 (or 0)
    }
    processresult refused =
        da(dir, {"--amplitude", "1sigma:2sigma:3", "--refine", "1mm", "-o", dir.file("no")});
    EXPECT_EQ(refused.status, 2);
}

}  // namespace

namespace {

// --indicators tracks each row again with its tangent vector: the losses are the scan's own to the
// cell (the tangent map carries the particle with the tracking's very arithmetic), a lost row has
// no indicators, and a survivor near the axis comes back to rounding.
TEST(VoxdaDa, IndicatorsComeWithTheScansOwnLosses) {
    testtempdir dir;
    processresult r =
        da(dir, {"--amplitude", "5mm:100mm:20", "--angles", "-90:90:5", "--cells", "300", "--indicators",
                 "--threads", "2", "-o", dir.file("ind"), "--quiet", "--no-plots"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The scan's own lost_at_cell values, row by row, are what the indicator table must repeat.
    const std::vector<long> scanlost = lostcolumn(readtext(dir.file("ind") + ".csv"));
    std::istringstream in(readtext(dir.file("ind") + "-indicators.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "index,lost_at_cell,fli,reversibility_error");
    size_t row = 0;
    int regular = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        // std::getline drops an empty last field. "3,17,," gives "3", "17" and "", so one "" is
        // added to make 4.
        if (!line.empty() && line.back() == ',') f.push_back("");
        ASSERT_EQ(f.size(), 4u) << line;
        ASSERT_LT(row, scanlost.size());
        EXPECT_EQ(std::stol(f[1]), scanlost[row]) << line;
        // A lost row has both indicator fields empty.
        if (scanlost[row] != -1) {
            EXPECT_EQ(f[2], "") << line;
            EXPECT_EQ(f[3], "") << line;
        } else if (row % 20 < 3) {  // the three smallest amplitudes of each angle
            EXPECT_LT(std::stod(f[3]), 1e-13) << line;
            ++regular;
        }
        ++row;
    }
    EXPECT_EQ(row, scanlost.size());
    // 3 amplitudes times 5 angles must give 15 survivors near the axis, each checked for a tiny
    // reversibility error.
    EXPECT_EQ(regular, 15);
}

}  // namespace
