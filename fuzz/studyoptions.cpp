// The command lines of voxda-da (first byte even), voxda-optics (1 modulo 4) and voxda-fma (3
// modulo 4): the rest split at zeros into arguments, read as the tools read them (nothing is
// tracked).
#include <cmath>
#include <vector>

#include "fuzz/fuzztarget.h"
#include "tools/daoptions.h"
#include "tools/fmaoptions.h"
#include "tools/opticsoptions.h"

VOXDA_FUZZ_TARGET(studyoptions) {
    // The first byte picks the tool. Empty input or an even byte picks voxda-da. An odd byte with
    // remainder 3 modulo 4 picks voxda-fma (0x07, for example), and one with remainder 1 picks
    // voxda-optics (0x05).
    const bool da = size == 0 || data[0] % 2 == 0, fma = !da && data[0] % 4 == 3;
    // The selector byte is dropped so that only the rest becomes arguments.
    if (size) ++data, --size;
    std::vector<std::string> words;
    std::vector<char*> argv = fuzzcommandline(da    ? "voxda-da"
                                              : fma ? "voxda-fma"
                                                    : "voxda-optics",
                                              data, size, words);
    const int argc = static_cast<int>(words.size());
    std::string error;
    bool ok;
    if (da) {
        daoptions o;
        ok = parsedaoptions(argc, argv.data(), &o, &error);
        // A help request is checked only for parsing; the checks below apply to a parsed scan.
        if (ok && !o.help) {
            const darequest& r = o.request;
            FUZZ_CHECK(!r.energygiven || (r.energy > 0 && std::isfinite(r.energy)));
            FUZZ_CHECK(o.every >= 0 && std::isfinite(o.every) && !o.prefix.empty());
            FUZZ_CHECK(r.settings.run.cells >= 0 && r.settings.refine >= 0 &&
                       r.settings.engine.threads <= 256);
            // An empty string from checkdarequest means the request passes, so parsing must never
            // accept a request that the checker would then refuse.
            FUZZ_CHECK(checkdarequest(r, "--").empty());
            // Without a particle file the scan is a grid of amplitudes and angles, which needs at
            // least one point each and bounds in order.
            if (o.particlefile.empty()) {
                FUZZ_CHECK(r.amplitudes.count >= 1 && r.angles.count >= 1);
                FUZZ_CHECK(r.amplitudes.from <= r.amplitudes.to && r.angles.from <= r.angles.to);
            }
        }
    } else if (fma) {
        fmaoptions o;
        ok = parsefmaoptions(argc, argv.data(), &o, &error);
        if (ok && !o.help) {
            const darequest& r = o.request.scan;
            FUZZ_CHECK(checkfmarequest(o.request, "--").empty());
            // An accepted voxda-fma scan runs an even cell count of at least 32, and never with
            // acceleration.
            FUZZ_CHECK(r.settings.run.cells % 2 == 0 && r.settings.run.cells >= 32 &&
                       !r.settings.run.accelerate);
            FUZZ_CHECK(r.emittance[0] > 0 && r.emittance[1] > 0 && !o.prefix.empty());
            if (o.particlefile.empty()) FUZZ_CHECK(r.amplitudes.count >= 1 && r.angles.count >= 1);
        }
    } else {
        opticsoptions o;
        ok = parseopticsoptions(argc, argv.data(), &o, &error);
        if (ok && !o.help) {
            // No --energy: the lattice's reference energy alone, filled in when the scan runs.
            FUZZ_CHECK(o.request.energiesgiven != o.request.energies.empty());
            for (double e : o.request.energies) FUZZ_CHECK(e > 0 && std::isfinite(e));
        }
    }
    // Every refusal, from any of the three parsers, must carry a message of exactly one line.
    if (!ok) FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
}
