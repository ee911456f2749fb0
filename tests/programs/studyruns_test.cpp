// The study tools as runs that can be stopped, killed, refused or starved: outputs as one set under
// a lock, every name checked before the work, signals answered at once, checkpoints that resume to
// the same files from any moment, in one process and under mpirun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizer.h"
#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"

namespace {

using clock_type = std::chrono::steady_clock;

const char* const dafiles[] = {".csv", "-da.csv", "-lattice.toml", ".png", ".svg"};

bool havempi() { return std::string(VOXDA_MPIRUN).size() > 0 && VOXDA_DA_HAS_MPI; }

// A started program: its process id and the file its standard error goes to.
struct started {
    pid_t pid = -1;
    std::string err;
};

// Starts voxda-da (under mpirun with `ranks` > 1) with standard error to a file in dir; a
// file-size limit (bytes, 0: none) is set in the child first.
started startda(const testtempdir& dir, std::vector<std::string> args, int ranks = 1, rlim_t filelimit = 0,
                bool nothreads = false) {
    static int count = 0;
    started s;
    s.err = dir.file(("stderr-" + std::to_string(++count) + ".txt").c_str());
    std::vector<std::string> all;
    if (ranks > 1)
        all = {VOXDA_MPIRUN, "--oversubscribe", "--allow-run-as-root", "-np", std::to_string(ranks)};
    all.push_back(builtprogram("voxda-da"));
    all.insert(all.end(), args.begin(), args.end());
    s.pid = fork();
    if (s.pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 1);
        dup2(err, 2);
        if (filelimit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{filelimit, filelimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (nothreads) {
            // No thread may start: a limit of processes, which binds a user other than root.
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(126);
            // LeakSanitizer checks at exit from a thread of its own, which this limit refuses too.
            const char* asan = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        }
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return s;
}

// A run that has not ended after this long is stuck (Open MPI's mpirun has been seen to hang
// after one of its processes was killed): it and its processes are killed, and finish says so.
constexpr auto stucklimit = std::chrono::seconds(120);
constexpr int stuck = -1000;

std::vector<pid_t> childrenof(pid_t pid);

// Waits for a started program: its exit status, -signal, or `stuck`.
int finish(const started& s) {
    int raw = 0;
    const auto start = clock_type::now();
    while (waitpid(s.pid, &raw, WNOHANG) == 0) {
        if (clock_type::now() - start > stucklimit) {
            for (pid_t child : childrenof(s.pid)) kill(child, SIGKILL);
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &raw, 0);
            return stuck;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

int runda(const testtempdir& dir, const std::vector<std::string>& args, std::string* err = nullptr,
          int ranks = 1, rlim_t filelimit = 0) {
    started s = startda(dir, args, ranks, filelimit);
    const int status = finish(s);
    if (err) *err = readtext(s.err);
    return status;
}

// The processes whose parent is pid (the processes mpirun started).
std::vector<pid_t> childrenof(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readtext(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

std::set<std::string> namesin(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.rfind("stderr-", 0) != 0) names.insert(name);
    }
    return names;
}

bool oneline(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

// A full disk under the files of a run: the previous set stays whole, none of the new appears
// (it once left the new CSVs beside the previous pictures), status 1 and one line.
TEST(StudyOutputs, AFullDiskLeavesThePreviousSetWhole) {
    testtempdir dir;
    const std::string prefix = dir.file("scan");
    const std::vector<std::string> small = {"--amplitude", "1mm:40mm:4", "--angles", "0:90:2", "--cells", "5",
                                            "--threads",   "1",          "--quiet",  "-o",     prefix};
    ASSERT_EQ(runda(dir, small), 0);
    std::vector<std::vector<uint8_t>> previous;
    for (const char* suffix : dafiles) previous.push_back(readbytes(prefix + suffix));
    const std::set<std::string> before = namesin(dir.path);

    // A larger scan, undisturbed elsewhere to size its files; then under a file-size limit that
    // fails its table, and one that its CSVs and PNG pass but its SVG (the largest file) does not.
    std::vector<std::string> large = small;
    large[1] = "1mm:40mm:300";
    std::filesystem::create_directories(dir.path / "reference");
    std::vector<std::string> reference = large;
    reference.back() = dir.file("reference/scan");
    ASSERT_EQ(runda(dir, reference), 0);
    uintmax_t sizes[std::size(dafiles)];
    for (size_t k = 0; k < std::size(dafiles); ++k)
        sizes[k] = std::filesystem::file_size(dir.file("reference/scan") + dafiles[k]);
    ASSERT_GT(sizes[4], std::max({sizes[0], sizes[1], sizes[2], sizes[3]}));
    std::filesystem::remove_all(dir.path / "reference");
    for (const rlim_t limit : {static_cast<rlim_t>(sizes[0] / 2), static_cast<rlim_t>(sizes[4] - 1)}) {
        SCOPED_TRACE(limit);
        std::string err;
        EXPECT_EQ(runda(dir, large, &err, 1, limit), 1) << err;
        EXPECT_TRUE(oneline(err)) << err;
        EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
        for (size_t k = 0; k < std::size(dafiles); ++k)
            EXPECT_EQ(readbytes(prefix + dafiles[k]), previous[k]) << dafiles[k];
        EXPECT_EQ(namesin(dir.path), before) << "a file appeared or went";
    }
}

// A second run with the prefix of a running one is refused at once with a line naming the holder;
// the first ends well, and its lock is let go however it ends (kill -9 too).
TEST(StudyOutputs, ASecondRunOnTheSamePrefixIsRefused) {
    testtempdir dir;
    const std::string prefix = dir.file("scan");
    std::vector<std::string> args = {"--amplitude", "1mm:5mm:2", "--angles", "0:0:1", "--cells", "1000000000",
                                     "--threads",   "1",         "--quiet",  "-o",    prefix};
    started first = startda(dir, args);
    const auto start = clock_type::now();
    while (!std::filesystem::exists(prefix + ".lock") && clock_type::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string err;
    EXPECT_EQ(runda(dir, args, &err), 2);
    EXPECT_TRUE(oneline(err)) << err;
    EXPECT_NE(err.find("process " + std::to_string(first.pid)), std::string::npos) << err;
    EXPECT_NE(err.find(prefix + ".lock"), std::string::npos) << err;
    kill(first.pid, SIGKILL);
    EXPECT_EQ(finish(first), -SIGKILL);
    // The lock file a killed run leaves holds no lock: the next run goes ahead.
    args[5] = "3";
    EXPECT_EQ(runda(dir, args, &err), 0) << err;
    for (const char* suffix : dafiles) EXPECT_TRUE(std::filesystem::exists(prefix + suffix)) << suffix;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".lock"));
    EXPECT_TRUE(temporariesin(dir.path).empty());
}

// A machine that refuses the tracking's threads (a limit of processes) ends the run with one line
// and status 1 before the work; one thread needs none. It once aborted on an uncaught
// std::system_error (status 134).
TEST(StudyOutputs, ThreadsThatCannotStartEndTheRunCleanly) {
    testtempdir dir;
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    const std::vector<std::string> scan = {"--amplitude", "1mm:5mm:2", "--angles", "0:0:1",         "--cells",
                                           "3",           "--quiet",   "-o",       dir.file("scan")};
    for (const char* threads : {"4", "1"}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> args = scan;
        args.insert(args.end(), {"--threads", threads});
        started s = startda(dir, args, 1, 0, true);
        const int status = finish(s);
        const std::string err = readtext(s.err);
        if (status == 126) GTEST_SKIP() << "cannot set a limit of processes here";
        if (std::string(threads) == "1") {
            EXPECT_EQ(status, 0) << err;
            continue;
        }
        EXPECT_EQ(status, 1) << err;
        EXPECT_TRUE(oneline(err)) << err;
        EXPECT_NE(err.find("cannot start the tracking's threads"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("scan.csv")));
    }
}

// Every name the run would write is checked before any tracking: a scan of a billion cells that
// was not refused at once would never end.
TEST(StudyOutputs, BadNamesAreRefusedBeforeTheWork) {
    testtempdir dir;
    std::filesystem::create_directories(dir.path / "folder.csv");
    writebytes(dir.path / "beam.csv",
               {'x', ',', 'x', 'p', ',', 'y', ',', 'y', 'p', '\n', '0', ',', '0', ',', '0', ',', '0', '\n'});
    const std::string lattice = std::string(VOXDA_SOURCE_DIR) + "/lattices/fodo.toml";
    std::filesystem::copy_file(lattice, dir.path / "mine-lattice.toml");
    mkfifo(dir.file("pipe.csv").c_str(), 0644);
    struct badcase {
        std::vector<std::string> args;
        const char* message;
    };
    const badcase cases[] = {
        {{"-o", dir.file("missing/out")}, "does not exist"},
        {{"-o", dir.file("beam.csv/out")}, "is not a folder"},
        {{"-o", dir.file("folder")}, "folder.csv is a folder"},
        {{"-o", dir.file("out"), "--checkpoint", dir.file("missing/ck")}, "does not exist"},
        {{"-o", dir.file("out"), "--checkpoint", dir.file("out.csv")}, "is one of the outputs"},
        {{"-o", dir.file("out"), "--checkpoint", dir.file("./out.png")}, "is one of the outputs"},
        {{"-o", dir.file("beam"), "--particles", dir.file("beam.csv")}, "an output may not replace an input"},
        {{"-o", dir.file("mine"), "--lattice", dir.file("mine-lattice.toml")}, "may not replace an input"},
        {{"-o", dir.file("out"), "--checkpoint", dir.file("beam.csv"), "--particles", dir.file("beam.csv")},
         "may not replace an input"},
        {{"-o", dir.file("out"), "--particles", dir.file("folder.csv")}, "is a folder"},
        {{"-o", dir.file("out"), "--particles", dir.file("pipe.csv")}, "is a FIFO"},
        {{"-o", dir.file("out"), "--particles", "/dev/zero"}, "is a device"},
        {{"-o", dir.file("out"), "--particles", ""}, "--particles needs a file name"},
        {{"-o", dir.file("out"), "--max-memory", "1MiB"}, "more than the 1.00 MiB --max-memory"},
        {{"-o", dir.file("out"), "--max-memory", "lots"}, "--max-memory"},
    };
    const std::set<std::string> before = namesin(dir.path);
    for (const badcase& c : cases) {
        std::vector<std::string> args = {"--cells", "1000000000", "--threads", "1", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string err;
        EXPECT_EQ(runda(dir, args, &err), 2) << c.message;
        EXPECT_TRUE(oneline(err)) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(namesin(dir.path), before) << c.message;
    }
}

// SIGINT and SIGTERM stop a run of very long particles within a second (the kernels look at the
// stop flag after every cell; the bound is generous for a loaded machine, bench/ has the figure),
// save the checkpoint, say what was saved and exit 128 + the signal; without a checkpoint they
// still stop it. They were once looked at only between blocks of particles and the run went on.
TEST(StudySignals, ARunStopsWithinASecondSavesAndExitsWithTheSignal) {
    struct signalcase {
        int signal;
        bool checkpoint;
        int ranks;
    };
    const signalcase cases[] = {
        {SIGTERM, true, 1}, {SIGINT, true, 1}, {SIGTERM, false, 1}, {SIGTERM, true, 2}};
    for (const signalcase& c : cases) {
        if (c.ranks > 1 && !havempi()) continue;
        SCOPED_TRACE(std::to_string(c.signal) + (c.checkpoint ? " with" : " without") + " a checkpoint, " +
                     std::to_string(c.ranks) + " processes");
        testtempdir dir;
        std::vector<std::string> args = {"--amplitude", "1mm:10mm:4", "--angles",      "0:90:2",
                                         "--cells",     "1000000000", "--threads",     "1",
                                         "--quiet",     "-o",         dir.file("scan")};
        if (c.checkpoint) args.insert(args.end(), {"--checkpoint", dir.file("ck")});
        started s = startda(dir, args, c.ranks);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.ranks > 1 || sanitized ? 2500 : 700));
        // Under mpirun the signal goes to mpirun, which passes SIGTERM on to every process and
        // ends with status 1 once they have saved and stopped.
        const auto sent = clock_type::now();
        kill(s.pid, c.signal);
        const int status = finish(s);
        const double seconds = std::chrono::duration<double>(clock_type::now() - sent).count();
        const std::string err = readtext(s.err);
        EXPECT_EQ(status, c.ranks > 1 ? 1 : 128 + c.signal) << err;
        EXPECT_LT(seconds, c.ranks > 1 ? 5.0 : 2.0) << err;
        EXPECT_NE(err.find(c.signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.checkpoint ? "saved in" : "nothing saved"), std::string::npos) << err;
        EXPECT_EQ(std::filesystem::exists(dir.file("ck")), c.checkpoint);
        EXPECT_FALSE(std::filesystem::exists(dir.file("scan.csv")));
        EXPECT_TRUE(temporariesin(dir.path).empty());
    }
}

// A large grid takes seconds to lay out and to fingerprint for its checkpoint before any tracking:
// a signal then once waited for the tracking's first look at the stop flag (tens of seconds).
TEST(StudySignals, ARunStopsWithinASecondWhileItsGridIsMade) {
    testtempdir dir;
    started s =
        startda(dir, {"--amplitude", "1mm:10mm:100000", "--angles", "0:90:20", "--cells", "1000000000",
                      "--quiet", "--checkpoint", dir.file("ck"), "-o", dir.file("scan")});
    std::this_thread::sleep_for(std::chrono::milliseconds(sanitized ? 1500 : 700));
    const auto sent = clock_type::now();
    kill(s.pid, SIGTERM);
    const int status = finish(s);
    const double seconds = std::chrono::duration<double>(clock_type::now() - sent).count();
    const std::string err = readtext(s.err);
    EXPECT_EQ(status, 143) << err;
    EXPECT_LT(seconds, 2.0) << err;
    EXPECT_NE(err.find("stopped by SIGTERM before the tracking"), std::string::npos) << err;
    EXPECT_TRUE(oneline(err)) << err;
    EXPECT_EQ(namesin(dir.path), std::set<std::string>{});
}

// A checkpoint given as a symbolic link is saved where the link points, the link stays, and once
// the files are written the saved checkpoint goes; temporary files of dead runs are removed.
TEST(StudyCheckpoints, ALinkedCheckpointIsFollowedAndStaleTemporariesGo) {
    testtempdir dir;
    std::filesystem::create_directories(dir.path / "kept");
    std::filesystem::create_symlink(dir.path / "kept" / "ck", dir.path / "ck");
    // Process ids above the system's limit belong to no process.
    for (const char* stale : {"ck.4194304.tmp", "out.csv.4194305.tmp", "out.png.4194306.old"})
        writebytes(dir.path / (std::string(stale).rfind("ck", 0) == 0 ? "kept/" + std::string(stale) : stale),
                   {'x'});
    // A scan of some seconds, stopped after half a second and resumed to its end.
    const std::vector<std::string> args = {
        "--amplitude", "1mm:10mm:4", "--angles", "0:90:2",        "--cells",      "300000",      "--threads",
        "1",           "--quiet",    "-o",       dir.file("out"), "--checkpoint", dir.file("ck")};
    started s = startda(dir, args);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(s.pid, SIGTERM);
    EXPECT_EQ(finish(s), 143) << readtext(s.err);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "ck"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "kept" / "ck"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "kept" / "ck.4194304.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.csv.4194305.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.png.4194306.old"));
    std::string err;
    EXPECT_EQ(runda(dir, args, &err), 0) << err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "ck"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "kept" / "ck"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "out.csv"));
}

