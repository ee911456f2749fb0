// MPI glue of the scan: the rows of each batch spread over the processes, results gathered on all.
#pragma once

#include <atomic>
#include <vector>

#include "studies/dascan.h"

// This process's place among the scan's processes.
struct mpiplace {
    int rank = 0, size = 1;
};

// Starts MPI (threads in use, calls from the main thread only) when a launcher started this
// process; returns this process's place.
mpiplace mpibegin(int* argc, char*** argv);
// Ends MPI (nothing when it was not started).
void mpiend();
// Whether `ok` holds on every process.
bool mpiall(bool ok);
// Rank 0's verdict for every process: what `ok` is on rank 0 (the others' values are ignored).
bool mpiagree(bool ok);

// One meeting of the processes of a study that deals its rows itself (the frequency map): every
// process gets the largest of each of the two numbers over the processes (a stop: the signal, or 1;
// still working: 1), and rank 0 gets every process's `mine` (each row's results as numbers) one
// process after another; the others get nothing. Every process must call it as often.
void mpimeet(const int here[2], int every[2]);
std::vector<double> mpigather(const std::vector<double>& mine, const mpiplace& place);

// The rows of each batch are dealt round-robin to the processes, each tracking its share on its
// own thread. About four times a second the processes meet: each tells the others whether it has
// finished its share and whether a signal stopped it, and sends rank 0 the results finished since
// the last meeting, so that rank 0's watch (called at each meeting, with the whole table) can save
// checkpoints that hold every process's finished rows. A stop on any process (the stop flag of
// control, set by a signal) stops every process at the next meeting; *stopsignal then holds the
// signal on every process. When the batch ends, every process holds every result, so that every
// process runs the same scan.
batchtracker mpitracker(const dasettings& settings, const cellwatch& control, scanwatch watch,
                        const mpiplace& place, std::atomic<int>* stopsignal);
