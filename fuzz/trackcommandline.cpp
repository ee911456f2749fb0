// voxda-track's command line: the bytes split at zeros into arguments, read as the tool reads
// them (nothing is tracked).
#include <vector>

#include "fuzz/fuzztarget.h"
#include "tools/trackoptions.h"

VOXDA_FUZZ_TARGET(trackcommandline) {
    std::vector<std::string> words;
    std::vector<char*> argv = fuzzcommandline("voxda-track", data, size, words);
    trackoptions o;
    std::string error;
    if (!parsetrackoptions(static_cast<int>(words.size()), argv.data(), &o, &error)) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    if (o.help) return 0;
    FUZZ_CHECK(o.frames >= 0 && o.frames <= 1000000000L);
    FUZZ_CHECK(!o.accelerate || (0 <= o.from && o.from <= o.to && o.to <= 1000000000L));
    FUZZ_CHECK(o.engine.threads <= 256);
    FUZZ_CHECK(mathmodeavailable(o.engine.math));
    return 0;
}
