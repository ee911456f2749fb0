// Progress lines of long runs: a thread of their own prints on time, whatever the work's chunks.
#include "util/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// A steady clock never jumps back when the wall clock is set; only differences from start are
// used.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A terminal gets its first line after 0.5 s, or after the interval when that is shorter.
constexpr double firstterminalline = 0.5;  // s: a terminal sees the run within a second

}  // namespace

bool progresssettingsfromenvironment(progresssettings* s, std::string* error) {
    s->terminal = isatty(2) == 1;
    s->interval = s->terminal ? 1 : 60;
    const char* text = std::getenv("VOXDA_PROGRESS_SECONDS");
    if (!text) return true;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a number; !(seconds > 0) also refuses NaN, so "abc", "5s", "0" and
    // "1e6" are errors.
    if (!*text || *end || !(seconds > 0) || !(seconds <= 86400)) {
        *error = std::string(
                     "VOXDA_PROGRESS_SECONDS needs seconds between progress lines, above 0 and at "
                     "most 86400, not '") +
                 text + "'";
        return false;
    }
    s->interval = seconds;
    return true;
}

std::string durationtext(double seconds) {
    char text[64];
    if (!(seconds >= 0) || !std::isfinite(seconds)) return "?";
    // 9.95 rather than 10 keeps "%.1f" from printing "10.0 s": 9.96 goes on and prints "10 s";
    // likewise 59.6 rounds to 60 and prints "1 min 00 s", and 5430 s is 90.5 min, rounded to 91,
    // "1 h 31 min".
    if (seconds < 9.95) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 3599.5) {
        const long whole = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    } else {
        const long minutes = std::lround(seconds / 60);
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    }
    return text;
}

void steadypace(progressfigures* figures, double seconds) {
    // For 300 of 1000 done in 60 s, rate is 5 per second and 140 s are left; with nothing done or
    // no time passed the figures stay as given.
    if (figures->done > 0 && seconds > 0) {
        figures->rate = static_cast<double>(figures->done) / seconds;
        figures->secondsleft = static_cast<double>(figures->total - figures->done) / figures->rate;
    }
}

std::string progresstext(const progressfigures& f) {
    // A stage text replaces the counts entirely.
    if (!f.stage.empty()) return f.stage;
    char text[200];
    std::snprintf(text, sizeof text, "%lld of %lld %s", static_cast<long long>(f.done),
                  static_cast<long long>(f.total), f.items);
    std::string line = text;
    if (f.rate >= 0) {
        std::snprintf(text, sizeof text, ", %.3g %s", f.rate, f.rateunit);
        line += text;
    }
    line +=
        f.secondsleft >= 0 ? ", about " + durationtext(f.secondsleft) + " left" : ", time left not known yet";
    return line;
}

progressreporter::progressreporter(const char* name, const progresssettings& s,
                                   std::function<progressfigures()> from)
    : program(name), settings(s), source(std::move(from)), start(now()) {
    // The first line shows "starting" until the work sends figures.
    latest.stage = "starting";
    if (settings.show) reporter = std::thread([this] { run(); });
}

progressreporter::~progressreporter() { stop(); }

void progressreporter::stop() {
    halt();
    // On a terminal the last line is overwritten with as many spaces as it had, and the cursor
    // returned, so no stale line remains.
    if (settings.show && settings.terminal && shown > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown), "");
        std::fflush(stderr);
    }
    shown = 0;
}

double progressreporter::seconds() const { return now() - start; }

void progressreporter::update(const progressfigures& figures) {
    std::lock_guard<std::mutex> guard(lock);
    latest = figures;
    latestat = now() - start;
}

void progressreporter::halt() {
    {
        // stopping is set under the lock so the thread cannot check it and then wait past the
        // notify.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (reporter.joinable()) reporter.join();
}

void progressreporter::close(const std::string& done) {
    halt();
    if (!settings.show) return;
    std::string line = program + ": " + done + " in " + durationtext(now() - start);
    // Padding covers a longer progress line still on the terminal.
    if (settings.terminal && shown > line.size()) line.append(shown - line.size(), ' ');
    std::fprintf(stderr, "%s%s\n", settings.terminal ? "\r" : "", line.c_str());
    std::fflush(stderr);
    shown = 0;
}

void progressreporter::run() {
    double next = settings.terminal ? std::min(firstterminalline, settings.interval) : settings.interval;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        const double wait = next - (now() - start);
        if (wait > 0 &&
            wake.wait_for(guard, std::chrono::duration<double>(wait), [this] { return stopping; }))
            return;
        if (stopping) return;
        const double at = now() - start;
        progressfigures f = latest;
        // A source is asked afresh each line; without one the remaining time counts down from the
        // last update, never below 0.
        if (source)
            f = source();
        else if (f.secondsleft >= 0)
            f.secondsleft = std::max(0.0, f.secondsleft - (at - latestat));
        std::string line = program + ": " + progresstext(f);
        if (settings.terminal) {
            const size_t length = line.size();
            if (shown > length) line.append(shown - length, ' ');
            std::fprintf(stderr, "\r%s", line.c_str());
            shown = length;
        } else {
            std::fprintf(stderr, "%s, %s elapsed\n", line.c_str(), durationtext(at).c_str());
        }
        std::fflush(stderr);
        next += settings.interval;
        // A late line does not cause a burst: with interval 1, next 5 and the line at 7.3, next
        // becomes 8.3.
        if (next < at) next = at + settings.interval;
    }
}
