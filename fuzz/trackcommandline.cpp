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
    const framerun& run = o.run;
    FUZZ_CHECK(run.frames >= 0 && run.frames <= 1000000000L);
    FUZZ_CHECK(!run.accelerate || (0 <= run.from && run.from <= run.to && run.to <= 1000000000L));
    FUZZ_CHECK(run.engine.threads <= 256);
    FUZZ_CHECK(run.engine.math == mathmode::exact || run.engine.math == mathmode::vector);
    return 0;
}
