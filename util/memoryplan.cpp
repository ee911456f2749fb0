// Memory planned before the work.
#include "util/memoryplan.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A number of bytes from a control group's limit file ("max" or none: no limit).
uint64_t cgrouplimit(const char* path) {
    // A missing file means no limit.
    std::FILE* f = std::fopen(path, "r");
    if (!f) return UINT64_MAX;
    // fgets reads only the first line, at most 63 characters, into a zero-filled buffer.
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    // "max" means unlimited, as does an empty file.
    if (!read || std::strncmp(text, "max", 3) == 0) return UINT64_MAX;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Text that has no leading digits, or gives 0, also counts as no limit. "536870912\n" gives
    // 536870912.
    return end != text && v > 0 ? v : UINT64_MAX;
}

uint64_t smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

}  // namespace

// Returns the smallest of physical memory, the address-space and data rlimits, and the two
// control-group limit files. It is UINT64_MAX when none of these is known.
uint64_t usablememory() {
    const long pages = sysconf(_SC_PHYS_PAGES), pagesize = sysconf(_SC_PAGESIZE);
    // The product saturates, so a huge page count cannot wrap around to a small value.
    uint64_t bytes = pages > 0 && pagesize > 0
                         ? saturatedproduct(static_cast<uint64_t>(pages), static_cast<uint64_t>(pagesize))
                         : UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit;
        // An infinite rlimit is skipped rather than taken as a number.
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = smaller(bytes, static_cast<uint64_t>(limit.rlim_cur));
    }
    bytes = smaller(bytes, cgrouplimit("/sys/fs/cgroup/memory.max"));
    bytes = smaller(bytes, cgrouplimit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
    return bytes;
}

bool parsememorysize(const std::string& text, uint64_t* bytes) {
    const char* start = text.c_str();
    while (*start == ' ') ++start;
    // Requiring a digit or '.' first rejects signs and words such as inf or nan before strtod sees
    // them.
    if (!(*start >= '0' && *start <= '9') && *start != '.') return false;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    if (end == start || !std::isfinite(number) || !(number > 0)) return false;
    // The unit is whatever follows the number, with outer spaces removed. The match below is exact
    // and case-sensitive.
    std::string unit = end;
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    while (!unit.empty() && unit.back() == ' ') unit.pop_back();
    struct multiple {
        const char* name;
        double factor;
    };
    static const multiple units[] = {
        {"", 1},
        {"B", 1},
        {"K", 1024.0},
        {"KiB", 1024.0},
        {"kB", 1e3},
        {"KB", 1e3},
        {"M", 1048576.0},
        {"MiB", 1048576.0},
        {"MB", 1e6},
        {"G", 1073741824.0},
        {"GiB", 1073741824.0},
        {"GB", 1e9},
        {"T", 1099511627776.0},
        {"TiB", 1099511627776.0},
        {"TB", 1e12},
    };
    for (const multiple& m : units) {
        if (unit != m.name) continue;
        // "1.5 G" gives floor(1.5 × 1073741824) = 1610612736. "0.5B" floors to 0 and is rejected.
        const double value = std::floor(number * m.factor);
        // As a double, this bound is 2^64, so any value that cannot fit in uint64_t is rejected
        // before the cast.
        if (!(value >= 1) || value >= 18446744073709551615.0) return false;
        *bytes = static_cast<uint64_t>(value);
        return true;
    }
    return false;
}

// Divides by 1024 until the value is below 1024, up to EiB. It prints 2, 1 or 0 decimals for
// values below 10, below 100 or above, which keeps about three significant digits. 1536 gives
// "1.50 KiB"; values below 1024 print exactly, as "N bytes".
std::string memorytext(uint64_t bytes) {
    const char* names[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(bytes);
    int k = 0;
    while (v >= 1024 && k < 6) {
        v /= 1024;
        ++k;
    }
    char text[48];
    if (k == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, v < 10 ? "%.2f %s" : v < 100 ? "%.1f %s" : "%.0f %s", v, names[k]);
    return text;
}

// When two different sizes would print alike, both are rewritten in the larger one's unit with
// more decimals until they differ. If the unit is bytes, or 15 digits are not enough, both are
// written as exact byte counts.
void memorytexts(uint64_t a, uint64_t b, std::string* atext, std::string* btext) {
    *atext = memorytext(a);
    *btext = memorytext(b);
    const char* names[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double unit = 1;
    int k = 0;
    for (double v = static_cast<double>(std::max(a, b)); v >= 1024 && k < 6; v /= 1024, unit *= 1024) ++k;
    // With a=1073741825 and b=1073741824, both start as "1.00 GiB". At 9 digits a becomes
    // "1.000000001 GiB" and b becomes "1.000000000 GiB", and the loop stops.
    for (int digits = 2; a != b && *atext == *btext; ++digits) {
        if (k == 0 || digits > 15) {
            *atext = std::to_string(a) + " bytes";
            *btext = std::to_string(b) + " bytes";
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%.*f %s", digits, static_cast<double>(a) / unit, names[k]);
        *atext = text;
        std::snprintf(text, sizeof text, "%.*f %s", digits, static_cast<double>(b) / unit, names[k]);
        *btext = text;
    }
}

uint64_t saturatedproduct(uint64_t a, uint64_t b) {
    uint64_t p;
    // __builtin_mul_overflow reports overflow, and the result then saturates to UINT64_MAX.
    return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}
