// voxda-optics' whole run from its command line, as main runs it and as a fuzz target runs it:
// the options, the lattice, the output set claimed before the work, the scan, the CSV on standard
// output and the pictures.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "studies/optics.h"
#include "studies/plots.h"
#include "tools/opticsoptions.h"
#include "tools/runhooks.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "util/outputset.h"
#include "util/progress.h"
#include "util/version.h"

// What the caller gives a run besides its command line.
struct opticshooks : runhooks {
    // Energies beyond which nothing is computed (status 0 after the checks): the fuzz target's
    // budget; 0: none.
    size_t energybudget = 0;
};

namespace opticsrun {

using ending = runending;

}  // namespace opticsrun

// The whole run; returns the exit status: 0 done, 1 a file or picture could not be made or the
// machine refused threads or memory, 2 bad input (nothing computed), 128 + the signal when
// SIGINT or SIGTERM stopped it (nothing written).
inline int runoptics(int argc, char** argv, const char* helptext, const opticshooks& hooks) {
    using opticsrun::ending;
    std::atomic<bool> nostop{false};
    std::atomic<int> nosignal{0};
    std::atomic<bool>& stop = hooks.stop ? *hooks.stop : nostop;
    std::atomic<int>& signal = hooks.stopsignal ? *hooks.stopsignal : nosignal;
    outputset outputs;
    int status = 0;
    try {
        opticsoptions options;
        std::string error;
        if (!parseopticsoptions(argc, argv, &options, &error)) throw ending{2, error};
        if (options.help) {
            return printhelp("voxda-optics", options.version ? versionline("voxda-optics") : helptext);
        }
        opticsrequest request = options.request;
        if (!loadlattice(options.latticefile, options.errorsfile, &request.lattice, &error))
            throw ending{2, error};
        if (options.printerrors) {
            std::fputs(errortablecsv(request.lattice).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        // The files, claimed before anything is computed (a ring's orbit and errors besides).
        const std::string& prefix = options.prefix;
        const bool ring = request.lattice.cellsperturn > 1,
                   errors = request.lattice.errorsfrom != errorsource::none;
        std::vector<std::string> names = {prefix + ".png", prefix + ".svg", prefix + "-lattice.toml"};
        if (ring) names.push_back(prefix + "-orbit.csv");
        if (errors) names.push_back(prefix + "-errors.csv");
        if (!prefix.empty() && !claimoutputs(&outputs, prefix, names, {},
                                             {{options.latticefile, "the lattice file (--lattice)"},
                                              {options.errorsfile, "the table of errors (--errors)"}},
                                             &error))
            throw ending{2, error};
        const latticedef& lattice = request.lattice;

        std::vector<opticsrow> rows;
        const std::vector<double> energies = opticsenergies(request);
        if (hooks.energybudget && energies.size() > hooks.energybudget) throw ending{0, ""};
        std::atomic<int64_t> done{0};
        progresssettings shown = options.progress;
        shown.show = shown.show && hooks.progress;
        progressreporter progress("voxda-optics", shown, [&] {
            progressfigures f;
            f.done = done.load(std::memory_order_relaxed);
            f.total = static_cast<int64_t>(energies.size());
            f.items = "energies";
            f.rateunit = "energies/s";
            steadypace(&f, progress.seconds());
            return f;
        });
        try {
            rows = opticsscan(energies, request.engine, &stop, lattice, &done);
        } catch (const std::system_error& e) {
            throw ending{1, std::string("cannot start the tracking's threads: ") + e.what() +
                                "; --threads 1 needs none"};
        } catch (const std::bad_alloc&) {
            throw ending{1, "not enough memory for the scan"};
        }
        if (stop.load())
            throw ending{128 + signal.load(),
                         std::string("stopped by ") + (signal.load() == SIGINT ? "SIGINT" : "SIGTERM") +
                             " after " + std::to_string(rows.size()) + " energies; nothing written"};
        std::string csv = opticscsv(rows, ring);
        if (std::fwrite(csv.data(), 1, csv.size(), stdout) != csv.size() || std::fflush(stdout) != 0)
            throw ending{1, "cannot write the CSV to standard output"};
        if (!prefix.empty()) {
            plotfiles pictures;
            if (!opticsplot(rows, mathmodename(request.engine.math), latticelabel(lattice), &pictures,
                            &error))
                throw ending{1, error + "; no file written (the previous ones are kept)"};
            appendoutput(&outputs, names[0], pictures.png);
            appendoutput(&outputs, names[1], pictures.svg);
            appendoutput(&outputs, names[2], lattice.source);
            if (ring) appendoutput(&outputs, prefix + "-orbit.csv", ringorbitcsv(rows));
            if (errors) appendoutput(&outputs, prefix + "-errors.csv", errortablecsv(lattice));
            if (!commitoutputs(&outputs, &error))
                throw ending{1, error + "; no file written (the previous ones are kept)"};
        }
        progress.close(std::to_string(rows.size()) + (rows.size() == 1 ? " energy" : " energies") +
                       (prefix.empty() ? "" : "; wrote " + names[0] + ", " + names[1] + " and " + names[2]));
    } catch (const ending& e) {
        // A progress line was cleared as its reporter went out of scope.
        if (!e.message.empty()) std::fprintf(stderr, "voxda-optics: %s\n", oneline(e.message).c_str());
        status = e.status;
    }
    abandonoutputs(&outputs);
    return status;
}
