// progress=True of the long calls: tqdm's bar where tqdm is installed, else a plain line on
// sys.stderr (rewritten about once a second on a terminal, otherwise one line a minute;
// VOXDA_PROGRESS_SECONDS sets the interval), and a closing line.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <mutex>
#include <string>

#include "util/progress.h"

namespace py = pybind11;

// The figures of a call in progress, handed from its work thread to the thread that shows them.
struct progressmailbox {
    std::mutex lock;
    progressfigures figures;
    void put(const progressfigures& f) {
        std::lock_guard<std::mutex> guard(lock);
        figures = f;
    }
    progressfigures get() {
        std::lock_guard<std::mutex> guard(lock);
        return figures;
    }
};

// Every member is called with the GIL held.
class pythonprogress {
  public:
    // Off unless `on`; `call` names the function in the plain line ("da_scan").
    pythonprogress(bool on, const char* call);
    ~pythonprogress();  // closes a bar left open (a call that raised)
    pythonprogress(const pythonprogress&) = delete;
    pythonprogress& operator=(const pythonprogress&) = delete;

    // Shows the figures when a line is due (a bar takes them every time).
    void show(const progressfigures& f);
    // The end of a call that succeeded with `finished` items: the bar completed, or the closing
    // line "CALL: DONE in DURATION".
    void close(const std::string& done, int64_t finished);

  private:
    void write(const std::string& text);

    bool on;
    std::string call;
    py::object tqdm;  // the bar's class, or None without tqdm
    py::object bar;   // made at the first count, or None
    progresssettings settings;
    std::chrono::steady_clock::time_point start, next;
    int64_t shown = 0, total = -1;  // the bar's n and total
    size_t width = 0;               // of the plain line on a terminal
};
