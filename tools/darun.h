// voxda-da from its command line to its files, as a function of its own (the tool's main installs
// the signal handlers and calls it; the command-line fuzz target calls it too, with a budget).
//
// The order of a run: the options; every name the run writes checked and claimed (the output set
// and its lock, the checkpoint's folder and lock: util/outputset.h); the lattice; the memory the
// scan will take, planned from its rows; the particles (a grid or a file); the centre; a
// checkpoint read and replayed against the scan; the engine started; the tracking; the files
// written as one set. Anything wrong before the tracking ends the run with status 2 and one line.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "studies/checkpoint.h"
#include "studies/dascan.h"
#include "studies/fmascan.h"
#include "studies/plots.h"
#include "studies/seeds.h"
#include "tools/daoptions.h"
#include "tools/runhooks.h"
#include "tracking/engineowner.h"
#include "tracking/latticefile.h"
#include "tracking/magneterrors.h"
#include "tracking/particlefile.h"
#include "util/inputfile.h"
#include "util/memoryplan.h"
#include "util/outputset.h"
#include "util/progress.h"
#include "util/version.h"
#ifdef VOXDA_HAVE_MPI
#include "studies/mpi/mpiscan.h"
#endif

// What the caller gives a run besides its command line.
struct dahooks : runhooks {
    // Particle-cells beyond which the scan is not tracked (status 0 after the checks): the fuzz
    // target's budget; 0: none.
    uint64_t maxwork = 0;
    // The bytes a run may take when --max-memory is not given (0: what the machine gives).
    uint64_t memory = 0;
};

namespace darun {

using ending = runending;

// The files a run writes under its prefix, in the order they are put in place: the table, the
// summaries (a grid's aperture per angle and over the angles, or a beam's survival against
// cells), the lattice, and the pictures unless left out.
inline std::vector<std::string> outputnames(const std::string& prefix, bool beam, bool plots,
                                            bool indicators = false) {
    std::vector<std::string> names = {prefix + ".csv"};
    if (beam) {
        names.push_back(prefix + "-survival.csv");
    } else {
        names.push_back(prefix + "-da.csv");
        names.push_back(prefix + "-da-summary.csv");
        names.push_back(prefix + "-fit.csv");
    }
    if (indicators) names.push_back(prefix + "-indicators.csv");
    names.push_back(prefix + "-lattice.toml");
    if (plots) {
        names.push_back(prefix + ".png");
        names.push_back(prefix + ".svg");
        if (!beam) {
            names.push_back(prefix + "-fit.png");
            names.push_back(prefix + "-fit.svg");
        }
    }
    return names;
}

// The files of a scan over seeds: each seed's table, apertures and errors, then the table and
// summary over the seeds, the lattice and the picture unless left out.
inline std::vector<std::string> seedoutputnames(const std::string& prefix, int64_t from, int64_t to,
                                                bool plots) {
    std::vector<std::string> names;
    for (int64_t s = from; s <= to; ++s)
        for (const char* suffix : {".csv", "-da.csv", "-da-summary.csv", "-errors.csv"})
            names.push_back(prefix + "-seed" + std::to_string(s) + suffix);
    for (const char* suffix : {"-seeds.csv", "-seeds-summary.csv", "-lattice.toml"})
        names.push_back(prefix + suffix);
    if (plots) {
        names.push_back(prefix + "-seeds.png");
        names.push_back(prefix + "-seeds.svg");
    }
    return names;
}

// The checkpoint of one seed's scan: beside the run's own name, kept until the whole run is done,
// so that a stop in any seed resumes there with the seeds before it replayed from theirs.
inline std::string seedcheckpoint(const std::string& checkpoint, int64_t seed) {
    return checkpoint + "-seed" + std::to_string(seed);
}

// The rows a particle file holds at most: a beam file's particles by its length, a CSV text's
// lines after the header.
inline uint64_t linesof(const std::string& text) {
    if (isbeamfile(text)) return text.size() / sizeof(particle) + 1;
    uint64_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + 1;
}

// "a, b and c".
inline std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

inline const char* signalname(int signal) {
    return signal == 2 ? "SIGINT" : signal == 15 ? "SIGTERM" : "a signal";
}

// The scan's watch: its figures to the progress line and, on rank 0 with a checkpoint, the
// finished rows saved every `every` seconds (a save that fails is said once; the scan goes on).
inline scanwatch savingwatch(progressreporter* progress, const std::string& checkpoint, int rank,
                             double every, const datable& table, const std::string& parameters,
                             const std::function<void(const std::string&)>& say) {
    struct saving {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        bool warned = false;
    };
    auto state = std::make_shared<saving>();
    return [=, &table, &parameters](const scanprogress& p,
                                    const std::function<std::vector<int64_t>()>& snapshot) {
        progressfigures figures;
        figures.done = p.done;
        figures.total = p.rows;
        figures.rate = p.rate;
        figures.secondsleft = p.secondsleft;
        progress->update(figures);
        if (checkpoint.empty() || rank != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - state->last).count() < every) return;
        state->last = now;
        const std::vector<int64_t> lost = snapshot();
        int why = 0;
        if (!savecheckpoint(checkpoint, table, &lost, parameters, &why) && !state->warned) {
            say(checkpoint + ": cannot save the checkpoint: " + std::strerror(why) + "; going on");
            state->warned = true;
        }
    };
}

