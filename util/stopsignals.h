// SIGINT and SIGTERM as a request to stop: the long tools look at the flag between pieces of their
// work, save what they can and end with 128 + the signal.
#pragma once

#include <atomic>

struct stopflags {
    std::atomic<bool> asked{false};
    std::atomic<int> signal{0};  // the signal that asked
};

// The process's one request, set by the handlers catchstopsignals installs.
stopflags& processstop();
// Installs handlers of SIGINT and SIGTERM that set processstop() (system calls they interrupt
// are restarted).
void catchstopsignals();
