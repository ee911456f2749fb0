// The time left of a trackcells run.
#include "tracking/cellsclock.h"

#include <algorithm>
#include <cmath>

#include "tracking/engine.h"

namespace {

// The particles a block of m is counted as.
double countedlanes(size_t m) { return static_cast<double>(std::max<size_t>(m, kernelblock / 2)); }

// Seconds per cell of a block of m particles on one thread, at the pace of blocks of pace.lanes.
double blockcellseconds(size_t m, const roundpace& pace) {
    return pace.secondspercell * countedlanes(m) / countedlanes(static_cast<size_t>(pace.lanes));
}

}  // namespace

cellsclock::cellsclock(size_t count, int64_t cellcount, unsigned threadcount, const roundpace* measured)
    : n(count),
      blocks((count + kernelblock - 1) / kernelblock),
      cells(cellcount),
      threads(threadcount),
      pace(measured ? *measured : roundpace{}),
      counted(blocks, false) {}

double cellsclock::secondsleft(const std::atomic<uint8_t>* done, const int64_t* lost,
                               const cellcounters& counters, double seconds,
                               const std::vector<int64_t>& rounds) {
    for (size_t b = 0; b < blocks; ++b) {
        // A block's particles are marked done together, once all their results are written.
        if (counted[b] || !done[b * kernelblock].load(std::memory_order_acquire)) continue;
        counted[b] = true;
        const size_t first = b * kernelblock, end = std::min(n, first + kernelblock);
        int64_t longest = 0;
        for (size_t k = first; k < end; ++k)
            longest = std::max(longest, lost[k] == survived ? cells : lost[k]);
        finishedcost += static_cast<double>(longest) * static_cast<double>(end - first);
        finishedrows += end - first;
    }
    const double work = static_cast<double>(counters.lanecells.load(std::memory_order_relaxed));
    if (!(work > 0) || !(seconds > 0)) return -1;
    const double rate = work / seconds;  // every busy thread together
    const double busy = static_cast<double>(std::clamp<size_t>(blocks, 1, threads));
    const double perrow =
        finishedrows ? finishedcost / static_cast<double>(finishedrows) : static_cast<double>(cells);
    const double inflight = work - finishedcost;
    const double workleft = std::max(0.0, static_cast<double>(n - finishedrows) * perrow - inflight);
    // A round timed by the rounds before it: its particle-cells left are cells of its blocks.
    // Otherwise the run's own rate is the pace, of its blocks' particles.
    const size_t lanes = std::min<size_t>(n, kernelblock);
    double left = workleft / rate;
    roundpace reference = pace;
    if (pace.secondspercell > 0)
        left = workleft / static_cast<double>(lanes) / busy * blockcellseconds(lanes, pace);
    else
        reference = {static_cast<double>(lanes) * busy / rate, static_cast<int>(lanes)};
    for (int64_t a : rounds) {
        const size_t particles = static_cast<size_t>(std::max<int64_t>(a, 0));
        const size_t roundblocks = (particles + kernelblock - 1) / kernelblock;
        const size_t onethread = (roundblocks + threads - 1) / threads;  // blocks a thread runs in turn
        left += static_cast<double>(onethread) * static_cast<double>(cells) *
                blockcellseconds(std::min<size_t>(particles, kernelblock), reference);
    }
    return left;
}

roundpace cellsclock::measuredpace(const int64_t* lost, double seconds) const {
    double blockcells = 0;  // cells of every block, one after another
    for (size_t b = 0; b < blocks; ++b) {
        int64_t longest = 0;
        for (size_t k = b * kernelblock; k < std::min(n, (b + 1) * kernelblock); ++k)
            longest = std::max(longest, lost[k] == survived ? cells : lost[k]);
        blockcells += static_cast<double>(longest);
    }
    const double busy = static_cast<double>(std::clamp<size_t>(blocks, 1, threads));
    if (!(blockcells > 0) || !(seconds > 0)) return pace;
    return {seconds * busy / blockcells, static_cast<int>(std::min<size_t>(n, kernelblock))};
}
