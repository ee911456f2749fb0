// Pictures of the studies, drawn with cairo as PNG and SVG bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "studies/dascan.h"
#include "studies/fmascan.h"
#include "studies/longtermda.h"
#include "studies/optics.h"
#include "studies/seeds.h"

constexpr int plotwidth = 900, plotheight = 700;  // pixels (PNG) or points (SVG)

// A finished picture in both formats.
struct plotfiles {
    std::string png, svg;
};

// What the survival map shows besides the table.
struct survivalinfo {
    double energy = 800;  // MeV, at the start
    int64_t cells = 0;
    std::string math;  // "exact" or "vector"
    bool haveorbit = false;
    particle orbit{};         // marked when haveorbit
    bool accelerate = false;  // accelerated once per cell in cells acceleratefrom to accelerateto
    int64_t acceleratefrom = 0, accelerateto = 0;
};

// Each picture function gives both files whole, or false with *error set to one line saying why
// (cairo could not draw or finish a surface, or memory ran out) and *files left empty: a
// picture is never handed back in part.

// Initial x and y in mm coloured by cells survived (log scale), survivors in one colour, the
// aperture's lower bound after the last cell as a line, the closed orbit marked. Angles that lost
// nothing are marked "no loss up to the scan's edge" instead of carrying the line.
bool survivalmap(const datable& table, const survivalinfo& info, plotfiles* files, std::string* error);
// A beam's survival: initial x-y and the phase planes x-x' and y-y', each particle coloured by the
// cells it survived, survivors in one colour.
bool beamsurvivalmap(const datable& table, const survivalinfo& info, plotfiles* files, std::string* error);
// Tunes (top) and closed orbit x and y (bottom) against energy; the title names the lattice.
bool opticsplot(const std::vector<opticsrow>& rows, const std::string& math, const std::string& lattice,
                plotfiles* files, std::string* error);

// The dynamic aperture (each seed's minimum over angles of the lower bound) against the cells
// tracked, on a log scale: a curve per seed, the envelope over seeds shaded and the mean.
bool seedsplot(const std::vector<seedresult>& seeds, const std::vector<seedsummary>& summary,
               const std::string& title, plotfiles* files, std::string* error);
// What the frequency-map picture shows besides the result.
struct fmainfo {
    double energy = 800;  // MeV
    int64_t cells = 0;    // 2N
    std::string math, lattice;
    int resonanceorder = 5;
    bool sigmas = false;  // the grid was given in sigmas
};
// Four panels: the tunes of the first N cells in the tune plane coloured by the diffusion index,
// with the resonance lines m nu1 + n nu2 = p up to the order labelled; the initial conditions
// coloured alike (lost ones grey); the tune footprint coloured by the amplitude in sigmas; the
// tunes against the normal-mode action with the fitted detuning coefficients.
bool fmaplot(const fmaresult& result, const normalbeam& beam, const fmainfo& info, plotfiles* files,
             std::string* error);

// The DA (mean over the angles) against the cells on a log scale, the fitted curve out to 1e7 cells
// and the extrapolations at 1e5, 1e6 and 1e7 with their 68 % and 95 % intervals.
bool longtermplot(const longtermda& result, const survivalinfo& info, plotfiles* files, std::string* error);

// Most bytes a picture's output stream takes before it fails as a full memory would; tests lower
// it to make cairo's writes fail.
extern size_t plotstreamlimit;