// Runs one phase of the checks before the work on every process (an MPI run's processes all call
// it): a fault found on some processes only ends all of them, rank 0's line the one shown (another's
// line is printed by its process, prefixed with `program`, when rank 0 had none); `code` is the
// status of the processes without a fault of their own.
inline void agree(const std::function<void()>& phase, int code, int rank, const char* program) {
    ending failure{0, ""};
    bool failed = false;
    try {
        phase();
    } catch (const ending& e) {
        failure = e;
        failed = true;
    }
#ifdef VOXDA_HAVE_MPI
    if (mpiall(!failed)) return;
    const bool rankzero = !mpiagree(!failed);
    if (failed && !rankzero && rank != 0)
        std::fprintf(stderr, "%s (process %d): %s\n", program, rank, oneline(failure.message).c_str());
    throw failed ? failure : ending{code, ""};
#else
    (void)code;
    (void)rank;
    (void)program;
    if (failed) throw failure;
#endif
}

// The fault of a checkpoint name before the work ("" when none): one of the outputs or the
// inputs, or a name that cannot be written; else its lock is taken and temporaries that dead runs
// left beside it are removed.
inline std::string claimcheckpoint(const std::string& checkpoint, const std::vector<std::string>& names,
                                   const std::vector<runinput>& inputs, namelock* lock) {
    std::string fault;
    for (const std::string& name : names)
        if (fault.empty() && samefile(checkpoint, name))
            fault = "the checkpoint " + checkpoint + " is one of the outputs (" + name +
                    "): choose another --checkpoint or -o";
    if (fault.empty()) fault = checkoutputname(checkpoint, inputs, {});
    if (fault.empty() && takelock(lock, checkpoint, &fault)) removestaletemporaries(outputtarget(checkpoint));
    return fault;
}

// The first process claims every name of the run before the work: the checkpoint (when there is
// one; `inputs` starts with the particle file and the lattice) and the outputs, whose set's lock it
// takes. A fault ends the run with status 2.
inline void claimrunnames(int rank, const std::string& checkpoint, const std::vector<std::string>& names,
                          const std::vector<runinput>& inputs, namelock* checkpointlock, outputset* outputs,
                          const std::string& prefix) {
    if (rank != 0) return;
    std::string fault;
    if (!checkpoint.empty())
        fault = claimcheckpoint(checkpoint, names, {inputs[0], inputs[1]}, checkpointlock);
    if (fault.empty()) claimoutputs(outputs, prefix, names, {}, inputs, &fault);
    if (!fault.empty()) throw ending{2, fault};
}

