// Particle species: names, charges, rest energies, identifier schemes, status names.
#include "particles/species.h"

#include <cstdio>

// Indexed by species number: position i here is the same species at i in the charge, rest-energy
// and identifier tables.
const char* const speciesname[speciescount] = {"pi+", "mu+", "pi-", "mu-",  "p",       "pbar",  "K+",
                                               "K-",  "e+",  "e-",  "nu_e", "nu_ebar", "nu_mu", "nu_mubar",
                                               "pi0", "n",   "H-",  "B5+",  "O8+",     "Na11+"};

// Entry i is species i's number in scheme 1. With 16 entries, species 16 to 19 have no number
// here, nor in the PDG table below.
const int32_t marsid[marsidcount] = {3, 7, 4, 8, 1, 12, 5, 6, 11, 10, 20, 21, 18, 19, 13, 2};
const int32_t pdgid[pdgidcount] = {211, -13, -211, 13,  2212, -2212, 321, -321,
                                   -11, 11,  12,   -12, 14,   -14,   111, 2112};
const int32_t scheme3id[scheme3idcount] = {3, 2, -3, -2, 5, -5, 4, -4, 1, -1};

namespace {

// Folds only A to Z, so matching does not depend on the C locale, and bytes such as '+' or '_'
// stay as they are.
char asciilower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring ASCII letter case.
bool sameignoringcase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (asciilower(*a) != asciilower(*b)) return false;
    // Reached when either string ends: equal only if both end together, so 'p' does not match
    // 'pbar'.
    return *a == *b;
}

// candidate occurs somewhere within text, ignoring ASCII letter case.
bool containsignoringcase(const char* text, const char* candidate) {
    // Tries every start position, including the terminator, so an empty candidate matches at once.
    for (const char* start = text;; ++start) {
        const char* t = start;
        const char* c = candidate;
        while (*c && *t && asciilower(*t) == asciilower(*c)) ++t, ++c;
        // Checked before the end of text, so a candidate that ends exactly at the text's end still
        // counts.
        if (!*c) return true;
        if (!*start) return false;
    }
}

struct wordcandidate {
    const char* word;
    int index;
};
// Tried before the table: in mode 1, 'Proton' would otherwise meet 'n' (15) on the downward search
// and come out as a neutron.
constexpr wordcandidate words[] = {{"Pion", 0},     {"Muon", 1},     {"Proton", 4},
                                   {"Neutron", 15}, {"Electron", 9}, {"Positron", 8}};

}  // namespace

// Words first, then the table's names from the last index down.
int speciesbyname(const char* name, unsigned char mode) {
    // A null or empty name gives -1 with no warning.
    if (!name || !*name) return -1;
    auto matches = [&](const char* candidate) {
        return mode == 0 ? sameignoringcase(candidate, name) : containsignoringcase(name, candidate);
    };
    for (const wordcandidate& w : words)
        if (matches(w.word)) return w.index;
    // Going downward puts longer names ahead of their prefixes: in mode 1, 'pbar beam' reaches
    // 'pbar' (5) before 'p' (4).
    for (int i = speciescount - 1; i >= 0; --i)
        if (matches(speciesname[i])) return i;
    char warning[100];
    std::snprintf(warning, sizeof warning, "[WARNING] Unrecognised particle species '%s'", name);
    warnmessage(warning);
    return -1;
}

// Searches the scheme's table from its last entry down.
int speciesbypid(int32_t id, int scheme) {
    const int32_t* table;
    int entries;
    const char* label;
    switch (scheme) {
        case 1:
            table = marsid;
            entries = marsidcount;
            label = "MARS";
            break;
        case 2:
            table = pdgid;
            entries = pdgidcount;
            label = "PDG";
            break;
        case 3:
            table = scheme3id;
            entries = scheme3idcount;
            label = "invalid type";
            break;
        // An unknown scheme gives -1 with no warning.
        default: return -1;
    }
    // Because the search runs downward, an identifier listed twice resolves to the higher species
    // index.
    for (int i = entries - 1; i >= 0; --i)
        if (table[i] == id) return i;
    char warning[100];
    std::snprintf(warning, sizeof warning, "[WARNING] Unrecognised %s PID %d", label, static_cast<int>(id));
    warnmessage(warning);
    return -1;
}

const char* statusname(int code) {
    switch (code) {
        case -1: return "Finished";
        case 0: return "Active";
        case 1: return "Stopped";
        case 3: return "Reimpact";
        case 4: return "WrongEnergy";
        case 10: return "Decayed";
        default: return "Quibbets";
    }
}
