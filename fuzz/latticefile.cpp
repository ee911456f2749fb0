// Lattice files, as every program reads them: a lattice that passes is one the engine can track
// (its cell plan covers the cell); a refused one gets one line naming the file.
#include <cmath>
#include <string>

#include "fuzz/fuzztarget.h"
#include "tracking/latticefile.h"

VOXDA_FUZZ_TARGET(latticefile) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    latticedef lattice;
    std::string error;
    if (!parselattice(text, "fuzz.toml", &lattice, &error)) {
        FUZZ_CHECK(error.rfind("fuzz.toml", 0) == 0 && error.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(lattice.species >= 0 && lattice.step > 0 && lattice.aperture > 0 && !lattice.sequence.empty());
    int64_t steps = 0;
    double length = 0;
    for (const latticerun& r : cellplan(lattice)) {
        FUZZ_CHECK(r.count > 0 && r.h > 0 && std::isfinite(r.h));
        steps += r.count;
        length += static_cast<double>(r.count) * r.h;
    }
    int64_t expected = 0;
    for (int32_t s : lattice.sequence)
        expected += elementsteps(lattice.elements[static_cast<size_t>(s)], lattice.step);
    FUZZ_CHECK(steps == expected);
    const double cell = latticecelllength(lattice);
    FUZZ_CHECK(std::fabs(length - cell) <= 1e-9 * cell);
    const frameplan frame = locateframe(lattice, lattice.start, framecellsteps(lattice) % 4096);
    FUZZ_CHECK(frame.steps == framecellsteps(lattice) % 4096);
    return 0;
}
