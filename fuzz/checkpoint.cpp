// voxda-da's checkpoints, read against the parameters of a small scan: with the first byte
// even, the bytes follow a genuine first line, parameters line and header.
#include "fuzz/fuzztarget.h"
#include "studies/checkpoint.h"
#include "studies/dascan.h"

VOXDA_FUZZ_TARGET(checkpoint) {
    static datable table;
    static std::string parameters, prefix;
    if (fuzzsetupneeded("checkpoint")) {
        table = datable{};
        for (int i = 0; i < 5; ++i)
            table.add(particle{0.001 * i, 0, 0.002, -0.001, 800}, 0.001 * i, 30.0 * i);
        parameters = scanparameters(table, dasettings{});
        std::string whole = checkpointtext(table, parameters);  // every row pending: no rows
        prefix = whole;
    }
    bool genuine = size && data[0] % 2 == 0;
    if (size) ++data, --size;
    std::string text =
        (genuine ? prefix : std::string()) + std::string(reinterpret_cast<const char*>(data), size);
    datable back;
    bool other = false;
    std::string error;
    if (readcheckpoint(text, parameters, &back, &other, &error)) {
        FUZZ_CHECK(back.size() <= table.size());
        FUZZ_CHECK(back.lost.size() == back.size() && back.amplitude.size() == back.size());
        for (int64_t lost : back.lost) FUZZ_CHECK(lost >= -2);
    } else {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        FUZZ_CHECK(!other || !genuine);
    }
    return 0;
}
