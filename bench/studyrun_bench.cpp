// voxda-da run as users run it, for the figures the tests only bound: the memory a particle costs
// at the peak of a whole run (the figure behind the memory plan, studies/dascan.h dabytesperrow),
// and the time from SIGTERM to the end of a run of very long particles.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// voxda-da beside this program, started in a scratch folder with its output to /dev/null.
pid_t startda(const std::filesystem::path& folder, std::vector<std::string> args) {
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "voxda-da").string();
    args.insert(args.begin(), program);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::filesystem::path scratch() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("voxda-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A grid of range(0) particles (over 100 angles), one cell, two threads, every file written: the
// peak resident memory per particle.
void BM_voxdada_peakbytesperparticle(benchmark::State& state) {
    const long particles = state.range(0), angles = 100;
    const std::filesystem::path folder = scratch();
    double perparticle = 0;
    for (auto _ : state) {
        const pid_t pid = startda(folder, {"--amplitude", "1mm:150mm:" + std::to_string(particles / angles),
                                           "--angles", "-90:90:" + std::to_string(angles), "--cells", "1",
                                           "--threads", "2", "--quiet", "-o", "big"});
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("voxda-da failed");
        perparticle = static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(particles);
    }
    state.counters["peak_bytes_per_particle"] = perparticle;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_voxdada_peakbytesperparticle)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Eight particles of a billion cells each, SIGTERM after half a second: the time to the exit
// (with the checkpoint saved), as iteration time.
void BM_voxdada_sigtermlatency(benchmark::State& state) {
    const std::filesystem::path folder = scratch();
    for (auto _ : state) {
        std::filesystem::remove(folder / "ck");
        const pid_t pid = startda(
            folder, {"--amplitude", "1mm:10mm:4", "--angles", "0:90:2", "--cells", "1000000000", "--threads",
                     std::to_string(state.range(0)), "--quiet", "-o", "long", "--checkpoint", "ck"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 143)
            state.SkipWithError("voxda-da did not exit 143");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_voxdada_sigtermlatency)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
