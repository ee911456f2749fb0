// MPI glue of the scan: the rows of each batch spread over the processes, results gathered on all.
#include "studies/mpi/mpiscan.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "tracking/threadpool.h"

namespace {

// Between meetings: a signal sent to every process (mpirun passes one on, then kills the processes
// a second later) is answered at the next one, which leaves time to save the checkpoint.
constexpr auto meetingperiod = std::chrono::milliseconds(250);
constexpr auto lookperiod = std::chrono::milliseconds(20);

bool started = false;  // MPI_Init was called

// Waits for a meeting's requests, looking every millisecond rather than spinning in MPI, which
// would take a core from the tracking threads while this process waits for the others.
void waitforall(MPI_Request* requests, int count) {
    for (int done = 0;;) {
        MPI_Testall(count, requests, &done, MPI_STATUSES_IGNORE);
        if (done) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// True when a launcher (mpirun, mpiexec, srun) started this process: each sets one of these
// for the processes it starts.
bool launched() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(name)) return true;
    return false;
}

// Results as (row, lost) pairs.
struct result {
    int64_t row, lost;
};

// Gathers every process's pairs on rank 0 (all = true: on every process).
std::vector<result> gatherresults(const std::vector<result>& mine, const mpiplace& place, bool all) {
    const int n = static_cast<int>(mine.size() * 2);
    std::vector<int> counts(static_cast<size_t>(place.size)), offsets(static_cast<size_t>(place.size));
    if (all)
        MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    else
        MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    int total = 0;
    for (size_t r = 0; r < counts.size(); ++r) {
        offsets[r] = total;
        total += counts[r];
    }
    std::vector<result> every(all || place.rank == 0 ? static_cast<size_t>(total) / 2 : 0);
    if (all)
        MPI_Allgatherv(mine.data(), n, MPI_INT64_T, every.data(), counts.data(), offsets.data(), MPI_INT64_T,
                       MPI_COMM_WORLD);
    else
        MPI_Gatherv(mine.data(), n, MPI_INT64_T, every.data(), counts.data(), offsets.data(), MPI_INT64_T, 0,
                    MPI_COMM_WORLD);
    return every;
}

}  // namespace

mpiplace mpibegin(int* argc, char*** argv) {
    mpiplace place;
    // A process started on its own is the only one: MPI would start a runtime of its own (a
    // session directory and shared memory in /tmp, a background daemon) for nothing, and
    // fail when /tmp is full, where the scan alone would run.
    if (!launched()) return place;
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    started = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &place.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &place.size);
    return place;
}

void mpiend() {
    if (started) MPI_Finalize();
    started = false;
}

bool mpiall(bool ok) {
    if (!started) return ok;
    int here = ok ? 1 : 0, every = 0;
    MPI_Allreduce(&here, &every, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return every != 0;
}

bool mpiagree(bool ok) {
    if (!started) return ok;
    int verdict = ok ? 1 : 0;
    MPI_Bcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return verdict != 0;
}

void mpimeet(const int here[2], int every[2]) {
    MPI_Request request;
    MPI_Iallreduce(here, every, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &request);
    waitforall(&request, 1);
}

std::vector<double> mpigather(const std::vector<double>& mine, const mpiplace& place) {
    const int n = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<size_t>(place.size)), offsets(static_cast<size_t>(place.size));
    MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    int total = 0;
    for (size_t r = 0; r < counts.size(); ++r) {
        offsets[r] = total;
        total += counts[r];
    }
    std::vector<double> every(place.rank == 0 ? static_cast<size_t>(total) : 0);
    MPI_Gatherv(mine.data(), n, MPI_DOUBLE, every.data(), counts.data(), offsets.data(), MPI_DOUBLE, 0,
                MPI_COMM_WORLD);
    return every;
}

