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
        dasettings settings;
        settings.run.cells = 1000;
        parameters = scanparameters(table, settings);
        std::string whole = checkpointtext(table, parameters);  // every row pending: no rows
        prefix = whole;
    }
    bool genuine = size && data[0] % 2 == 0;
    if (size) ++data, --size;
    std::string text =
        (genuine ? prefix : std::string()) + std::string(reinterpret_cast<const char*>(data), size);
    std::vector<savedrow> back;
    bool other = false;
    std::string error;
    if (readcheckpoint(text, parameters, table.size(), 1000, &back, &other, &error)) {
        FUZZ_CHECK(back.size() <= table.size());
        for (size_t k = 0; k < back.size(); ++k) {
            FUZZ_CHECK(back[k].index < table.size() && (k == 0 || back[k].index > back[k - 1].index));
            FUZZ_CHECK(back[k].lost == survived || (back[k].lost >= 0 && back[k].lost <= 1000));
        }
        // Replayed against the scan: accepted only when every row is the scan's own.
        dasettings settings;
        settings.run.cells = 1000;
        if (checkresume(back, table, settings, &error))
            for (const savedrow& r : back) FUZZ_CHECK(sameinitial(table, r.index, r));
        else
            FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    } else {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        FUZZ_CHECK(!other || !genuine);
    }
    return 0;
}
