// voxda-da's particle files (CSV with named columns, or beam files): read as the
// tool reads them; a table read is saved as a checkpoint and read back unchanged.
#include <cmath>
#include <cstring>

#include "fuzz/fuzztarget.h"
#include "studies/checkpoint.h"
#include "studies/dascan.h"

namespace {

// Equal when the eight bytes match, or when both are NaN (only NaN fails a != a), so NaNs with
// different payloads still match, while 0.0 and -0.0 do not because their bits differ.
bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

}  // namespace

VOXDA_FUZZ_TARGET(particlecsv) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const particle centre{0.001, 0, -0.002, 0, 800};
    datable table;
    std::string error;
    if (!readparticlefile(text, 800, centre, &table, &error)) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(table.size() >= 1);
    FUZZ_CHECK(table.amplitude.size() == table.size() && table.angle.size() == table.size() &&
               table.lost.size() == table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        FUZZ_CHECK(table.initial[i].energy > 0 && std::isfinite(table.initial[i].energy));
        FUZZ_CHECK(table.lost[i] == pending);
    }
    // Only tables of at most 2000 rows go on to the checkpoint round trip.
    if (table.size() > 2000) return 0;
    // Some rows finished: the checkpoint keeps exactly those, bit for bit.
    for (size_t i = 0; i < table.size(); ++i)
        if (i % 3) table.lost[i] = static_cast<int64_t>(i) - 2;
    dasettings settings;
    settings.centre = centre;
    // After the loop above, row i with i % 3 not zero has lost set to i - 2. With 5 rows, rows 1,
    // 2 and 4 get -1, 0 and 2, and rows 0 and 3 stay pending.
    settings.run.cells = static_cast<int64_t>(table.size());
    const std::string parameters = scanparameters(table, settings);
    std::vector<savedrow> back;
    // Starts true so that the check after the read shows readcheckpoint cleared it.
    bool other = true;
    FUZZ_CHECK(readcheckpoint(checkpointtext(table, parameters), parameters, table.size(),
                              static_cast<int64_t>(table.size()), &back, &other, &error));
    FUZZ_CHECK(!other && back.size() <= table.size());
    FUZZ_CHECK(checkresume(back, table, settings, &error));
    // k walks back in step with the finished rows, so back must hold exactly the non-pending rows
    // in index order. With the 5 rows above, back holds rows 1, 2 and 4.
    size_t k = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table.lost[i] == pending) continue;
        FUZZ_CHECK(k < back.size() && back[k].index == i && back[k].lost == table.lost[i]);
        const particle &a = table.initial[i], &b = back[k].initial;
        FUZZ_CHECK(samebits(a.x, b.x) && samebits(a.xp, b.xp) && samebits(a.y, b.y) && samebits(a.yp, b.yp) &&
                   samebits(a.energy, b.energy));
        FUZZ_CHECK(samebits(table.amplitude[i], back[k].amplitude) &&
                   samebits(table.angle[i], back[k].angle));
        ++k;
    }
    // Any row left in back past the last finished one would be an extra that the table does not
    // have.
    FUZZ_CHECK(k == back.size());
    return 0;
}
