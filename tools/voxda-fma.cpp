// voxda-fma: the frequency map, chaos indicators and detuning of a lattice's cell, on one machine
// or over MPI processes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "studies/plots.h"
#include "tools/darun.h"
#include "tools/fmaoptions.h"
#include "tools/mpisanitizer.h"
#include "util/stopsignals.h"

namespace {

// References into the process's stop state, which catchstopsignals sets up at the start of main;
// the tracking and waits below read them.
std::atomic<bool>& stoprequest = processstop().asked;
std::atomic<int>& stopsignal = processstop().signal;

// Between meetings of an MPI run's processes; a stop is looked at every lookperiod.
constexpr auto meetingperiod = std::chrono::milliseconds(250);
// The loop sleeps this long between looks, so a stop is noticed within about 20 ms, even between
// meetings.
constexpr auto lookperiod = std::chrono::milliseconds(20);

}  // namespace

int main(int argc, char** argv) {
    catchstopsignals();

    using darun::ending;
    // Stays 0 until MPI has started, so a run without MPI always speaks.
    int rank = 0;  // only rank 0 speaks and writes
    progressreporter* reporting = nullptr;
    // Stops the progress line before printing; an empty line prints nothing, which the signal
    // ending below relies on.
    auto say = [&](const std::string& line) {
        if (reporting) reporting->stop();
        if (rank == 0 && !line.empty()) std::fprintf(stderr, "voxda-fma: %s\n", oneline(line).c_str());
    };
    fmaoptions options;
    std::string error;
    if (!parsefmaoptions(argc, argv, &options, &error)) {
        // MPI has not started yet, so the rank comes from Open MPI's environment variable, and
        // under mpirun only rank 0 reports the bad option; with no variable set, rank stays 0.
        if (const char* r = std::getenv("OMPI_COMM_WORLD_RANK")) rank = std::atoi(r);
        say(error);
        return 2;
    }
    if (options.help) {
        // Help and version are answered before MPI starts.
        return printhelp("voxda-fma", options.version ? versionline("voxda-fma") : fmahelptext());
    }
#ifdef VOXDA_HAVE_MPI
    const mpiplace place = mpibegin(&argc, &argv);
    rank = place.rank;
#else
    // Without MPI the run is one process, rank 0 of size 1, with the same field names as mpiplace.
    const struct { int rank = 0, size = 1; } place;
#endif
    progresssettings shown = options.progress;
    // Only rank 0 shows progress, whatever the settings ask.
    shown.show = shown.show && rank == 0;
    progressreporter progress("voxda-fma", shown);
    reporting = &progress;
    const std::string &prefix = options.prefix, &checkpointfile = options.checkpointfile;
    // The five outputs all come from the prefix: prefix "run" gives run-fma.csv, run-detuning.csv,
    // run-lattice.toml, run.png and run.svg.
    const std::vector<std::string> names = {prefix + "-fma.csv", prefix + "-detuning.csv",
                                            prefix + "-lattice.toml", prefix + ".png", prefix + ".svg"};
    outputset outputs;
    namelock checkpointlock;
    // Status is 128 plus the signal number, with 2 used when no signal was recorded, which gives
    // 130.
    auto stoppedstatus = [&] { return 128 + (stopsignal.load() ? stopsignal.load() : 2); };
    int status = 0;
    try {
        // Each setup phase below passes 2, the bad-input status.
        auto agree = [&](const std::function<void()>& phase, int code) {
            darun::agree(phase, code, rank, "voxda-fma");
        };
        fmarequest request = options.request;
        darequest& scan = request.scan;
        // A particle file of "-" is passed to claimrunnames as an empty name, since standard input
        // is no file name that can clash.
        const std::vector<runinput> inputs = {
            {options.particlefile == "-" ? "" : options.particlefile, "the particle file (--particles)"},
            {options.latticefile, "the lattice file (--lattice)"},
            {checkpointfile, "the checkpoint (--checkpoint)"}};
        // Every name this run writes, before anything else: only rank 0 writes.
        agree(
            [&] {
                darun::claimrunnames(rank, checkpointfile, names, inputs, &checkpointlock, &outputs, prefix);
            },
            2);

        // The lattice, the normal modes, the particles and a checkpoint: alike on every process.
        normalbeam beam;
        fmaresult result;
        std::string parameters;
        size_t restored = 0;
        agree(
            [&] {
                // The lattice is loaded before checkfmarequest runs, because the request can be
                // judged only against it.
                if (!loadlattice(options.latticefile, &scan.settings.lattice, &error)) throw ending{2, error};
                // Again with the lattice: a ring with magnet errors needs whole turns.
                if (std::string fault = checkfmarequest(request, "--"); !fault.empty())
                    throw ending{2, fault};
                if (!requestbeam(scan, &beam, &error)) throw ending{2, error};
                particle centre;
                if (!dacentre(scan, &centre)) throw ending{2, noorbitmessage(scan, "--")};
                if (options.particlefile.empty()) {
                    result.table = requestgrid(scan, centre, beam, &stoprequest);
                } else {
                    std::string text;
                    // The read is capped at half of usablememory and watches the stop flag.
                    if (!readinputfile(options.particlefile, "a particle file", usablememory() / 2, &text,
                                       &error, &stoprequest))
                        throw ending{stoprequest.load() ? stoppedstatus() : 2, error};
                    const std::string shown =
                        options.particlefile == "-" ? "standard input" : options.particlefile;
                    if (!readparticlefile(text, daenergy(scan), centre, &result.table, &error))
                        throw ending{2, shown + ": " + error};
                    // The normal form is the closed orbit's at one energy: other energies have other tunes.
                    for (const particle& p : result.table.initial)
                        if (p.energy != beam.orbit.energy)
                            throw ending{2, shown + ": every particle must have the energy of the map (" +
                                                shortreal(beam.orbit.energy) + " MeV)"};
                }
                // Every row starts pending and every value NaN, so a row not tracked is never
                // mistaken for a result.
                result.table.lost.assign(result.table.size(), pending);
                result.values.assign(result.table.size() * fmacolumns,
                                     std::numeric_limits<double>::quiet_NaN());
                // Built before the checkpoint is read because readfmacheckpoint is given it, and
                // its "other" flag asks for a remedy when the file was written by a different run.
                parameters = fmaparameters(result, request);
                // A stop while the grid was laid out leaves it cut short: nothing to save.
                if (stoprequest.load())
                    throw ending{stoppedstatus(), "stopped by " +
                                                      std::string(darun::signalname(stopsignal.load())) +
                                                      " before the tracking; nothing tracked"};
                // A checkpoint is read only when its target already exists; restored rows are no
                // longer pending, so they are left out of the shares below.
                if (!checkpointfile.empty() && access(outputtarget(checkpointfile).c_str(), F_OK) == 0) {
                    std::string saved;
                    bool other = false;
                    if (!readinputfile(checkpointfile, "a checkpoint", usablememory() / 2, &saved, &error,
                                       &stoprequest))
                        throw ending{stoprequest.load() ? stoppedstatus() : 2, error};
                    if (!readfmacheckpoint(saved, parameters, scan.settings.run.cells, &result, &restored,
                                           &other, &error))
                        throw ending{2, checkpointfile + ": " + error +
                                            (other ? "; remove it or choose another --checkpoint file" : "")};
                }
            },
            2);

        // The rows not done yet, dealt round-robin to the processes, each tracking its share on a
        // thread while the processes meet about four times a second: each tells whether a signal
        // stopped it or its share is over, and sends rank 0 the rows finished since, so that rank
        // 0's checkpoints hold every process's. A stop on any process stops them all.
        const size_t total = result.table.size();
        const int64_t cells = scan.settings.run.cells;
        std::vector<size_t> mine;
        {
            size_t j = 0;
            // j counts pending rows only, so with three processes the pending rows go to ranks 0,
            // 1, 2, 0, ... whatever restored rows lie between them.
            for (size_t i = 0; i < total; ++i)
                if (result.table.lost[i] == pending &&
                    j++ % static_cast<size_t>(place.size) == static_cast<size_t>(place.rank))
                    mine.push_back(i);
        }
        std::atomic<bool> stopall{false};
        cellwatch control;
        control.stop = &stopall;
        fmarowrun run(request, beam, result.table, mine, control);
        // Holds positions in this process's share, not table rows; run.row(k) turns one into a
        // row.
        std::vector<size_t> unsent(run.size());
        for (size_t k = 0; k < unsent.size(); ++k) unsent[k] = k;
        // Rows finished since the last meeting go to rank 0 as numbers: row, lost, the values.
        auto fresh = [&] {
            std::vector<double> out;
            std::vector<size_t> still;
            for (size_t k : unsent) {
                if (!run.done(k)) {
                    still.push_back(k);
                    continue;
                }
                out.push_back(static_cast<double>(run.row(k)));
                out.push_back(static_cast<double>(run.lost(k)));
                out.insert(out.end(), run.values(k), run.values(k) + fmacolumns);
            }
            unsent.swap(still);
            return out;
        };
        auto gather = [&] {
            std::vector<double> numbers = fresh();
#ifdef VOXDA_HAVE_MPI
            if (place.size > 1) numbers = mpigather(numbers, place);
#endif
            // Steps through the numbers in records of 2 + fmacolumns, so with fmacolumns 5 they
            // start at 0, 7, 14 and so on; a short tail is ignored.
            for (size_t at = 0; at + 2 + fmacolumns <= numbers.size(); at += 2 + fmacolumns)
                setfmarow(&result, static_cast<size_t>(numbers[at]), static_cast<int64_t>(numbers[at + 1]),
                          numbers.data() + at + 2);
        };
        const auto begun = std::chrono::steady_clock::now();
        auto lastmeeting = begun, lastsave = begun;
        bool stopped = false, alldone = false, savewarned = false;
        while (!stopped && !alldone) {
            std::this_thread::sleep_for(lookperiod);
            const bool stophere = stoprequest.load();
            if (stophere) stopall.store(true);
            const auto now = std::chrono::steady_clock::now();
            // One process meets only itself: at every look.
            if (!stophere && !run.over() && place.size > 1 && now - lastmeeting < meetingperiod) continue;
            lastmeeting = now;
            // here[0] is the signal number (at least 1) for a stop here, 1 for a failed run, 0
            // otherwise; here[1] is 1 while this share still runs. every starts as these and, with
            // MPI, mpimeet fills it from all processes.
            int here[2] = {stophere       ? std::max(stopsignal.load(), 1)
                           : run.failed() ? 1
                                          : 0,
                           run.over() ? 0 : 1};
            int every[2] = {here[0], here[1]};
#ifdef VOXDA_HAVE_MPI
            if (place.size > 1) mpimeet(here, every);
#endif
            gather();
            if (every[0] > 0) {
                stopped = true;
                stopall.store(true);
                // A value above 1 is a signal number, stored so that this process ends with the
                // status of the signal another process got.
                if (every[0] > 1) stopsignal.store(every[0]);
            }
            alldone = every[1] == 0;
            // The progress line and checkpoints are rank 0's alone.
            if (rank != 0) continue;
            progressfigures f;
            // done includes restored rows, but rate and time left use only rows tracked in this
            // run: 100 new rows in 10 s with 900 left gives 90 seconds left.
            for (size_t i = 0; i < total; ++i) f.done += result.table.lost[i] != pending;
            f.total = static_cast<int64_t>(total);
            const double seconds = std::chrono::duration<double>(now - begun).count();
            const int64_t fresh = f.done - static_cast<int64_t>(restored);
            if (fresh > 0 && seconds > 0) {
                f.rate = static_cast<double>(fresh) * static_cast<double>(cells) / seconds;
                f.secondsleft = static_cast<double>(f.total - f.done) * seconds / static_cast<double>(fresh);
            }
            progress.update(f);
            // Periodic saves happen only while rows remain; a stop saves once below, and a
            // finished run writes its files instead.
            if (checkpointfile.empty() || stopped || alldone ||
                std::chrono::duration<double>(now - lastsave).count() < options.every)
                continue;
            lastsave = now;
            int why = 0;
            // A failed save is reported once and the run goes on.
            if (!savefmacheckpoint(checkpointfile, result, parameters, &why) && !savewarned) {
                say(checkpointfile + ": cannot save the checkpoint: " + std::strerror(why) + "; going on");
                savewarned = true;
            }
        }
        // Returns any exception the tracking thread raised.
        const std::exception_ptr failure = run.finish();
        gather();  // every process's last rows, before a failure here ends this process
        if (failure) {
            // Only system_error becomes a message here; any other exception goes on to the outer
            // handlers.
            try {
                std::rethrow_exception(failure);
            } catch (const std::system_error& e) {
                throw ending{1, "cannot start the tracking's threads: " + std::string(e.what()) +
                                    " (a limit on processes?); --threads 1 needs none"};
            }
        }
        if (stopped) {
            const int sig = stopsignal.load();
            // A stop with no signal number means every[0] was 1: some process's tracking failed.
            if (sig == 0) throw ending{1, "stopped: another process of the run failed"};
            size_t done = 0;
            for (int64_t l : result.table.lost) done += l != pending;
            const std::string what = "stopped by " + std::string(darun::signalname(sig)) + "; " +
                                     std::to_string(done) + " of " + std::to_string(total) + " particles";
            int why = 0;
            if (checkpointfile.empty())
                say(what + " were done, nothing saved (--checkpoint FILE keeps them)");
            else if (rank != 0 || savefmacheckpoint(checkpointfile, result, parameters, &why))
                say(what + " saved in " + checkpointfile + "; run the same command again to resume");
            else
                say(what + " done; " + checkpointfile +
                    ": cannot save the checkpoint: " + std::strerror(why));
            // Empty message: everything was already said above, and the status is 128 plus the
            // signal.
            throw ending{128 + sig, ""};
        }

        if (rank == 0) {
            fitfmadetuning(beam, &result);
            fmainfo info;
            info.energy = beam.orbit.energy;
            info.cells = cells;
            info.math = mathmodename(scan.settings.engine.math);
            info.lattice = latticelabel(scan.settings.lattice);
            info.resonanceorder = request.resonanceorder;
            info.sigmas = scan.sigmas;
            plotfiles pictures;
            // The plot is made before any file is committed, so its failure leaves the previous
            // files in place.
            if (!fmaplot(result, beam, info, &pictures, &error))
                throw ending{1, error + "; no file written (the previous ones are kept)"};
            appendoutput(&outputs, names[0], fmacsv(result));
            appendoutput(&outputs, names[1], detuningcsv(result));
            appendoutput(&outputs, names[2], scan.settings.lattice.source);
            appendoutput(&outputs, names[3], pictures.png);
            appendoutput(&outputs, names[4], pictures.svg);
            if (!commitoutputs(&outputs, &error))
                throw ending{1, error + "; no file written (the previous ones are kept)"};
            // The checkpoint is removed only after the files are committed, as the map is then
            // complete.
            if (!checkpointfile.empty()) unlink(outputtarget(checkpointfile).c_str());
            progress.close(std::to_string(total) + " particles; wrote " + darun::listed(names));
            // When the detuning fit failed, its note is shown unless progress lines are off.
            if (!result.fitted && options.progress.show)
                std::fprintf(stderr, "voxda-fma: %s\n", result.fitnote.c_str());
        }
        // A signal that came once the map was done: the files are whole, and the status says it.
        if (stoprequest.load())
            throw ending{stoppedstatus(), "stopped by " + std::string(darun::signalname(stopsignal)) +
                                              " after the map; its files are complete"};
    } catch (const ending& e) {
        say(e.message);
        status = e.status;
    } catch (const std::bad_alloc&) {
        say("not enough memory");
        status = 1;
    } catch (const std::system_error& e) {
        say(std::string("the system refused a resource: ") + e.what() + " (a limit on processes?)");
        status = 1;
    }
    // Reached on every path, success or failure; MPI is ended only after outputs and the
    // checkpoint lock are released.
    abandonoutputs(&outputs);
    releaselock(&checkpointlock);
#ifdef VOXDA_HAVE_MPI
    mpiend();
#endif
    return status;
}
