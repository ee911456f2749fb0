// Tests of voxda-fma, run as a program: the same files for any thread count, the tunes of a
// particle near the closed orbit against voxda-optics' eigentunes, refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizer.h"
#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"

namespace {

const char* const outputs[] = {"-fma.csv", "-detuning.csv", ".png", ".svg", "-lattice.toml"};

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string field; std::getline(s, field, ',');) f.push_back(field);
    if (!line.empty() && line.back() == ',') f.push_back("");
    return f;
}

std::vector<std::vector<std::string>> rowsof(const std::string& csv) {
    std::istringstream in(csv);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(fields(line));
    return rows;
}

TEST(VoxdaFma, FilesAreTheSameForAnyNumberOfThreads) {
    testtempdir dir;
    for (const char* math : {"exact", "vector"}) {
        for (const char* threads : {"1", "2", "3"}) {
            processresult r = runbuilt(
                "voxda-fma",
                {"--amplitude", "0.2sigma:2.4sigma:12", "--angles", "0:90:4", "--cells", "256", "--math",
                 math, "--threads", threads, "-o", dir.file((std::string(math) + threads).c_str())},
                dir.path);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string one = dir.file((std::string(math) + "1").c_str());
        for (const char* suffix : outputs) {
            const std::vector<uint8_t> bytes = readbytes(one + suffix);
            EXPECT_FALSE(bytes.empty()) << suffix;
            EXPECT_EQ(readbytes(dir.file((std::string(math) + "2").c_str()) + suffix), bytes)
                << math << suffix;
            EXPECT_EQ(readbytes(dir.file((std::string(math) + "3").c_str()) + suffix), bytes)
                << math << suffix;
        }
        // The columns, and what each row holds: a survivor its tunes in 0 ... 0.5 and its
        // indicators, a lost particle none of them.
        const auto rows = rowsof(readtext(one + "-fma.csv"));
        ASSERT_EQ(rows.size(), 49u);
        EXPECT_EQ(rows[0],
                  fields("index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,"
                         "tune2,tune1_second,tune2_second,diffusion,fli,reversibility_error"));
        int lost = 0, kept = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 16u) << i;
            if (rows[i][8] != "-1") {
                ++lost;
                EXPECT_GE(std::stol(rows[i][8]), 0);
                for (int k = 9; k < 16; ++k) EXPECT_EQ(rows[i][k], "") << i << " " << k;
                continue;
            }
            ++kept;
            for (int k = 9; k < 13; ++k) {
                const double tune = std::stod(rows[i][k]);
                EXPECT_TRUE(tune >= 0 && tune <= 0.5) << i << " " << k;
            }
            EXPECT_GT(std::stod(rows[i][15]), 0) << i;  // rounding never returns to the very bits
        }
        EXPECT_GT(lost, 0);  // the grid reaches past the aperture after 256 cells
        EXPECT_GT(kept, 0);
    }
}

// Half a tenth of a millimetre from the closed orbit the detuning is below 1e-8: the tunes over
// 1024 cells are the one-cell matrix's eigentunes, in both math modes and at another energy
// (whose orbit is off the axis).
TEST(VoxdaFma, SmallAmplitudeTunesAreVoxdaOpticsEigentunes) {
    testtempdir dir;
    for (const char* math : {"exact", "vector"})
        for (const char* energy : {"800", "500"}) {
            processresult optics = runbuilt("voxda-optics", {"--energy", energy, "--math", math}, dir.path);
            ASSERT_EQ(optics.status, 0) << optics.err;
            const auto orow = rowsof(optics.out)[1];
            processresult r = runbuilt("voxda-fma",
                                       {"--amplitude", "0.05mm:0.05mm:1", "--angles", "30:60:2", "--cells",
                                        "2048", "--energy", energy, "--math", math, "-o", dir.file("small")},
                                       dir.path);
            ASSERT_EQ(r.status, 0) << r.err;
            const auto rows = rowsof(readtext(dir.file("small") + "-fma.csv"));
            ASSERT_EQ(rows.size(), 3u);
            for (size_t i = 1; i < rows.size(); ++i) {
                for (int k : {9, 11})
                    EXPECT_NEAR(std::stod(rows[i][k]), std::stod(orow[5]), 1e-7) << math << energy;
                for (int k : {10, 12})
                    EXPECT_NEAR(std::stod(rows[i][k]), std::stod(orow[6]), 1e-7) << math << energy;
            }
        }
}

