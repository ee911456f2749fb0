// Checkpoints of a scan: the finished rows of its table, with the parameters that made them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studies/dascan.h"

// The parameters that decide a scan's results: the settings (threads aside), a hash of every
// initial condition and the lattice's fingerprint. Cut short (and of no use) once `stop` is set:
// 10^7 rows take tens of seconds.
std::string scanparameters(const datable& table, const dasettings& settings,
                           const std::atomic<bool>* stop = nullptr);
// The checkpoint text: a first line, the parameters line, the CSV header and every finished row
// (lost values from `lost`, the table's own when null), handed to the sink in pieces.
bool writecheckpoint(const datable& table, const std::vector<int64_t>* lost, const std::string& parameters,
                     const textsink& sink);
std::string checkpointtext(const datable& table, const std::string& parameters);
// Saves the checkpoint through util's file writer (a symbolic link is followed; the file is
// either the old checkpoint or the whole new one). False with *error (errno) when it cannot.
bool savecheckpoint(const std::string& path, const datable& table, const std::vector<int64_t>* lost,
                    const std::string& parameters, int* error);

// A checkpoint's lines one at a time, each without its newline; a last line without one is not
// read (a checkpoint always ends its lines).
struct checkpointlines {
    const std::string& text;
    size_t pos = 0;
    bool next(std::string* line);
};
// Reads the three lines every checkpoint starts with: `first` (e.g. "voxda-da checkpoint"),
// "parameters " and the parameters, and the table's CSV header (with its newline). False with
// *error otherwise, and *other set when only the parameters differ.
bool readcheckpointstart(checkpointlines* lines, const char* first, const std::string& parameters,
                         const std::string& header, bool* other, std::string* error);

// Reads a checkpoint's rows (in increasing index, each below maxrows and with a lost value of -1
// or 0 to `cells`). False with *error (one line naming the line) when it is not a checkpoint, is
// damaged, or was made with other parameters (*other set then).
bool readcheckpoint(const std::string& text, const std::string& parameters, size_t maxrows, int64_t cells,
                    std::vector<savedrow>* rows, bool* other, std::string* error);
// Whether the saved rows are rows of this scan: the scan is replayed from them (the grid, then
// each round of bisection rows the saved results call for) and every saved row must be a row the
// replay reaches, with its coordinates, amplitude and angle. False with *error naming the first
// line that is not.
bool checkresume(const std::vector<savedrow>& rows, const datable& table, const dasettings& settings,
                 std::string* error);
