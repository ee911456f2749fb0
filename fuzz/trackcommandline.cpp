// voxda-track's command line: the bytes split at zeros into arguments, read as the tool reads
// them (nothing is tracked).
#include <vector>

#include "fuzz/fuzztarget.h"
#include "tools/trackoptions.h"

VOXDA_FUZZ_TARGET(trackcommandline) {
    std::vector<std::string> words = {"voxda-track"};
    std::string word;
    for (size_t k = 0; k < size && words.size() < 64; ++k) {
        if (data[k]) {
            word += static_cast<char>(data[k]);
            continue;
        }
        words.push_back(word);
        word.clear();
    }
    if (!word.empty() && words.size() < 64) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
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
