// Long calls: the work runs on its own thread while the calling thread, without the GIL, watches
// for Ctrl+C; an interrupt sets the stop flag, which the work checks between its pieces.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace py = pybind11;

// Runs work() to its end, or until Ctrl+C sets stop and the work returns; then raises
// KeyboardInterrupt (or what a signal handler raised), or rethrows what the work threw. tick (may
// be empty) is called with the GIL every 50 ms while the work runs: a progress display.
template <class Work>
void runinterruptible(Work work, std::atomic<bool>& stop, const std::function<void()>& tick = {}) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure, tickfailure;
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            lock.unlock();
            {
                py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    stop = true;
                } else if (tick) {
                    // A display that fails (a closed sys.stderr) stops the work and raises.
                    try {
                        tick();
                    } catch (...) {
                        tickfailure = std::current_exception();
                        stop = true;
                    }
                }
            }
            lock.lock();
            if (interrupted || tickfailure) break;
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted) throw py::error_already_set();  // KeyboardInterrupt, or what a handler raised
    if (tickfailure) std::rethrow_exception(tickfailure);
    if (failure) std::rethrow_exception(failure);
}