// Runs killed at random moments (SIGKILL or SIGTERM, in the grid and in the bisection rounds, in
// one process and two under mpirun) and resumed by the same command until one finishes give the
// files of a run never interrupted, byte for byte. VOXDA_RANDOM_KILLS sets the kills per
// configuration (a few here; larger counts are for a run by hand), VOXDA_RANDOM_KILLS_SEED the seed.
TEST(StudyCheckpoints, RandomKillsResumeToTheSameFiles) {
    const char* countvariable = std::getenv("VOXDA_RANDOM_KILLS");
    const int kills = countvariable ? std::atoi(countvariable) : 3;
    const char* seedvariable = std::getenv("VOXDA_RANDOM_KILLS_SEED");
    std::mt19937 random(seedvariable ? static_cast<unsigned>(std::atoi(seedvariable)) : 20261214u);
    int resumedkills = 0;
    for (const int ranks : {1, 2}) {
        if (ranks > 1 && !havempi()) continue;
        for (const bool refine : {false, true}) {
            SCOPED_TRACE(std::to_string(ranks) + (refine ? " processes, bisection" : " processes, grid"));
            testtempdir dir;
            std::vector<std::string> scan = {"--amplitude", "2mm:110mm:12",
                                             "--angles",    "-90:90:5",
                                             "--cells",     sanitized ? "100" : "1000",
                                             "--threads",   "1",
                                             "--quiet"};
            if (refine) scan.insert(scan.end(), {"--refine", "0.01mm"});
            std::vector<std::string> whole = scan;
            whole.insert(whole.end(), {"-o", dir.file("whole")});
            const auto start = clock_type::now();
            ASSERT_EQ(runda(dir, whole, nullptr, ranks), 0);
            const double runtime = std::chrono::duration<double>(clock_type::now() - start).count();

            std::vector<std::string> resumable = scan;
            resumable.insert(resumable.end(), {"-o", dir.file("resumed"), "--checkpoint", dir.file("ck"),
                                               "--checkpoint-every", "0.05"});
            int done = -1;
            for (int k = 0; k < kills; ++k) {
                started s = startda(dir, resumable, ranks);
                const double at = std::uniform_real_distribution<double>(0.0, runtime)(random);
                std::this_thread::sleep_for(std::chrono::duration<double>(at));
                const int signal = random() % 2 ? SIGKILL : SIGTERM;
                // Under mpirun SIGTERM goes to mpirun (it passes it on), SIGKILL to one of the
                // processes (mpirun then ends the others).
                const std::vector<pid_t> ranksnow = ranks > 1 ? childrenof(s.pid) : std::vector<pid_t>{};
                if (ranks > 1 && signal == SIGKILL && !ranksnow.empty())
                    kill(ranksnow[random() % ranksnow.size()], SIGKILL);
                else
                    kill(s.pid, signal);
                done = finish(s);
                // A SIGTERM before the handlers are set (at exec) ends the process as the system does:
                // nothing was saved yet, so nothing is lost. An mpirun stuck after one of its
                // processes was killed is killed too: one more way for a run to be cut short.
                if (done == stuck) std::printf("mpirun did not end after a kill; killed\n");
                EXPECT_TRUE(done == 0 || done == 143 || done == -SIGKILL || done == -SIGTERM ||
                            (ranks > 1 && done != 2))
                    << done << ": " << readtext(s.err);
                if (done != 0) ++resumedkills;
            }
            std::string err;
            ASSERT_EQ(runda(dir, resumable, &err, ranks), 0) << err;
            for (const char* suffix : dafiles)
                EXPECT_EQ(readbytes(dir.file("resumed") + suffix), readbytes(dir.file("whole") + suffix))
                    << suffix;
            EXPECT_FALSE(std::filesystem::exists(dir.file("ck")));
        }
    }
    std::printf("%d random kills resumed to the same files\n", resumedkills);
}

}  // namespace