// Two processes under mpirun write the files of one; the first speaks for both.
TEST(VoxdaFma, FilesAreTheSameForOneAndTwoMpiProcesses) {
    const std::string mpirun = VOXDA_MPIRUN;
    if (mpirun.empty()) GTEST_SKIP() << "mpirun is not installed (./voxda.sh test installs openmpi-bin)";
    if (!VOXDA_DA_HAS_MPI) GTEST_SKIP() << "the study tools were built without MPI (libopenmpi-dev missing)";
    testtempdir dir;
    const std::string common = " --amplitude 0.2sigma:2.4sigma:9 --angles 0:90:3 --cells 64 --threads 1";
    const std::string program = shellquoted(builtprogram("voxda-fma"));
    ASSERT_EQ(runcommand(program + common + " --quiet -o " + shellquoted(dir.file("one")) + " 2>/dev/null"),
              0);
    ASSERT_EQ(runcommand(shellquoted(mpirun) + " --oversubscribe --allow-run-as-root -np 2 " + program +
                         common + " -o " + shellquoted(dir.file("two")) + " >/dev/null 2>" +
                         shellquoted(dir.file("two.err"))),
              0);
    const std::string said = withoutsymbolizernotes(readtext(dir.file("two.err")));
    EXPECT_EQ(said.rfind("voxda-fma: 27 particles; wrote ", 0), 0u) << said;
    // The closing line and the note that 64 cells leave no regular orbit to fit: once each.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("\nvoxda-fma: no detuning fit"), std::string::npos) << said;
    for (const char* suffix : outputs) {
        const std::vector<uint8_t> one = readbytes(dir.file("one") + suffix);
        EXPECT_FALSE(one.empty()) << suffix;
        EXPECT_EQ(readbytes(dir.file("two") + suffix), one) << suffix;
    }
}

// Stopped midway by SIGINT or SIGTERM: without --checkpoint nothing is written; with it the
// finished particles are saved (status 128 + the signal), and the same command then writes the
// files of a run never stopped and removes the checkpoint.
TEST(VoxdaFma, ACheckpointResumedAfterASignalGivesTheSameFiles) {
    testtempdir dir;
    // Three blocks of particles that all survive, the first saved well before the last is done.
    std::vector<std::string> map = {"--amplitude", "0.2sigma:1.5sigma:48",     "--angles",  "0:90:4",
                                    "--cells",     sanitized ? "256" : "2048", "--threads", "1",
                                    "--quiet"};
    std::vector<std::string> whole = map;
    whole.insert(whole.end(), {"-o", dir.file("whole")});
    processresult r = runbuilt("voxda-fma", whole, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string checkpoint = dir.file("map.checkpoint");
    auto savedrows = [&] {
        const std::string text = readtext(checkpoint);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n')) - 3;
    };
    map.insert(map.end(), {"-o", dir.file("resumed"), "--checkpoint-every", "0.02"});
    for (const int signal : {SIGINT, SIGTERM}) {
        const bool keep = signal == SIGTERM;
        std::vector<std::string> args = map;
        if (keep) args.insert(args.end(), {"--checkpoint", checkpoint});
        const pid_t pid = startbuilt("voxda-fma", args);
        ASSERT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        while (keep ? savedrows() <= 0
                    : std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        ASSERT_EQ(WEXITSTATUS(status), 128 + signal) << "the run ended before the signal: make it longer";
        EXPECT_FALSE(std::filesystem::exists(dir.file("resumed") + "-fma.csv")) << signal;
        EXPECT_EQ(std::filesystem::exists(checkpoint), keep);
    }
    EXPECT_GT(savedrows(), 0);
    EXPECT_LT(savedrows(), 192);
    map.insert(map.end(), {"--checkpoint", checkpoint});
    r = runbuilt("voxda-fma", map, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* suffix : outputs)
        EXPECT_EQ(readbytes(dir.file("resumed") + suffix), readbytes(dir.file("whole") + suffix)) << suffix;
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
}

TEST(VoxdaFma, BadInputIsOneLineAndNoFiles) {
    testtempdir dir;
    const std::vector<std::vector<std::string>> cases = {
        {"--cells", "301"},
        {"--cells", "16"},
        {"--amplitude", "1sigma:2sigma:3", "--about", "axis"},
        {"--amplitude", "1sigma:2mm:3"},
        {"--emittance", "0"},
        {"--emittance", "1e-4,x"},
        {"--window", "9"},
        {"--resonance-order", "0"},
        {"--energy", "5"},  // no closed orbit inside the aperture
        {"--accelerate", "1:2"},
        // A ring with magnet errors is sampled once a turn of 16 cells: 100 cells are no whole turns.
        {"--cells", "100", "--lattice", std::string(VOXDA_SOURCE_DIR) + "/lattices/vffag-ring-errors.toml"},
    };
    for (std::vector<std::string> args : cases) {
        args.insert(args.end(), {"-o", dir.file("bad")});
        processresult r = runbuilt("voxda-fma", args, dir.path);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("voxda-fma: ", 0), 0u) << r.err;
        for (const char* suffix : outputs)
            EXPECT_FALSE(std::filesystem::exists(dir.file("bad") + suffix)) << suffix;
    }
}

}  // namespace
