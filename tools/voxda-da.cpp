// voxda-da: dynamic-aperture scan of the FODO cell, on one machine or over MPI processes.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "tools/darun.h"
#include "tools/mpisanitizer.h"

namespace {

std::atomic<bool> stoprequest{false};
std::atomic<int> stopsignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop flag is set from a signal handler");

void onstopsignal(int signal) {
    stopsignal.store(signal);
    stoprequest.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    // Looked at by the kernels after every cell, by the waits between, by the file reader.
    struct sigaction action {};
    action.sa_handler = onstopsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    dahooks hooks;
    hooks.stop = &stoprequest;
    hooks.stopsignal = &stopsignal;
    return runda(argc, argv, hooks);
}
