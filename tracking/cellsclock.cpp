// The time left of a trackcells run.
#include "tracking/cellsclock.h"

#include <algorithm>

#include "tracking/engine.h"

cellsclock::cellsclock(size_t count, int64_t cellcount, unsigned threadcount)
    : n(count),
      blocks((count + kernelblock - 1) / kernelblock),
      cells(cellcount),
      threads(threadcount),
      counted(blocks, false) {}

double cellsclock::secondsleft(const std::atomic<uint8_t>* done, const int64_t* lost,
                               const cellcounters& counters, double seconds, double extrawork) {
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
    const double perrow =
        finishedrows ? finishedcost / static_cast<double>(finishedrows) : static_cast<double>(cells);
    const double inflight = work - finishedcost;
    const double left = std::max(0.0, static_cast<double>(n - finishedrows) * perrow - inflight) / rate;
    const double onethread = rate / static_cast<double>(std::clamp<size_t>(blocks, 1, threads));
    return left + extrawork / onethread;
}
