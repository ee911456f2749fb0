// Progress lines of long runs on standard error: on a terminal one line rewritten about once a
// second (the first within a second of the start), otherwise (a batch log, mpirun) one plain line
// a minute; one closing line on success. The work itself only hands in its latest figures.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Where and how often progress is reported.
struct progresssettings {
    bool show = true;       // false: no progress lines and no closing line (--quiet)
    bool terminal = false;  // standard error is a terminal: a line rewritten in place
    double interval = 60;   // seconds between lines
};

// The settings for standard error as it is: a terminal reports every second, anything else every
// minute; VOXDA_PROGRESS_SECONDS (seconds, above 0) sets the interval of both. False with a one-line
// *error for a bad value.
bool progresssettingsfromenvironment(progresssettings* settings, std::string* error);

// Where a run stands.
struct progressfigures {
    int64_t done = 0, total = 0;      // items finished, and in all
    const char* items = "particles";  // what is counted
    double rate = -1;                 // work per second; below 0: not known yet
    const char* rateunit = "particle-cells/s";
    double secondsleft = -1;  // below 0: not known yet
    std::string stage;        // what is done before the counting starts, or ""
};

// Items finished at a steady pace: the rate (items per second) and the time left after `seconds`
// of the work, once an item is done (until then they stay unknown).
void steadypace(progressfigures* figures, double seconds);

// "1234 of 2850 particles, 2.1e+06 particle-cells/s, about 12 s left", or the stage when there is one.
std::string progresstext(const progressfigures& figures);
// A duration as people read it: "0.4 s", "12 s", "3 min 12 s", "2 h 05 min".
std::string durationtext(double seconds);

// Reports the latest figures on standard error from a thread of its own while it lives: those handed
// to update(), or those `source` gives when a line is due (it is called on the reporter's thread).
class progressreporter {
  public:
    progressreporter(const char* program, const progresssettings& settings,
                     std::function<progressfigures()> source = {});
    ~progressreporter();  // stops; a terminal's line is cleared
    progressreporter(const progressreporter&) = delete;
    progressreporter& operator=(const progressreporter&) = delete;

    // The latest figures; any thread, any time.
    void update(const progressfigures& figures);
    // Stops and prints the closing line "PROGRAM: DONE in DURATION" (nothing with show off).
    void close(const std::string& done);
    // Seconds since the reporter started.
    double seconds() const;
    // Stops without a closing line (a run that failed or was stopped), clearing a terminal's line.
    void stop();

  private:
    void run();
    void halt();

    std::string program;
    progresssettings settings;
    std::function<progressfigures()> source;
    std::mutex lock;
    std::condition_variable wake;
    progressfigures latest;
    double latestat = 0;  // seconds from the start at the last update
    bool stopping = false;
    size_t shown = 0;  // characters of the terminal line now shown
    double start = 0;
    std::thread reporter;
};
