// Checkpoints of a scan: the finished rows of its table, with the parameters that made them.
#include "studies/checkpoint.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/outputfile.h"
#include "util/quantities.h"

namespace {

// The first line of every checkpoint; readcheckpoint passes it to readcheckpointstart, which
// rejects any text that does not begin with it.
const char* const firstline = "voxda-da checkpoint";

// 64-bit FNV-1a: a fingerprint of the initial conditions, not a security measure.
struct fnv1a {
    uint64_t h = 14695981039346656037ull;
    // Each byte is xored in and then multiplied, wrapping modulo 2^64; the hash works byte by
    // byte, so the same bytes give the same fingerprint however writetablecsv splits them into
    // pieces.
    void add(const std::string& bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
    }
};

}  // namespace

std::string scanparameters(const datable& table, const dasettings& settings, const std::atomic<bool>* stop) {
    // Every row is written as pending, so only the initial conditions feed the hash and not the
    // results; the piece callback returns false once stop is set.
    const std::vector<int64_t> unfinished(table.size(), pending);
    fnv1a hash;
    writetablecsv(table, &unfinished, [&](const std::string& piece) {
        hash.add(piece);
        return !(stop && stop->load(std::memory_order_relaxed));
    });
    char hex[24];
    // Sixteen zero-padded hex digits, so the text has a fixed width.
    std::snprintf(hex, sizeof hex, "%016" PRIx64, hash.h);
    const cellrun& r = settings.run;
    std::string accelerate = r.accelerate ? std::to_string(r.from) + ":" + std::to_string(r.to) : "none";
    // readcheckpointstart compares this whole line character by character, so any change to a
    // field, its order or its number format makes every earlier checkpoint read as made with other
    // parameters.
    return "cells=" + std::to_string(r.cells) + " math=" + mathmodename(settings.engine.math) +
           " accelerate=" + accelerate + " refine=" + realtext(settings.refine) +
           " centre=" + realtext(settings.centre.x) + "," + realtext(settings.centre.y) +
           " rows=" + std::to_string(table.size()) + " initial=" + hex +
           " lattice=" + latticefingerprint(settings.lattice);
}

bool writecheckpoint(const datable& table, const std::vector<int64_t>* lost, const std::string& parameters,
                     const textsink& sink) {
    // Text builds up to about 1 MiB before each call to sink; a sink that returns false ends the
    // write at once.
    constexpr size_t piece = 1 << 20;
    const std::vector<int64_t>& l = lost ? *lost : table.lost;
    std::string out = std::string(firstline) + "\nparameters " + parameters + "\n" + tablecsvheader;
    for (size_t i = 0; i < table.size(); ++i) {
        // Pending rows are left out, so a checkpoint holds only finished rows, in table order.
        if (l[i] == pending) continue;
        appendtablerow(table, i, l[i], &out);
        if (out.size() >= piece) {
            if (!sink(out)) return false;
            out.clear();
        }
    }
    // The last piece goes to the sink even when it is empty, so the sink always gets at least one
    // call.
    return sink(out);
}

std::string checkpointtext(const datable& table, const std::string& parameters) {
    std::string out;
    // The sink never fails, so the result of writecheckpoint is not needed.
    writecheckpoint(table, nullptr, parameters, [&](const std::string& piece) {
        out += piece;
        return true;
    });
    return out;
}

bool savecheckpoint(const std::string& path, const datable& table, const std::vector<int64_t>* lost,
                    const std::string& parameters, int* error) {
    outputfile out;
    if (!openoutput(&out, path.c_str())) {
        *error = out.error;
        return false;
    }
    const bool written = writecheckpoint(table, lost, parameters, [&](const std::string& piece) {
        // errno is cleared first so that a short write that sets no errno still reports EIO.
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), out.file) == piece.size()) return true;
        out.error = errno ? errno : EIO;
        return false;
    });
    if (!written) {
        *error = out.error;
        abortoutput(&out);
        return false;
    }
    if (!commitoutput(&out)) {
        *error = out.error;
        return false;
    }
    return true;
}

