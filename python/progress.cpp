// progress=True of the long calls, through tqdm or a plain line.
#include "python/progress.h"

namespace {

// Returns the seconds since t as a fraction, read from the steady clock so that changes to the
// wall clock cannot affect it.
double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// What the bar shows beside its count: our rate and our time left (tqdm's own would count
// particles, which differ wildly in cost).
std::string postfix(const progressfigures& f) {
    // Formats a copy, so the caller's figures stay as they were whatever progresstext does with
    // its argument.
    progressfigures rest = f;
    std::string text = progresstext(rest);
    // Keeps only what follows the first ", " (a text "A, B, C" gives "B, C"). A text without one
    // gives an empty postfix.
    const size_t comma = text.find(", ");
    return comma == std::string::npos ? std::string() : text.substr(comma + 2);
}

}  // namespace

pythonprogress::pythonprogress(bool show, const char* name)
    : on(show), call(name), start(std::chrono::steady_clock::now()) {
    if (!on) return;
    std::string error;
    // Reads the environment's settings before anything is shown, so a bad value raises ValueError
    // and no bar or line appears.
    if (!progresssettingsfromenvironment(&settings, &error)) throw py::value_error(error);
    bar = py::none();
    try {
        // tqdm.auto: a widget in Jupyter, the text bar elsewhere.
        tqdm = py::module_::import("tqdm.auto").attr("tqdm");
    } catch (py::error_already_set&) {
        tqdm = py::none();  // no tqdm: the plain line
    }
    // Whether stderr is a terminal decides between rewriting one line with "\r" and printing a new
    // line at each interval.
    settings.terminal = py::module_::import("sys").attr("stderr").attr("isatty")().cast<bool>();
    // VOXDA_PROGRESS_SECONDS, when set, keeps the interval parsed from it. Otherwise the interval
    // is 1 s on a terminal and 60 s elsewhere.
    settings.interval = std::getenv("VOXDA_PROGRESS_SECONDS") ? settings.interval
                        : settings.terminal                   ? 1
                                                              : 60;
    // The first line is due sooner on a terminal: with an interval of 1 s it appears after 0.5 s.
    // Elsewhere it waits one full interval.
    next =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                    settings.terminal ? std::min(0.5, settings.interval) : settings.interval));
}

pythonprogress::~pythonprogress() {
    // bar is still a null handle when progress is off, so it is checked before is_none. Errors
    // from close are swallowed, because the destructor may be running while an exception unwinds.
    if (bar && !bar.is_none()) {
        try {
            bar.attr("close")();
        } catch (py::error_already_set&) {
        }
    }
}

void pythonprogress::write(const std::string& text) {
    py::object stderr_ = py::module_::import("sys").attr("stderr");
    stderr_.attr("write")(text);
    stderr_.attr("flush")();
}

void pythonprogress::show(const progressfigures& f) {
    if (!on) return;
    if (!tqdm.is_none()) {
        // Figures that carry a stage are skipped by the bar.
        if (!f.stage.empty()) return;
        // The bar is made at the first figures, taking its total and unit from them.
        if (bar.is_none())
            bar = tqdm(py::arg("total") = f.total, py::arg("desc") = call,
                       py::arg("unit") = std::string(" ") + f.items);
        // The bar's total is changed only when the figures' total differs from the last one set.
        if (total != f.total) bar.attr("total") = total = f.total;
        const auto now = std::chrono::steady_clock::now();
        // The postfix is refreshed at most once a second. refresh=false leaves the redraw to the
        // update that follows.
        if (now >= next) {
            bar.attr("set_postfix_str")(postfix(f), py::arg("refresh") = false);
            next = now + std::chrono::seconds(1);
        }
        // tqdm's update takes an increment, so the bar is moved by the difference from its last
        // count in shown.
        if (f.done != shown) bar.attr("update")(f.done - shown);
        shown = f.done;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(settings.interval));
    std::string line = call + ": " + progresstext(f);
    if (settings.terminal) {
        const size_t length = line.size();
        // The line is padded to the previous line's length, so a shorter line erases the longer
        // one's tail. For example, 40 characters followed by 35 adds 5 spaces. width keeps the
        // unpadded length.
        if (width > length) line.append(width - length, ' ');
        width = length;
        write("\r" + line);
    } else {
        write(line + ", " + durationtext(since(start)) + " elapsed\n");
    }
}

void pythonprogress::close(const std::string& done, int64_t finished) {
    if (!on) return;
    if (!tqdm.is_none()) {
        // A call that ended before any figures were shown gets a bar here, so its completion still
        // appears.
        if (bar.is_none())
            bar = tqdm(py::arg("total") = finished, py::arg("desc") = call, py::arg("unit") = "");
        // Setting the total to finished and moving by the remainder leaves the bar full when it
        // closes.
        bar.attr("total") = finished;
        bar.attr("update")(finished - shown);
        bar.attr("close")();
        // Set to None so the destructor does not close the bar a second time.
        bar = py::none();
        return;
    }
    std::string line = call + ": " + done + " in " + durationtext(since(start));
    // Pads with spaces so the closing line overwrites all of the last progress line on the
    // terminal.
    if (settings.terminal && width > line.size()) line.append(width - line.size(), ' ');
    write((settings.terminal ? "\r" : "") + line + "\n");
}
