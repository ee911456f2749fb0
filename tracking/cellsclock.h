// The time left of a trackcells run, for progress lines, from what its blocks have done so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracking/kernelplan.h"

// trackcells hands out blocks of kernelblock particles; a block costs its particles (lost ones
// included) times the cells its longest-lived one travels. Finished blocks give the mean cost of a
// particle; the blocks to come are expected to cost as much, less what the running ones have done.
class cellsclock {
  public:
    // A run of n particles through `cells` cells on `threads` threads.
    cellsclock(size_t n, int64_t cells, unsigned threads);

    // Seconds left after `seconds` of work, from the run's done flags, its lost_at_cell values and
    // counters (tracking/engine.h's cellwatch); below 0 while nothing is known. extrawork is work to
    // come after the run, in particle-cells tracked on one thread (a later round of bisection).
    double secondsleft(const std::atomic<uint8_t>* done, const int64_t* lost, const cellcounters& counters,
                       double seconds, double extrawork = 0);

  private:
    size_t n, blocks;
    int64_t cells;
    unsigned threads;
    std::vector<bool> counted;  // finished blocks whose cost is in finishedcost
    double finishedcost = 0;    // particle-cells of the kernel
    size_t finishedrows = 0;
};
