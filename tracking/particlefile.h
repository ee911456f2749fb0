// Particle files of voxda-track, voxda-da and the Python module: the beam file (the growable
// array's full layout: count, element size 40, minimum capacity, growth, then per particle the
// little-endian doubles x, x', y, y', kinetic energy) and CSV with a header naming its columns.
#pragma once

#include <string>
#include <vector>

#include "tracking/particle.h"

// The format of a file's bytes: a beam file has a zero byte among its first eight (its element
// size, 40, is a little-endian u32 at byte 4), which no CSV text has; anything else is CSV.
bool isbeamfile(const std::string& bytes);
// The format a written file takes from its name: CSV for a name ending in .csv (any case).
bool csvname(const std::string& path);

// The particles of a beam file's bytes; false with a one-line *error for an element size other
// than 40 (or, for text with a NUL byte near its start, nulintext's message) or a file shorter
// than its header says.
bool readbeamfile(const std::string& bytes, std::vector<particle>* particles, std::string* error);

// For the first bytes of a file taken for a beam file by its NUL byte whose element size is not 40
// but which read as text before that byte (a damaged CSV file): a one-line message naming the
// line and column of the NUL with an excerpt; empty for anything else.
std::string nulintext(const std::string& bytes);

// The particles of a CSV text. The header names the columns, in any order: x or x_m, xp or xp_rad,
// y or y_m, yp or yp_rad (m, rad), optionally energy or energy_mev (MeV; defaultenergy without);
// the other columns voxda writes beside them (index, amplitude_m, angle_deg, lost_at_cell, lost_in_cell) are
// passed over. False with a one-line *error on an unknown or repeated column, a missing one, a
// field that is not a number, a row with another number of fields, an energy that is not a finite
// number above 0, or no rows. A coordinate that is not a number is kept: the particle is lost at
// the start.
bool readparticlecsv(const std::string& text, double defaultenergy, std::vector<particle>* particles,
                     std::string* error);

// The CSV voxda-track writes and the reader above reads: the header x_m,xp_rad,y_m,yp_rad,energy_mev,
// then one row per particle, every real with %.17g so that it reads back exactly.
std::string particlecsv(const particle* particles, size_t count);
