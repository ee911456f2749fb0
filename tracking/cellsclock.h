// The time left of a trackcells run, for progress lines, from what its blocks have done so far,
// and of the rounds of bisection a scan still has to run after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracking/engine.h"
#include "tracking/kernelplan.h"

// How fast finished runs went, summed over them: seconds of one thread per cell of one particle
// as a block counts it (see cellsclock), the runs' starts and ends included.
struct roundpace {
    double threadseconds = 0;  // seconds each run took, times the threads it kept busy
    double lanecells = 0;      // cells every block ran, times the particles the block counts as
};

// The sum of two paces: the runs of both.
roundpace operator+(const roundpace& a, const roundpace& b);

// trackcells hands out blocks of kernelblock particles; a block costs its particles (lost ones
// included) times the cells its longest-lived one travels. Finished blocks give the mean cost of a
// particle; the blocks to come are expected to cost as much, less what the running ones have done.
// A block of few particles costs more per particle: the kernels step whole vectors and every step
// has a cost of its own, whatever the block carries.
class cellsclock {
  public:
    // A run of n particles through `cells` cells on `threads` threads in `math`. Given a measured
    // `pace` (of earlier runs: a round of bisection is timed by those before it), the run is timed
    // by it; otherwise by its own rate.
    cellsclock(size_t n, int64_t cells, unsigned threads, mathmode math, const roundpace* pace = nullptr);

    // Seconds left after `seconds` of work, from the run's done flags, its lost_at_cell values and
    // counters (tracking/engine.h's cellwatch); below 0 while nothing is known. `rounds` holds the
    // particles of each round of bisection to come after the run, each particle running every cell
    // (one at the edge mostly survives), a round's blocks spread over the threads.
    double secondsleft(const std::atomic<uint8_t>* done, const int64_t* lost, const cellcounters& counters,
                       double seconds, const std::vector<int64_t>& rounds = {});
    // The pace of the finished run, from its lost_at_cell values and the seconds it took.
    roundpace measuredpace(const int64_t* lost, double seconds) const;

  private:
    size_t n, blocks;
    int64_t cells;
    unsigned threads;
    mathmode math;
    roundpace pace;
    std::vector<bool> counted;  // finished blocks whose cost is in finishedcost
    double finishedcost = 0;    // particle-cells of the kernel
    size_t finishedrows = 0;
};
