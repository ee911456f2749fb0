// Particle species: names, charges, rest energies, identifier schemes, status names.
#pragma once

#include <cstdint>

#include "util/constants.h"
#include "util/warnings.h"  // warnmessage, which the species lookups report through

constexpr int speciescount = 20;
constexpr int protonindex = 4;                        // the only species the simulation tracks
constexpr double elementarycharge = 1.602176462e-19;  // C
constexpr double joulespermev = 1.602176462e-13;      // J per MeV

extern const char* const speciesname[speciescount];
// Charge numbers times the elementary charge, C. The tables are fixed at compile time, so that
// tracking any species needs no table built first.
inline constexpr double speciescharge[speciescount] = {
    1 * elementarycharge,  1 * elementarycharge,  -1 * elementarycharge, -1 * elementarycharge,
    1 * elementarycharge,  -1 * elementarycharge, 1 * elementarycharge,  -1 * elementarycharge,
    1 * elementarycharge,  -1 * elementarycharge, 0 * elementarycharge,  0 * elementarycharge,
    0 * elementarycharge,  0 * elementarycharge,  0 * elementarycharge,  0 * elementarycharge,
    -1 * elementarycharge, 5 * elementarycharge,  8 * elementarycharge,  11 * elementarycharge};

// Rest energies, J (139.5702, 105.6583568, 938.272029, 493.677, 0.510998918,
// 134.9766, 939.56536, 939.293976, 10329, 15024 and 21597 MeV).
inline constexpr double speciesrestenergy[speciescount] = {2.2361608923663242e-11,
                                                           1.6928333227855763e-11,
                                                           2.2361608923663242e-11,
                                                           1.6928333227855763e-11,
                                                           1.5032773598167815e-10,
                                                           1.5032773598167815e-10,
                                                           7.909576692307741e-11,
                                                           7.909576692307741e-11,
                                                           8.187104385270682e-14,
                                                           8.187104385270682e-14,
                                                           0,
                                                           0,
                                                           0,
                                                           0,
                                                           2.162563314407892e-11,
                                                           1.5053495043025564e-10,
                                                           1.504914699245593e-10,
                                                           1.6548880675998002e-09,
                                                           2.4071099165088003e-09,
                                                           3.4602205049814e-09};

// Rest mass, kg: rest energy / c^2, the bits of the decay registry's speciesmass.
constexpr double speciesrestmass(int species) { return speciesrestenergy[species] / lightspeed2; }
// Rest energy, MeV.
constexpr double speciesrestenergymev(int species) { return speciesrestenergy[species] / joulespermev; }

// The demo's proton.
constexpr double protoncharge = speciescharge[protonindex];                // C
constexpr double protonmass = speciesrestmass(protonindex);                // kg
constexpr double protonrestenergymev = speciesrestenergymev(protonindex);  // MeV

// Identifier tables; species beyond the end of a table have no number in that scheme.
constexpr int marsidcount = 16;
constexpr int pdgidcount = 16;
constexpr int scheme3idcount = 10;
extern const int32_t marsid[marsidcount];
extern const int32_t pdgid[pdgidcount];
extern const int32_t scheme3id[scheme3idcount];

// Species index of a name, or -1. mode 0: the whole name, ignoring ASCII case;
// otherwise a candidate matching anywhere within the name. The words Pion, Muon, Proton,
// Neutron, Electron and Positron are tried before the table's names (from index 19 down).
int speciesbyname(const char* name, unsigned char mode);
// Species index of an identifier in scheme 1 (MARS), 2 (PDG) or 3, or -1.
int speciesbypid(int32_t id, int scheme);
// Name of a tracked particle's status code ("Quibbets" for codes not listed).
const char* statusname(int code);
