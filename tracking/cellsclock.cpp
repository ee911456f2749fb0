// The time left of a trackcells run.
#include "tracking/cellsclock.h"

#include <algorithm>
#include <cmath>

#include "tracking/engine.h"

namespace {

// The particles a block of m is counted as: whole vectors of the widest target's eight doubles,
// plus what every step costs whatever the block carries, in particles' worth: little beside the C
// library's exp and sincos of each particle (exact), more beside our vector ones. Fitted to
// BM_cells_block (bench/tracking_bench.cpp) on AVX-512, a block of 1, 8, 19, 32 particles against
// one of 64: exact 0.15, 0.20, 0.42, 0.52 (counted 0.18, 0.18, 0.41, 0.53); vector 0.31, 0.30,
// 0.48, 0.57 (counted 0.30, 0.30, 0.50, 0.60).
double countedlanes(size_t m, mathmode math) {
    constexpr size_t vector = 8;
    const double step = math == mathmode::vector ? 16 : 4;
    return static_cast<double>((m + vector - 1) / vector * vector) + step;
}

}  // namespace

roundpace operator+(const roundpace& a, const roundpace& b) {
    return {a.threadseconds + b.threadseconds, a.lanecells + b.lanecells};
}

cellsclock::cellsclock(size_t count, int64_t cellcount, unsigned threadcount, mathmode mode,
                       const roundpace* measured)
    : n(count),
      blocks((count + kernelblock - 1) / kernelblock),
      cells(cellcount),
      threads(threadcount),
      math(mode),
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
    // Seconds of one thread per cell of one counted particle: the pace measured before, or this
    // run's own (its blocks of `lanes`, `busy` at a time).
    const size_t lanes = std::min<size_t>(n, kernelblock);
    const double perlane = countedlanes(lanes, math) / static_cast<double>(lanes);
    const double seconds1 =
        pace.lanecells > 0 ? pace.threadseconds / pace.lanecells : busy / (rate * perlane);
    double left = workleft * perlane * seconds1 / busy;
    for (int64_t a : rounds) {
        const size_t particles = static_cast<size_t>(std::max<int64_t>(a, 0));
        const size_t roundblocks = (particles + kernelblock - 1) / kernelblock;
        const size_t onethread = (roundblocks + threads - 1) / threads;  // blocks a thread runs in turn
        left += static_cast<double>(onethread) * static_cast<double>(cells) *
                countedlanes(std::min<size_t>(particles, kernelblock), math) * seconds1;
    }
    return left;
}

roundpace cellsclock::measuredpace(const int64_t* lost, double seconds) const {
    double lanecells = 0;  // cells of every block, one after another, times its counted particles
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * kernelblock, end = std::min(n, first + kernelblock);
        int64_t longest = 0;
        for (size_t k = first; k < end; ++k)
            longest = std::max(longest, lost[k] == survived ? cells : lost[k]);
        lanecells += static_cast<double>(longest) * countedlanes(end - first, math);
    }
    const double busy = static_cast<double>(std::clamp<size_t>(blocks, 1, threads));
    if (!(lanecells > 0) || !(seconds > 0)) return {};
    return {seconds * busy, lanecells};
}