bool checkpointlines::next(std::string* line) {
    const size_t end = text.find('\n', pos);
    // A final fragment with no newline is never returned and pos stays before it; readcheckpoint
    // uses this to detect a cut-off file.
    if (end == std::string::npos) return false;
    *line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

bool readcheckpointstart(checkpointlines* lines, const char* first, const std::string& parameters,
                         const std::string& header, bool* other, std::string* error) {
    *other = false;
    std::string line;
    if (!lines->next(&line) || line != first) {
        *error = std::string("not a ") + first;
        return false;
    }
    if (!lines->next(&line) || line.rfind("parameters ", 0) != 0) {
        *error = "the checkpoint has no parameters line";
        return false;
    }
    // 11 is the length of "parameters ".
    if (line.substr(11) != parameters) {
        *other = true;
        std::string saved = line.substr(11);
        // Long saved parameters are cut to 200 characters plus "..." in the message.
        if (saved.size() > 200) saved = saved.substr(0, 200) + "...";
        *error = "the checkpoint was made with other parameters (" + saved + ")";
        return false;
    }
    // tablecsvheader ends with its newline, so the line gets one back before the comparison.
    if (!lines->next(&line) || line + "\n" != header) {
        *error = "the checkpoint has no table header";
        return false;
    }
    return true;
}

bool readcheckpoint(const std::string& text, const std::string& parameters, size_t maxrows, int64_t cells,
                    std::vector<savedrow>* rows, bool* other, std::string* error) {
    checkpointlines lines{text};
    if (!readcheckpointstart(&lines, firstline, parameters, tablecsvheader, other, error)) return false;
    std::string line;
    std::vector<savedrow> read;
    // Numbering starts at 4 because the first three lines are the marker, the parameters and the
    // header.
    for (long number = 4; lines.next(&line); ++number) {
        const std::string where = "line " + std::to_string(number) + " of the checkpoint";
        // An embedded NUL would end the c_str parse early and hide the rest of the line, so such a
        // line is refused.
        if (line.find('\0') != std::string::npos) {
            *error = where + " is damaged";
            return false;
        }
        const char* p = line.c_str();
        char* end = nullptr;
        errno = 0;
        long long index = std::strtoll(p, &end, 10);
        double v[7];
        // A row is index, seven reals and lost_at_cell, all separated by commas, with nothing
        // after the last field.
        bool ok = end != p && *end == ',' && index >= 0 && errno == 0;
        for (int k = 0; ok && k < 7; ++k) {
            p = end + 1;
            v[k] = std::strtod(p, &end);
            ok = end != p && *end == ',';
        }
        long long lost = 0;
        if (ok) {
            p = end + 1;
            errno = 0;
            lost = std::strtoll(p, &end, 10);
            ok = end != p && *end == '\0' && errno == 0;
        }
        if (!ok) {
            *error = where + " is damaged";
            return false;
        }
        // Indices must rise strictly and stay below maxrows: after row 5, a row 5 or 3 is out of
        // order, and with maxrows 100 a row 100 is beyond the scan's rows.
        if ((!read.empty() && static_cast<size_t>(index) <= read.back().index) ||
            static_cast<unsigned long long>(index) >= maxrows) {
            *error = where + " is damaged: row " + std::to_string(index) +
                     (static_cast<unsigned long long>(index) >= maxrows ? " is beyond the scan's rows"
                                                                        : " is out of order");
            return false;
        }
        // With cells 1000, lost may be -1 or any value from 0 to 1000; 1001 and -2 are refused.
        if (lost != survived && !(lost >= 0 && lost <= cells)) {
            *error = where + " is damaged: lost_at_cell " + std::to_string(lost) + " is outside 0 to " +
                     std::to_string(cells) + " (or -1, survived)";
            return false;
        }
        // The first five reals form the particle and the next two fill the row's own fields; the
        // line number is kept for checkresume's messages.
        read.push_back(
            {static_cast<size_t>(index), particle{v[0], v[1], v[2], v[3], v[4]}, v[5], v[6], lost, number});
    }
    // A remainder after the last newline means the checkpoint was cut off mid-write.
    if (lines.pos != text.size()) {
        *error = "the checkpoint ends in the middle of a line";
        return false;
    }
    *rows = std::move(read);
    return true;
}

bool checkresume(const std::vector<savedrow>& rows, const datable& table, const dasettings& settings,
                 std::string* error) {
    // The replay takes every result from the saved rows and stops at the first row they lack.
    datable replay = table;
    // The callback returns false at the first chunk with a pending row, so the replay stops where
    // the saved results run out.
    runscan(
        &replay, settings,
        [](datable& t, size_t first, size_t end) {
            for (size_t i = first; i < end; ++i)
                if (t.lost[i] == pending) return false;
            return true;
        },
        &rows);
    for (const savedrow& r : rows) {
        // Each saved row must be reached by the replay and match its lost value and initial
        // coordinates.
        if (r.index < replay.size() && replay.lost[r.index] == r.lost && sameinitial(replay, r.index, r))
            continue;
        *error = "line " + std::to_string(r.line) + " of the checkpoint is not a row of this scan (row " +
                 std::to_string(r.index) +
                 (r.index < replay.size() ? " has other coordinates)" : " is not reached)");
        return false;
    }
    return true;
}
