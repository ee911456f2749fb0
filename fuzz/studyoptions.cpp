// The command lines of voxda-da (first byte even) and voxda-optics (odd): the rest split at
// zeros into arguments, read as the tools read them (nothing is tracked).
#include <cmath>
#include <vector>

#include "fuzz/fuzztarget.h"
#include "tools/daoptions.h"
#include "tools/opticsoptions.h"

VOXDA_FUZZ_TARGET(studyoptions) {
    const bool da = size == 0 || data[0] % 2 == 0;
    if (size) ++data, --size;
    std::vector<std::string> words;
    std::vector<char*> argv = fuzzcommandline(da ? "voxda-da" : "voxda-optics", data, size, words);
    const int argc = static_cast<int>(words.size());
    std::string error;
    bool ok;
    if (da) {
        daoptions o;
        ok = parsedaoptions(argc, argv.data(), &o, &error);
        if (ok && !o.help) {
            FUZZ_CHECK(o.energy > 0 && std::isfinite(o.energy));
            FUZZ_CHECK(o.every >= 0 && std::isfinite(o.every) && !o.prefix.empty());
            FUZZ_CHECK(o.settings.run.cells >= 0 && o.settings.refine >= 0);
            if (o.particlefile.empty()) {
                FUZZ_CHECK(o.amplitudes.count >= 1 && o.angles.count >= 1);
                FUZZ_CHECK(o.amplitudes.count * o.angles.count <= damaxgridrows);
                FUZZ_CHECK(o.amplitudes.from <= o.amplitudes.to && o.angles.from <= o.angles.to);
            }
        }
    } else {
        opticsoptions o;
        ok = parseopticsoptions(argc, argv.data(), &o, &error);
        if (ok && !o.help) {
            FUZZ_CHECK(!o.energies.empty());
            for (double e : o.energies) FUZZ_CHECK(e > 0 && std::isfinite(e));
        }
    }
    if (!ok) FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
}