// A scan over seeds (--seeds): the same rows in the ring of every seed, one seed after another,
// each spread over the threads and processes as a single scan; the files go into the run's output
// set, which the caller has claimed (names from seedoutputnames) and commits here. Throws ending.
inline void seedscan(const daoptions& options, const dasettings& base, const datable& grid,
                     const std::vector<std::string>& names, int rank, outputset* outputs,
                     progressreporter* progress, const std::function<void(const std::string&)>& say,
                     std::atomic<bool>& stop, std::atomic<int>& signal
#ifdef VOXDA_HAVE_MPI
                     ,
                     const mpiplace& place
#endif
) {
    const int64_t cells = base.run.cells;
    const std::string& checkpointfile = options.checkpointfile;
    const uint64_t memory = options.maxmemory ? options.maxmemory : usablememory();
    std::vector<seedresult> results;
    size_t next = 0;
    for (int64_t seed = options.seedfrom; seed <= options.seedto; ++seed) {
        dasettings settings = base;
        settings.lattice = withseed(base.lattice, static_cast<uint64_t>(seed));
        datable table = grid;
        const std::string saved = checkpointfile.empty() ? "" : seedcheckpoint(checkpointfile, seed);
        // The parameters print every row: for the checkpoints alone.
        const std::string parameters = saved.empty() ? "" : scanparameters(table, settings, &stop);
        if (stop.load())
            throw ending{128 + (signal.load() ? signal.load() : 2),
                         "stopped by " + std::string(signalname(signal.load())) + " in seed " +
                             std::to_string(seed) + " before its tracking; " +
                             (saved.empty() ? "nothing saved (--checkpoint FILE keeps the seeds done)"
                                            : "the seeds before it are saved beside " + checkpointfile +
                                                  "; run the same command again to resume")};
        std::vector<savedrow> resume;
        bool resuming = false;
        std::string error;
        if (!saved.empty() && access(outputtarget(saved).c_str(), F_OK) == 0) {
            std::string text;
            bool other = false;
            if (!readinputfile(saved, "a checkpoint", memory / 2, &text, &error, &stop))
                throw ending{stop.load() ? 128 + (signal.load() ? signal.load() : 2) : 2, error};
            if (!readcheckpoint(text, parameters, maxscanrows(table.size(), settings), cells, &resume, &other,
                                &error) ||
                !checkresume(resume, table, settings, &error))
                throw ending{2, saved + ": " + error +
                                    (other ? "; remove it or choose another --checkpoint file" : "")};
            resuming = true;
        }
        cellwatch control;
        control.stop = &stop;
        scanwatch watch = savingwatch(progress, saved, rank, options.every, table, parameters, say);
#ifdef VOXDA_HAVE_MPI
        batchtracker track = place.size > 1 ? mpitracker(settings, control, watch, place, &signal)
                                            : localtracker(settings, control, watch);
#else
        batchtracker track = localtracker(settings, control, watch);
#endif
        const bool finished = runscan(&table, settings, track, resuming ? &resume : nullptr);
        int why = 0;
        if (!finished) {
            const int sig = signal.load();
            if (sig == 0) throw ending{1, "stopped: another process of the run failed"};
            const std::string what =
                "stopped by " + std::string(signalname(sig)) + " in seed " + std::to_string(seed) + "; ";
            if (saved.empty())
                say(what + "nothing saved (--checkpoint FILE keeps the seeds done)");
            else if (rank != 0 || savecheckpoint(saved, table, nullptr, parameters, &why))
                say(what + "the seeds so far saved beside " + checkpointfile +
                    "; run the same command again to resume");
            else
                say(what + saved + ": cannot save the checkpoint: " + std::strerror(why));
            throw ending{128 + sig, ""};
        }
        // The seed is done: its checkpoint, whole, lets a later stop resume after it.
        if (!saved.empty() && rank == 0 && !savecheckpoint(saved, table, nullptr, parameters, &why))
            say(saved + ": cannot save the checkpoint: " + std::strerror(why) + "; going on");
        results.push_back({static_cast<uint64_t>(seed), aperturesummaries(table, cells)});
        if (rank == 0) {
            writetablecsv(
                table, nullptr,
                [&](const std::string& piece) { return appendoutput(outputs, names[next], piece); },
                settings.lattice.cellsperturn);
            appendoutput(outputs, names[next + 1], aperturecsv(table, cells));
            appendoutput(outputs, names[next + 2], aperturesummarycsv(table, cells));
            appendoutput(outputs, names[next + 3], errortablecsv(settings.lattice));
        }
        next += 4;
    }
    if (rank != 0) return;
    const std::vector<seedsummary> summary = summariseseeds(results);
    plotfiles pictures;
    std::string why;
    const std::string title = "Dynamic aperture over seeds " + std::to_string(options.seedfrom) + " to " +
                              std::to_string(options.seedto) + " (" + mathmodename(base.engine.math) +
                              " math)";
    if (options.plots && !seedsplot(results, summary, title, &pictures, &why))
        throw ending{1, why + "; no file written (the previous ones are kept)"};
    appendoutput(outputs, names[next++], seedscsv(results));
    appendoutput(outputs, names[next++], seedsummarycsv(summary));
    appendoutput(outputs, names[next++], base.lattice.source);
    if (options.plots) {
        appendoutput(outputs, names[next++], pictures.png);
        appendoutput(outputs, names[next++], pictures.svg);
    }
    if (!commitoutputs(outputs, &why))
        throw ending{1, why + "; no file written (the previous ones are kept)"};
    for (int64_t seed = options.seedfrom; !checkpointfile.empty() && seed <= options.seedto; ++seed)
        unlink(outputtarget(seedcheckpoint(checkpointfile, seed)).c_str());
    progress->close("wrote " + std::to_string(names.size()) + " files over seeds " +
                    std::to_string(options.seedfrom) + " to " + std::to_string(options.seedto) + " (" +
                    std::to_string(grid.size()) + " particles, " + std::to_string(cells) + " cells each)");
}

}  // namespace darun

