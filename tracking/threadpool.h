// A persistent pool of worker threads that share out numbered tasks; the caller works too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// The threads start once and wait between jobs: a frame never creates a thread or allocates.
// One caller at a time, with one job at a time: a started job must be finished before the next.
class threadpool {
  public:
    // threads: total threads working on a job, the caller's included (at least 1). Throws
    // std::system_error (with no thread left running) when the system refuses one.
    explicit threadpool(unsigned threads);
    ~threadpool();
    threadpool(const threadpool&) = delete;
    threadpool& operator=(const threadpool&) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers.size()) + 1; }

    // Calls task(context, index) once for every index below count, spread over the threads in
    // increasing order of index from one shared counter; returns when all have returned. The
    // caller never waits for a worker that has not started: it takes the tasks left itself.
    void run(size_t count, void (*task)(void* context, size_t index), void* context);

    // run() in two halves, so that the caller can do other work while the workers take tasks:
    // start hands the job to the workers and returns at once (with no workers nothing runs yet);
    // finish takes every task no worker has begun, waits for those under way and returns when
    // all have returned. context must stay valid until then. finish without a started job
    // returns at once.
    void start(size_t count, void (*task)(void* context, size_t index), void* context);
    void finish();
    bool started() const { return pending.count != 0; }

  private:
    struct job {
        void (*task)(void*, size_t) = nullptr;
        void* context = nullptr;
        size_t count = 0;                 // 0 while no job is started
        std::atomic<size_t> next{0};      // the next task to take
        std::atomic<size_t> finished{0};  // tasks that have returned
    };

    void work();
    void stop();  // ends and joins the workers
    static void drain(job& j);

    job pending;  // the started job, read by the workers through current
    std::vector<std::thread> workers;
    std::atomic<job*> current{nullptr};        // the caller's job while it runs
    std::atomic<unsigned> looking{0};          // workers that may still read current
    std::atomic<unsigned long> generation{0};  // counts jobs, and the stop
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable wake;
    unsigned sleepers = 0;  // workers waiting on wake, guarded by lock
};

// Threads to use for a requested count: 0 means every core the machine reports.
unsigned threadsfor(unsigned requested);
