// What the study tools' runs share: how the caller asks one to stop, and how one ends early.
#pragma once

#include <atomic>
#include <string>

// What the caller gives a run besides its command line.
struct runhooks {
    std::atomic<bool>* stop = nullptr;       // set by SIGINT and SIGTERM
    std::atomic<int>* stopsignal = nullptr;  // the signal that set it
    bool progress = true;  // progress lines and the closing line (unless --quiet); a fuzz target: none
};

// A run ended before its files: the status and the one line saying why (empty: nothing more to say).
struct runending {
    int status;
    std::string message;
};