batchtracker mpitracker(const dasettings& settings, const cellwatch& control, scanwatch watch,
                        const mpiplace& place, std::atomic<int>* stopsignal) {
    // Rank 0 times its own share of each batch and of the rounds of bisection to come: the
    // processes take equal shares and run side by side. Rounds are timed as the local tracker's are.
    auto pace = std::make_shared<roundpace>();
    return [&settings, control, watch, place, stopsignal, pace](datable& table, size_t first, size_t end) {
        std::vector<size_t> waiting;
        for (size_t i = first; i < end; ++i)
            if (table.lost[i] == pending) waiting.push_back(i);
        const size_t size = static_cast<size_t>(place.size), rank = static_cast<size_t>(place.rank);
        std::vector<size_t> mine;
        for (size_t j = rank; j < waiting.size(); j += size) mine.push_back(waiting[j]);

        std::atomic<bool> stopall{false};
        cellwatch c = control;
        c.stop = &stopall;
        rowrun run(table, mine, settings, c);
        const bool timed = rank == 0 && watch;
        cellsclock clock(mine.size(), settings.run.cells, threadsfor(settings.engine.threads),
                         settings.engine.math, first > 0 ? pace.get() : nullptr);
        std::vector<int64_t> later;
        if (timed && settings.refine > 0) later = laterrounds(table, settings);
        for (int64_t& rows : later)
            rows = (rows + static_cast<int64_t>(size) - 1) / static_cast<int64_t>(size);
        std::vector<size_t> unsent(mine.size());
        for (size_t k = 0; k < unsent.size(); ++k) unsent[k] = k;
        bool stopped = false, alldone = false;
        auto lastmeeting = std::chrono::steady_clock::now();
        const auto begun = lastmeeting;
        // One meeting: every process calls it the same number of times, since each goes on until
        // a meeting's common verdict says the batch is over.
        auto meet = [&] {
            const bool stophere = control.stop && control.stop->load();
            const int signal = stopsignal ? stopsignal->load() : 0;
            // A process whose engine failed stops the others as a signal would (its own error
            // ends it once the batch is over).
            int here[2] = {stophere ? std::max(signal, 1) : run.failed() ? 1 : 0, run.over() ? 0 : 1};
            int every[2] = {0, 0};
            // Cells travelled so far by every process's particles, finished or not, for the rate.
            const int64_t cellshere = run.counters().particlecells.load(std::memory_order_relaxed);
            int64_t cells = 0;
            MPI_Request requests[2];
            MPI_Iallreduce(here, every, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &requests[0]);
            MPI_Iallreduce(&cellshere, &cells, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD, &requests[1]);
            waitforall(requests, 2);
            std::vector<result> fresh;
            std::vector<size_t> still;
            for (size_t k : unsent) {
                if (run.done(k))
                    fresh.push_back({static_cast<int64_t>(run.row(k)), run.lost(k)});
                else
                    still.push_back(k);
            }
            unsent.swap(still);
            for (const result& r : gatherresults(fresh, place, false))
                table.lost[static_cast<size_t>(r.row)] = r.lost;
            if (every[0] > 0) {
                stopped = true;
                stopall.store(true);
                if (every[0] > 1 && stopsignal) stopsignal->store(every[0]);
            }
            alldone = every[1] == 0;
            if (rank == 0 && watch) {
                scanprogress p;
                p.rows = static_cast<int64_t>(table.size());
                p.batchrows = static_cast<int64_t>(waiting.size());
                for (size_t i = 0; i < table.size(); ++i) p.done += table.lost[i] != pending;
                for (size_t j = 0; j < waiting.size(); ++j) p.batchdone += table.lost[waiting[j]] != pending;
                p.particlecells = cells;
                // Rank 0 knows the results gathered at the meetings and every process's cells; the
                // time left is its own share's.
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
                if (seconds > 0) p.rate = static_cast<double>(p.particlecells) / seconds;
                p.secondsleft =
                    clock.secondsleft(run.doneflags(), run.lostvalues(), run.counters(), seconds, later);
                watch(p, [&table] { return table.lost; });
            }
            lastmeeting = std::chrono::steady_clock::now();
        };
        while (!stopped && !alldone) {
            const bool over = run.waitover(lookperiod);
            // A stop here is told at once, and so is the end of this process's rows (the last
            // process to finish ends the batch); otherwise the processes meet on the clock.
            const bool stophere = control.stop && control.stop->load();
            if (stophere) stopall.store(true);
            if (stophere || over || std::chrono::steady_clock::now() - lastmeeting >= meetingperiod) meet();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        if (run.finish(table) && timed) *pace = *pace + clock.measuredpace(run.lostvalues(), seconds);
        // Every process gets every result of the batch (its own are in its table already).
        std::vector<result> own;
        for (size_t k = 0; k < run.size(); ++k)
            if (run.done(k)) own.push_back({static_cast<int64_t>(run.row(k)), run.lost(k)});
        for (const result& r : gatherresults(own, place, true))
            table.lost[static_cast<size_t>(r.row)] = r.lost;
        return !stopped;
    };
}
