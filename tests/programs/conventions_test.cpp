// What every program shares: --version, and the progress lines of the long tools on a terminal and
// in a log.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sanitizer.h"
#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"

namespace {

// A short scan that still takes a few tenths of a second.
std::vector<std::string> shortscan(const testtempdir& dir) {
    return {"--amplitude", "1mm:60mm:40", "--angles", "-90:90:10",     "--cells", sanitized ? "300" : "3000",
            "--threads",   "2",           "-o",       dir.file("scan")};
}

// Sets an environment variable for the children of one test.
struct scopedenv {
    const char* name;
    scopedenv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~scopedenv() { unsetenv(name); }
};

// What a program wrote on its terminal, with the seconds from the start at which each piece came.
struct terminalrun {
    int status = -1;
    std::vector<std::pair<double, std::string>> pieces;
    std::string all() const {
        std::string text;
        for (const auto& p : pieces) text += p.second;
        return text;
    }
};

// Runs a program of this build with a pseudo-terminal as its standard output and error.
terminalrun runonterminal(const std::string& name, const std::vector<std::string>& args) {
    terminalrun run;
    const std::string path = builtprogram(name);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (child < 0) return run;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child and its terminal are gone
        run.pieces.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                              std::string(buffer, static_cast<size_t>(got))});
    }
    close(master);
    int raw = 0;
    waitpid(child, &raw, 0);
    run.status = exitstatus(raw);
    return run;
}

}  // namespace

TEST(Conventions, EveryProgramTellsItsVersion) {
    testtempdir dir;
    std::string release;
    for (const char* program : {"voxda", "voxda-track", "voxda-da", "voxda-optics", "voxda-fma",
                                "voxda-decay", "voxda-fontspecimen", "voxda-fontedit", "voxda-makefont"}) {
        if (!std::filesystem::exists(builtprogram(program))) continue;  // voxda-makefont needs FreeType
        processresult r = runbuilt(program, {"--version"}, dir.path);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.err, "") << program;
        std::smatch m;
        ASSERT_TRUE(
            std::regex_match(r.out, m, std::regex(std::string(program) + R"( \(voxda\) (\d+\.\d+\.\d+)\n)")))
            << program << ": " << r.out;
        if (release.empty()) release = m[1];
        EXPECT_EQ(m[1], release) << program;
        // Help or version that cannot be written is a failure, said in one line.
        for (const char* option : {"--version", "--help"}) {
            const std::filesystem::path err = dir.path / "stderr.txt";
            const int status = runcommand(shellquoted(builtprogram(program)) + " " + option +
                                          " >/dev/full 2>" + shellquoted(err.string()));
            EXPECT_EQ(status, 1) << program << " " << option;
            EXPECT_EQ(readtext(err),
                      std::string(program) + ": cannot write to standard output: No space left on device\n")
                << program << " " << option;
        }
    }
    // The demo answers --help too, and otherwise takes no options: anything else is not an answer.
    processresult r = runbuilt("voxda", {"--help"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: voxda [--help | --version]\n", 0), 0u) << r.out;
}

TEST(Conventions, ProgressOnATerminalComesWithinASecondAndEndsWithAClosingLine) {
    testtempdir dir;
    terminalrun run = runonterminal("voxda-da", shortscan(dir));
    ASSERT_EQ(run.status, 0) << run.all();
    ASSERT_FALSE(run.pieces.empty());
    // The first line, whatever the scan does by then (finding the orbit, tracking).
    EXPECT_LT(run.pieces.front().first, 1.0) << run.all();
    EXPECT_EQ(run.pieces.front().second.rfind("\rvoxda-da: ", 0), 0u) << run.all();
    const std::string all = run.all();
    EXPECT_NE(all.find(" particles, "), std::string::npos) << all;
    // The line is rewritten in place; the closing line ends the output, on a line of its own (the
    // terminal shows a line feed as \r\n).
    const size_t last = all.rfind("\rvoxda-da: wrote ");
    ASSERT_NE(last, std::string::npos) << all;
    const std::string closing = all.substr(last + 1);
    EXPECT_TRUE(std::regex_match(closing, std::regex(R"(voxda-da: wrote .*scan\.csv, .*scan-da\.csv, .*)"
                                                     R"(\(400 particles, \d+ cells\) in [0-9.]+ s *\r?\n)")))
        << closing;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
}

TEST(Conventions, ProgressInALogIsOnePlainLinePerInterval) {
    testtempdir dir;
    scopedenv interval("VOXDA_PROGRESS_SECONDS", "0.1");
    for (const char* program : {"voxda-da", "voxda-track"}) {
        std::vector<std::string> args =
            std::string(program) == "voxda-da"
                ? shortscan(dir)
                : std::vector<std::string>{"--frames", sanitized ? "1500" : "6000"};
        processresult r = runbuilt(program, args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        std::istringstream in(r.err);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 2u) << program << ": " << r.err;
        const std::string items = std::string(program) == "voxda-da" ? "particles" : "frames";
        const std::regex progress(std::string(program) + R"(: (\d+) of (\d+) )" + items +
                                  R"(, .*, [0-9.]+ s elapsed)");
        long before = 0;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            std::smatch m;
            if (lines[i].find(" of ") == std::string::npos) continue;  // a stage before the counting
            ASSERT_TRUE(std::regex_match(lines[i], m, progress)) << lines[i];
            EXPECT_GE(std::stol(m[1]), before) << r.err;
            before = std::stol(m[1]);
        }
        EXPECT_EQ(lines.back().rfind(std::string(program) + ": ", 0), 0u) << lines.back();
        EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"( in [0-9.]+ s$)"))) << lines.back();
    }
}
