// The handlers of SIGINT and SIGTERM that ask a long tool to stop.
#include "util/stopsignals.h"

#include <signal.h>

namespace {

stopflags request;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop request is set from a signal handler");

void onstopsignal(int signal) {
    request.signal.store(signal);
    request.asked.store(true);
}

}  // namespace

stopflags& processstop() { return request; }

void catchstopsignals() {
    struct sigaction action {};
    action.sa_handler = onstopsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
