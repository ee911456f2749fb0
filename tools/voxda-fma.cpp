// voxda-fma: the frequency map, chaos indicators and detuning of a lattice's cell.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

#include "studies/plots.h"
#include "tools/fmaoptions.h"
#include "tracking/latticefile.h"
#include "util/inputfile.h"
#include "util/memoryplan.h"
#include "util/outputset.h"
#include "util/progress.h"
#include "util/version.h"

namespace {

std::atomic<bool> stoprequest{false};
std::atomic<int> stopsignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop flag is set from a signal handler");

void onstopsignal(int signal) {
    stopsignal.store(signal);
    stoprequest.store(true);
}

struct ending {
    int status;
    std::string message;
};

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = onstopsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    fmaoptions options;
    std::string error;
    if (!parsefmaoptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "voxda-fma: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(options.version ? versionline("voxda-fma").c_str() : fmahelptext().c_str(), stdout);
        return 0;
    }
    const std::string& prefix = options.prefix;
    const std::vector<std::string> names = {prefix + "-fma.csv", prefix + "-detuning.csv",
                                            prefix + "-lattice.toml", prefix + ".png", prefix + ".svg"};
    outputset outputs;
    int status = 0;
    try {
        fmarequest request = options.request;
        darequest& scan = request.scan;
        const std::vector<runinput> inputs = {
            {options.particlefile == "-" ? "" : options.particlefile, "the particle file (--particles)"},
            {options.latticefile, "the lattice file (--lattice)"}};
        if (!claimoutputs(&outputs, prefix, names, {}, inputs, &error)) throw ending{2, error};
        if (!loadlattice(options.latticefile, &scan.settings.lattice, &error)) throw ending{2, error};

        normalbeam beam;
        if (!requestbeam(scan, &beam, &error)) throw ending{2, error};
        particle centre;
        if (!dacentre(scan, &centre)) throw ending{2, noorbitmessage(scan, "--")};
        fmaresult result;
        if (options.particlefile.empty()) {
            result.table = requestgrid(scan, centre, beam, &stoprequest);
        } else {
            std::string text;
            if (!readinputfile(options.particlefile, "a particle file", usablememory() / 2, &text, &error,
                               &stoprequest))
                throw ending{stoprequest.load() ? 128 + stopsignal.load() : 2, error};
            const std::string shown = options.particlefile == "-" ? "standard input" : options.particlefile;
            if (!readparticlefile(text, daenergy(scan), centre, &result.table, &error))
                throw ending{2, shown + ": " + error};
            // The normal form is the closed orbit's at one energy: other energies have other tunes.
            for (const particle& p : result.table.initial)
                if (p.energy != beam.orbit.energy)
                    throw ending{2, shown + ": every particle must have the energy of the map (" +
                                        shortreal(beam.orbit.energy) + " MeV)"};
        }

        std::atomic<int64_t> done{0};
        cellwatch watch;
        watch.stop = &stoprequest;
        watch.finished = &done;
        const int64_t total = static_cast<int64_t>(result.table.size()), cells = scan.settings.run.cells;
        progressreporter progress("voxda-fma", options.progress, [&] {
            progressfigures f;
            f.done = done.load(std::memory_order_relaxed);
            f.total = total;
            const double seconds = progress.seconds();
            if (f.done > 0 && seconds > 0) {
                f.rate = static_cast<double>(f.done) * static_cast<double>(cells) / seconds;
                f.secondsleft = static_cast<double>(f.total - f.done) * seconds / static_cast<double>(f.done);
            }
            return f;
        });
        bool finished;
        try {
            finished = runfma(request, beam, &result, watch);
        } catch (const std::system_error& e) {
            progress.stop();
            throw ending{1, "cannot start the tracking's threads: " + std::string(e.what()) +
                                "; --threads 1 needs none"};
        }
        if (!finished || stoprequest.load()) {
            progress.stop();
            throw ending{128 + (stopsignal.load() ? stopsignal.load() : 2),
                         std::string("stopped by ") + (stopsignal.load() == SIGTERM ? "SIGTERM" : "SIGINT") +
                             "; nothing written"};
        }
        fitfmadetuning(beam, &result);

        fmainfo info;
        info.energy = beam.orbit.energy;
        info.cells = scan.settings.run.cells;
        info.math = mathmodename(scan.settings.engine.math);
        info.lattice = latticelabel(scan.settings.lattice);
        info.resonanceorder = request.resonanceorder;
        info.sigmas = scan.sigmas;
        plotfiles pictures;
        if (!fmaplot(result, beam, info, &pictures, &error)) {
            progress.stop();
            throw ending{1, error + "; no file written (the previous ones are kept)"};
        }
        appendoutput(&outputs, names[0], fmacsv(result));
        appendoutput(&outputs, names[1], detuningcsv(result));
        appendoutput(&outputs, names[2], scan.settings.lattice.source);
        appendoutput(&outputs, names[3], pictures.png);
        appendoutput(&outputs, names[4], pictures.svg);
        if (!commitoutputs(&outputs, &error)) {
            progress.stop();
            throw ending{1, error + "; no file written (the previous ones are kept)"};
        }
        progress.close(std::to_string(total) + " particles; wrote " + names[0] + ", " + names[1] + ", " +
                       names[2] + ", " + names[3] + " and " + names[4]);
        if (!result.fitted && options.progress.show)
            std::fprintf(stderr, "voxda-fma: %s\n", result.fitnote.c_str());
    } catch (const ending& e) {
        if (!e.message.empty()) std::fprintf(stderr, "voxda-fma: %s\n", oneline(e.message).c_str());
        status = e.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "voxda-fma: not enough memory\n");
        status = 1;
    }
    abandonoutputs(&outputs);
    return status;
}
