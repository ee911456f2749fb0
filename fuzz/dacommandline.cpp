// voxda-da's whole run from its command line: the bytes split at zeros into arguments, run as the
// tool runs them in a scratch folder, up to the tracking: every check before the work (names,
// lattice, particle file, memory plan, checkpoint) and, for scans of a few particle-cells, the
// scan and its set of files. A first argument "optics" runs voxda-optics' whole run on the
// arguments after it instead (a few energies at most: their CSV, pictures and set of files).
// Names are kept inside the scratch folder, which holds a particle file, a lattice and a
// checkpoint to name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzztarget.h"
#include "tools/darun.h"
#include "tools/opticsrun.h"

namespace {

// A folder of this process with the files a command line may name, entered for each run.
std::string scratchfolder() {
    static const std::string folder = fuzzscratchname("-da");
    return folder;
}

void writefile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

VOXDA_FUZZ_TARGET(dacommandline) {
    std::vector<std::string> words;
    std::vector<char*> argv = fuzzcommandline("voxda-da", data, size, words);
    const bool optics = words.size() > 1 && words[1] == "optics";
    for (size_t k = 1; k < words.size(); ++k) {
        const std::string& w = words[k];
        // Nothing outside the scratch folder, no waiting on standard input, and few threads: the
        // engines of every thread count tried would stay for the life of the process.
        if (w.find('/') != std::string::npos || w.find("..") != std::string::npos || w == "-" ||
            w.rfind("--thr", 0) == 0)
            return 0;
    }
    const std::string folder = scratchfolder();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    writefile(folder + "/beam.csv", "x,xp,y,yp,energy\n0.01,0,0.002,0,800\n0.2,0.001,0,0,790\n");
    static const std::string lattice = [] {
        std::ifstream in(std::string(VOXDA_SOURCE_DIR) + "/lattices/fodo.toml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    writefile(folder + "/fodo.toml", lattice);
    writefile(folder + "/old.csv", "x,y\n");
    const std::string here = std::filesystem::current_path();
    if (chdir(folder.c_str()) != 0) std::abort();

    // The tool's one line goes to standard error, voxda-optics' CSV to standard output: neither
    // into the fuzzer's log, a line per input.
    std::fflush(stdout);
    const int savedout = dup(1), savederr = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    int status;
    if (optics) {
        opticshooks hooks;
        hooks.energybudget = 8;
        hooks.progress = false;
        words.erase(words.begin());
        words[0] = "voxda-optics";
        std::vector<char*> opticsargv;
        for (std::string& w : words) opticsargv.push_back(w.data());
        opticsargv.push_back(nullptr);
        status = runoptics(static_cast<int>(words.size()), opticsargv.data(), "", hooks);
    } else {
        dahooks hooks;
        hooks.maxwork = 400;               // particle-cells: small scans run whole, with their pictures
        hooks.memory = uint64_t{1} << 28;  // the memory plan of the run, in place of the machine's
        hooks.progress = false;
        status = runda(static_cast<int>(words.size()), argv.data(), hooks);
    }
    std::fflush(stdout);
    dup2(savedout, 1);
    dup2(savederr, 2);
    close(savedout);
    close(savederr);
    close(null);
    if (chdir(here.c_str()) != 0) std::abort();

    FUZZ_CHECK(status == 0 || status == 1 || status == 2);
    // A run that ended leaves no temporary file and no lock; one that failed leaves no new output.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        FUZZ_CHECK(name.size() < 4 || (name.compare(name.size() - 4, 4, ".tmp") != 0 &&
                                       name.compare(name.size() - 4, 4, ".old") != 0));
        FUZZ_CHECK(name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0);
        if (status != 0) FUZZ_CHECK(name == "beam.csv" || name == "fodo.toml" || name == "old.csv");
    }
    return 0;
}
