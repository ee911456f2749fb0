// Long calls: the work runs on its own thread while the calling thread, without the GIL, watches
// for Ctrl+C; an interrupt sets the stop flag, which the work checks between its pieces.
#pragma once

#include <pybind11/pybind11.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace py = pybind11;

// Runs work() to its end, or until Ctrl+C sets stop and the work returns; then raises
// KeyboardInterrupt (or what a signal handler raised), or rethrows what the work threw. tick (may
// be empty) is called with the GIL every 50 ms while the work runs: a progress display.
// The GIL is let go and taken back by hand: when the interpreter exits while the call runs in a
// daemon thread, taking the GIL back ends this thread by unwinding it (pthread_exit), and the
// work must then be stopped and joined first, with nothing on the way that takes the GIL again.
// The thread is then parked until the process ends rather than unwound further: the callers'
// frames would drop references to Python objects without the GIL while the interpreter is being
// torn down (a data race ThreadSanitizer reports).
template <class Work>
void runinterruptible(Work work, std::atomic<bool>& stop, const std::function<void()>& tick = {}) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure, tickfailure;
    bool interrupted = false;
    PyThreadState* state = PyEval_SaveThread();
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
    } catch (...) {
        PyEval_RestoreThread(state);  // no thread: the system_error reaches Python as RuntimeError
        throw;
    }
    try {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            lock.unlock();
            PyEval_RestoreThread(state);
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                stop = true;
            } else if (tick) {
                // A display that fails (a closed sys.stderr) stops the work and raises.
                try {
                    tick();
                } catch (abi::__forced_unwind&) {
                    throw;
                } catch (...) {
                    tickfailure = std::current_exception();
                    stop = true;
                }
            }
            state = PyEval_SaveThread();
            lock.lock();
            if (interrupted || tickfailure) break;
        }
    } catch (abi::__forced_unwind&) {
        // The interpreter is exiting: the work stops and is waited for, and the thread waits for
        // the process to end (leaving the catch would need the unwinding to go on).
        stop = true;
        worker.join();
        for (;;) pause();
    }
    worker.join();
    PyEval_RestoreThread(state);
    if (interrupted) throw py::error_already_set();  // KeyboardInterrupt, or what a handler raised
    if (tickfailure) std::rethrow_exception(tickfailure);
    if (failure) std::rethrow_exception(failure);
}
