// The time left of a trackcells run, for progress lines, from what its blocks have done so far,
// and of the rounds of bisection a scan still has to run after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracking/kernelplan.h"

// How fast a round of bisection ran: the seconds per cell of one of its blocks, of `lanes`
// particles, on one thread (the round's start and end included).
struct roundpace {
    double secondspercell = -1;  // below 0: no round measured yet
    int lanes = 0;
};

// trackcells hands out blocks of kernelblock particles; a block costs its particles (lost ones
// included) times the cells its longest-lived one travels. Finished blocks give the mean cost of a
// particle; the blocks to come are expected to cost as much, less what the running ones have done.
// A block of few particles costs more per particle: the vector paths step half a block or more at
// a time and every step has a cost of its own, so a block is counted as at least half a block.
class cellsclock {
  public:
    // A run of n particles through `cells` cells on `threads` threads. Given `pace` (measured on
    // earlier rounds), the run is itself a round of bisection and is timed by it.
    cellsclock(size_t n, int64_t cells, unsigned threads, const roundpace* pace = nullptr);

    // Seconds left after `seconds` of work, from the run's done flags, its lost_at_cell values and
    // counters (tracking/engine.h's cellwatch); below 0 while nothing is known. `rounds` holds the
    // particles of each round of bisection to come after the run, each particle running every cell
    // (one at the edge mostly survives), a round's blocks spread over the threads.
    double secondsleft(const std::atomic<uint8_t>* done, const int64_t* lost, const cellcounters& counters,
                       double seconds, const std::vector<int64_t>& rounds = {});
    // The pace of the finished run as a round of bisection, from its lost_at_cell values and the
    // seconds it took.
    roundpace measuredpace(const int64_t* lost, double seconds) const;

  private:
    size_t n, blocks;
    int64_t cells;
    unsigned threads;
    roundpace pace;
    std::vector<bool> counted;  // finished blocks whose cost is in finishedcost
    double finishedcost = 0;    // particle-cells of the kernel
    size_t finishedrows = 0;
};