// The whole run; returns the exit status: 0 done, 1 a file or picture could not be made or the
// machine refused a resource (threads, memory), 2 bad input (refused before the tracking),
// 128 + the signal when SIGINT or SIGTERM stopped it (after the scan too: its files are then
// complete).
inline int runda(int argc, char** argv, const dahooks& hooks) {
    using darun::ending;
    int rank = 0;                           // only rank 0 speaks and writes
    progressreporter* reporting = nullptr;  // the progress line, cleared before a message
    auto say = [&](const std::string& line) {
        if (reporting) reporting->stop();
        if (rank == 0 && !line.empty()) std::fprintf(stderr, "voxda-da: %s\n", oneline(line).c_str());
    };
    daoptions options;
    std::string error;
    if (!parsedaoptions(argc, argv, &options, &error)) {
        if (const char* r = std::getenv("OMPI_COMM_WORLD_RANK")) rank = std::atoi(r);
        say(error);
        return 2;
    }
    if (options.help) {
        return printhelp("voxda-da", options.version ? versionline("voxda-da") : dahelptext());
    }
#ifdef VOXDA_HAVE_MPI
    const mpiplace place = mpibegin(&argc, &argv);
    rank = place.rank;
#endif
    const std::string &prefix = options.prefix, &checkpointfile = options.checkpointfile;
    const bool beam = !options.particlefile.empty();
    std::vector<std::string> names =
        options.seeds ? darun::seedoutputnames(prefix, options.seedfrom, options.seedto, options.plots)
                      : darun::outputnames(prefix, beam, options.plots, options.indicators);
    // From the start, so that a slow start (a large particle file, an orbit far from the reference)
    // shows too; rank 0 reports for every process.
    progresssettings shown = options.progress;
    shown.show = shown.show && hooks.progress && rank == 0;
    progressreporter progress("voxda-da", shown);
    reporting = &progress;
    auto stage = [&](const std::string& what) {
        progressfigures f;
        f.stage = what;
        progress.update(f);
    };
    outputset outputs;
    namelock checkpointlock;
    std::atomic<bool> nostop{false};
    std::atomic<int> nosignal{0};
    std::atomic<bool>& stop = hooks.stop ? *hooks.stop : nostop;
    std::atomic<int>& signal = hooks.stopsignal ? *hooks.stopsignal : nosignal;
    auto stoppedstatus = [&] { return 128 + (signal.load() ? signal.load() : 2); };
    int status = 0;

    darequest request = options.request;
    dasettings& settings = request.settings;
    datable table;
    normalbeam sigmabeam;  // the normal modes of a grid in sigmas
    std::string parameters;
    std::vector<savedrow> resume;
    bool resuming = false;
    try {
        // A fault found on some processes only ends all of them: the processes agree first, and
        // rank 0's line is the one shown (another's, when rank 0 had none).
        auto agree = [&](const std::function<void()>& phase, int code) {
            darun::agree(phase, code, rank, "voxda-da");
        };

        // The lattice first, alike on every process: whether its ring has errors decides a file.
        agree(
            [&] {
                if (!loadlattice(options.latticefile, options.errorsfile, &settings.lattice, &error))
                    throw ending{2, error};
                if (options.seeds && settings.lattice.errorsfrom != errorsource::generator)
                    throw ending{2,
                                 "--seeds needs a lattice whose errors come from the generator ([errors] in "
                                 "the lattice file)"};
            },
            2);
        if (options.printerrors) {
            // Every seed's table one after another, a seed column first.
            std::string text = options.seeds ? std::string() : errortablecsv(settings.lattice);
            for (int64_t s = options.seedfrom; options.seeds && s <= options.seedto; ++s) {
                const std::string t =
                    errortablecsv(withseed(settings.lattice, static_cast<uint64_t>(s)), true);
                text += s == options.seedfrom ? t : t.substr(t.find('\n') + 1);
            }
            if (rank == 0 && (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0))
                throw ending{1, "cannot write the table to standard output"};
            throw ending{0, ""};
        }
        if (!options.seeds && settings.lattice.errorsfrom != errorsource::none)
            names.insert(std::find(names.begin(), names.end(), prefix + "-lattice.toml") + 1,
                         prefix + "-errors.csv");

        // Every name this run writes, before anything else: only rank 0 writes.
        const std::vector<runinput> inputs = {
            {options.particlefile == "-" ? "" : options.particlefile, "the particle file (--particles)"},
            {options.latticefile, "the lattice file (--lattice)"},
            {checkpointfile, "the checkpoint (--checkpoint)"},
            {options.errorsfile, "the table of errors (--errors)"}};
        agree(
            [&] {
                darun::claimrunnames(rank, checkpointfile, names, inputs, &checkpointlock, &outputs, prefix);
            },
            2);

        // The lattice, the memory plan, the particles, the centre and a checkpoint: alike on every
        // process.
        agree(
            [&] {
                const uint64_t memory = options.maxmemory ? options.maxmemory
                                        : hooks.memory    ? hooks.memory
                                                          : usablememory();
                const std::string memorywhere = options.maxmemory ? "--max-memory" : "this machine";
                std::string text;
                uint64_t rows = 0, angles = 0;
                if (options.particlefile.empty()) {
                    rows = saturatedproduct(static_cast<uint64_t>(request.amplitudes.count),
                                            static_cast<uint64_t>(request.angles.count));
                    angles = static_cast<uint64_t>(request.angles.count);
                } else {
                    stage("reading " + (options.particlefile == "-" ? std::string("standard input")
                                                                    : oneline(options.particlefile)));
                    if (!readinputfile(options.particlefile, "a particle file", memory / 2, &text, &error,
                                       &stop))
                        throw ending{stop.load() ? stoppedstatus() : 2, error};
                    rows = darun::linesof(text);
                    angles = rows / 2;  // an angle is bisected only when it has two rows or more
                }
                if (std::string plan =
                        checkdamemory(rows, angles, settings, text.size(), memory, memorywhere);
                    !plan.empty())
                    throw ending{2, plan};

                // The centre of the scan: the closed orbit at the energy, or the axis.
                particle centre;
                if (request.aboutorbit) stage("finding the closed orbit");
                // Over seeds every ring starts from the same initial conditions: those about the
                // perfect ring's closed orbit.
                darequest centred = request;
                if (options.seeds) centred.settings.lattice = perfectring(settings.lattice);
                if (!dacentre(centred, &centre)) throw ending{2, noorbitmessage(request, "--")};
                settings.centre = centre;
                if (options.particlefile.empty()) {
                    // A grid in sigmas lies in the normal-mode plane of the closed orbit.
                    if ((request.sigmas || options.indicators) && !requestbeam(request, &sigmabeam, &error))
                        throw ending{2, error};
                    stage("making the grid");
                    table = requestgrid(request, centre, sigmabeam, &stop);
                } else {
                    const std::string shown =
                        options.particlefile == "-" ? "standard input" : options.particlefile;
                    if (!readparticlefile(text, daenergy(request), centre, &table, &error))
                        throw ending{2, shown + ": " + error};
                    // The indicators measure in the normal modes of the closed orbit at one energy.
                    if (options.indicators) {
                        if (!requestbeam(request, &sigmabeam, &error)) throw ending{2, error};
                        for (const particle& p : table.initial)
                            if (p.energy != sigmabeam.orbit.energy)
                                throw ending{
                                    2, shown + ": --indicators needs every particle at the scan's energy (" +
                                           shortreal(sigmabeam.orbit.energy) + " MeV)"};
                    }
                }

                // A checkpoint of this very scan resumes it (over seeds, each seed's its own). The
                // parameters print every row: for the checkpoints alone.
                if (!options.seeds && !checkpointfile.empty())
                    parameters = scanparameters(table, settings, &stop);
                if (stop.load())
                    throw ending{stoppedstatus(), "stopped by " +
                                                      std::string(darun::signalname(signal.load())) +
                                                      " before the tracking; nothing tracked"};
                if (!options.seeds && !checkpointfile.empty() &&
                    access(outputtarget(checkpointfile).c_str(), F_OK) == 0) {
                    std::string saved;
                    bool other = false;
                    if (!readinputfile(checkpointfile, "a checkpoint", memory / 2, &saved, &error, &stop))
                        throw ending{stop.load() ? stoppedstatus() : 2, error};
                    if (!readcheckpoint(saved, parameters, maxscanrows(table.size(), settings),
                                        settings.run.cells, &resume, &other, &error) ||
                        !checkresume(resume, table, settings, &error))
                        throw ending{2, checkpointfile + ": " + error +
                                            (other ? "; remove it or choose another --checkpoint file" : "")};
                    resuming = true;
                }
            },
            2);
        const int64_t cells = settings.run.cells;
        const uint64_t seeds =
            options.seeds ? static_cast<uint64_t>(options.seedto - options.seedfrom + 1) : 1;
        if (hooks.maxwork &&
            saturatedproduct(saturatedproduct(table.size(), static_cast<uint64_t>(cells > 0 ? cells : 1)),
                             seeds) > hooks.maxwork)
            throw ending{0, ""};

        // The engine, started before the work: a machine that refuses its threads says so now.
        agree(
            [&] {
                try {
                    engineloan warm = borrowengine(settings.engine, settings.lattice);
                } catch (const std::system_error& e) {
                    throw ending{1, "cannot start the tracking's threads: " + std::string(e.what()) +
                                        " (a limit on processes?); --threads 1 needs none"};
                } catch (const std::bad_alloc&) {
                    throw ending{1, "not enough memory to start the tracking"};
                }
            },
            1);

        if (options.seeds) {
            darun::seedscan(options, settings, table, names, rank, &outputs, &progress, say, stop, signal
#ifdef VOXDA_HAVE_MPI
                            ,
                            place
#endif
            );
            throw ending{0, ""};
        }

        // The scan.
        cellwatch control;
        control.stop = &stop;
        scanwatch watch =
            darun::savingwatch(&progress, checkpointfile, rank, options.every, table, parameters, say);
#ifdef VOXDA_HAVE_MPI
        batchtracker track = place.size > 1 ? mpitracker(settings, control, watch, place, &signal)
                                            : localtracker(settings, control, watch);
#else
        batchtracker track = localtracker(settings, control, watch);
#endif
        const bool finished = runscan(&table, settings, track, resuming ? &resume : nullptr);

        if (!finished) {
            const int sig = signal.load();
            if (sig == 0) throw ending{1, "stopped: another process of the run failed"};
            int64_t done = 0;
            for (int64_t l : table.lost) done += l != pending;
            const std::string what = "stopped by " + std::string(darun::signalname(sig)) + "; ";
            const std::string count =
                std::to_string(done) + " of " + std::to_string(table.size()) + " particles";
            int why = 0;
            if (checkpointfile.empty())
                say(what + count + " were done, nothing saved (--checkpoint FILE keeps them)");
            else if (rank != 0 || savecheckpoint(checkpointfile, table, nullptr, parameters, &why))
                say(what + count + " saved in " + checkpointfile + "; run the same command again to resume");
            else
                say(what + checkpointfile + ": cannot save the checkpoint: " + std::strerror(why));
            throw ending{128 + sig, ""};
        }

        if (rank == 0) {
            survivalinfo info;
            info.energy = daenergy(request);
            info.cells = cells;
            info.math = mathmodename(settings.engine.math);
            info.haveorbit = request.aboutorbit;
            info.orbit = settings.centre;
            info.accelerate = settings.run.accelerate;
            info.acceleratefrom = settings.run.from;
            info.accelerateto = settings.run.to;
            // A beam from a file is no grid: its picture shows the particles in space and phase.
            plotfiles pictures, fitpictures;
            std::string why;
            if (options.plots && !(beam ? beamsurvivalmap(table, info, &pictures, &why)
                                        : survivalmap(table, info, &pictures, &why)))
                throw ending{1, why + "; no file written (the previous ones are kept)"};
            // A grid's DA against cells, ten counts per decade, and its fit.
            longtermda longterm;
            if (!beam) {
                longterm = longtermaperture(table, cells, options.fitfrom);
                if (options.plots && !longtermplot(longterm, info, &fitpictures, &why))
                    throw ending{1, why + "; no file written (the previous ones are kept)"};
            }
            size_t next = 0;
            writetablecsv(
                table, nullptr,
                [&](const std::string& piece) { return appendoutput(&outputs, names[next], piece); },
                settings.lattice.cellsperturn);
            ++next;
            // A beam from a file is no grid: its summary is its survival against cells.
            if (beam) {
                // Amplitudes in the optics of the closed orbit; none when it has no normal modes.
                normalbeam optics = sigmabeam;
                if (!optics.known && !requestbeam(request, &optics, &why)) optics = normalbeam{};
                appendoutput(&outputs, names[next++], survivalcsv(beamsurvival(table, cells, optics)));
            } else {
                appendoutput(&outputs, names[next++],
                             aperturecsv(table, cells, request.sigmas ? &sigmabeam : nullptr));
                appendoutput(&outputs, names[next++], aperturesummarycsv(table, cells));
                appendoutput(&outputs, names[next++], fitcsv(longterm));
            }
            if (options.indicators) {
                // Each row again, with its tangent vector and back (tracking/tangent.h); the
                // losses are the scan's own.
                std::vector<int64_t> lost;
                std::vector<double> values;
                cellwatch indicatorwatch;
                indicatorwatch.stop = &stop;
                if (!scanindicators(table, settings, sigmabeam, indicatorwatch, &lost, &values))
                    throw ending{stoppedstatus(), "stopped by " + std::string(darun::signalname(signal)) +
                                                      " while measuring the indicators; nothing written"};
                appendoutput(&outputs, names[next++], indicatorscsv(lost, values));
            }
            appendoutput(&outputs, names[next++], settings.lattice.source);
            if (settings.lattice.errorsfrom != errorsource::none)
                appendoutput(&outputs, names[next++], errortablecsv(settings.lattice));
            if (options.plots) {
                appendoutput(&outputs, names[next++], pictures.png);
                appendoutput(&outputs, names[next++], pictures.svg);
                if (!beam) {
                    appendoutput(&outputs, names[next++], fitpictures.png);
                    appendoutput(&outputs, names[next++], fitpictures.svg);
                }
            }
            if (!commitoutputs(&outputs, &why))
                throw ending{1, why + "; no file written (the previous ones are kept)"};
            if (!checkpointfile.empty()) unlink(outputtarget(checkpointfile).c_str());
            progress.close("wrote " + darun::listed(names) + " (" + std::to_string(table.size()) +
                           " particles, " + std::to_string(cells) + " cells)");
        }
        // A signal that came once the scan was done: the files are whole, and the status says it.
        if (stop.load())
            throw ending{stoppedstatus(), "stopped by " + std::string(darun::signalname(signal)) +
                                              " after the scan; its files are complete"};
    } catch (const ending& e) {
        say(e.message);
        status = e.status;
    } catch (const std::bad_alloc&) {
        say("not enough memory (more than planned; --max-memory sets a smaller bound)");
        status = 1;
    } catch (const std::system_error& e) {
        say(std::string("the system refused a resource: ") + e.what() + " (a limit on processes?)");
        status = 1;
    }
    abandonoutputs(&outputs);
    releaselock(&checkpointlock);
#ifdef VOXDA_HAVE_MPI
    mpiend();
#endif
    return status;
}
