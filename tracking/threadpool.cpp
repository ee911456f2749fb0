// The persistent worker pool.
#include "tracking/threadpool.h"

#include <chrono>

namespace {

// How long a worker spins on the next job before it sleeps: the demo's frames hand out a job every
// millisecond or so with a few hundred microseconds of drawing and culling between, and a sleeping
// thread takes tens of microseconds to wake.
constexpr auto spintime = std::chrono::microseconds(300);
// Rounds the caller spins on the workers' last tasks before it yields.
constexpr int spinrounds = 2000;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

threadpool::threadpool(unsigned threads) {
    try {
        workers.reserve(threads > 0 ? threads - 1 : 0);
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { work(); });
    } catch (...) {
        // A thread the system refused (a limit on processes): the ones started end, and the
        // caller hears why instead of a pool that waits for a worker that never came.
        stop();
        throw;
    }
}

threadpool::~threadpool() { stop(); }

void threadpool::stop() {
    finish();
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping.store(true);
        generation.fetch_add(1);
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
}

// Takes task numbers until none is left.
void threadpool::drain(job& j) {
    for (size_t i = j.next.fetch_add(1, std::memory_order_relaxed); i < j.count;
         i = j.next.fetch_add(1, std::memory_order_relaxed)) {
        j.task(j.context, i);
        j.finished.fetch_add(1, std::memory_order_release);
    }
}

void threadpool::work() {
    unsigned long seen = 0;
    for (;;) {
        unsigned long now = generation.load(std::memory_order_acquire);
        if (now == seen) {
            const auto until = std::chrono::steady_clock::now() + spintime;
            for (int i = 1; now == seen; ++i) {
                relax();
                now = generation.load(std::memory_order_acquire);
                if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
            }
        }
        if (now == seen) {
            std::unique_lock<std::mutex> guard(lock);
            ++sleepers;
            wake.wait(guard, [&] { return generation.load(std::memory_order_acquire) != seen; });
            --sleepers;
            now = generation.load(std::memory_order_acquire);
        }
        if (stopping.load(std::memory_order_acquire)) return;
        seen = now;
        // Announced before current is read: the caller waits for looking to fall to 0 once it has
        // cleared current, so the job is never read after run() returns.
        looking.fetch_add(1, std::memory_order_seq_cst);
        if (job* j = current.load(std::memory_order_seq_cst)) drain(*j);
        looking.fetch_sub(1, std::memory_order_release);
    }
}

void threadpool::run(size_t count, void (*task)(void*, size_t), void* context) {
    if (count == 1 && !started()) {
        task(context, 0);  // waking a worker for one task costs more than it saves
        return;
    }
    start(count, task, context);
    finish();
}

void threadpool::start(size_t count, void (*task)(void*, size_t), void* context) {
    finish();  // one job at a time
    if (count == 0) return;
    pending.task = task;
    pending.context = context;
    pending.next.store(0, std::memory_order_relaxed);
    pending.finished.store(0, std::memory_order_relaxed);
    pending.count = count;
    if (workers.empty()) return;  // finish runs every task
    current.store(&pending, std::memory_order_seq_cst);
    {
        // Under the lock, so that a worker between its last look and its wait cannot miss it.
        std::lock_guard<std::mutex> guard(lock);
        generation.fetch_add(1, std::memory_order_release);
        if (sleepers > 0) wake.notify_all();
    }
}

void threadpool::finish() {
    if (!started()) return;
    const size_t count = pending.count;
    drain(pending);
    // Only tasks already begun by a worker are left: wait for them, spinning, then yielding.
    for (int i = 0; pending.finished.load(std::memory_order_acquire) < count; ++i)
        if (i < spinrounds)
            relax();
        else
            std::this_thread::yield();
    if (!workers.empty()) {
        current.store(nullptr, std::memory_order_seq_cst);
        // No worker may still be reading the job when it is reused.
        while (looking.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
    pending.count = 0;
}

unsigned threadsfor(unsigned requested) {
    if (requested > 0) return requested;
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
