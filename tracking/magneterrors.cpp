// The magnet errors of a ring: the generator's draws, and tables read and written.
#include "tracking/magneterrors.h"

#include <cmath>
#include <cstdlib>

#include "tracking/counterrandom.h"
#include "util/quantities.h"

namespace {

// The order of these names is fixed: parseerrortable takes index 0 as the cell, 1 as the element
// position and 2 to 5 as field, dx, dy and roll, in the same order it fills each magneterror,
// whatever order the header lists them in.
constexpr const char* columnnames[] = {"cell", "element", "field_error", "dx_m", "dy_m", "roll_rad"};
constexpr int columns = 6;

// rms x a truncated Gaussian of the instance's key; exactly +0 for an rms of 0, so that a magnet
// without errors is the perfect one (an offset of -0 would turn a particle's -0 into +0).
double drawn(const errorgenerator& g, double rms, uint32_t cell, uint32_t position, errorkind kind) {
    if (rms == 0) return 0;
    // The draw is given only the four-part key and the cut-off, so each kind of error of each
    // magnet instance under one seed gets its own value, whatever order the instances are drawn
    // in.
    return rms * truncatedgaussian({g.seed, cell, position, kind}, g.truncate);
}

// Splits at every comma with no quoting, trims spaces and tabs, and drops a trailing CR from CRLF
// files; " 1, 2 ,,3\r" gives {"1","2","","3"}, and an empty line gives {""}.
std::vector<std::string> fieldsof(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        std::string f = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t a = f.find_first_not_of(" \t"), b = f.find_last_not_of(" \t");
        fields.push_back(a == std::string::npos ? std::string() : f.substr(a, b - a + 1));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

// A whole field as a finite number; the cell and element columns as whole numbers.
bool realfield(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // The whole trimmed text must be consumed, so "1.5m" fails; "nan" and "inf" parse but are
    // refused by the finiteness test.
    return *end == '\0' && std::isfinite(*value);
}

bool wholefield(const std::string& text, int64_t* value) {
    // Only digits are accepted, so a sign or a negative number fails; at most 18 digits keeps the
    // value below the int64_t limit, so strtoll cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

std::vector<magneterror> generateerrors(const latticedef& l) {
    const size_t count = l.sequence.size();
    // One entry per instance of the turn at index cell * count + position; drift entries are left
    // value-initialized.
    std::vector<magneterror> errors(static_cast<size_t>(l.cellsperturn) * count);
    const errorgenerator& g = l.generator;
    for (size_t c = 0; c < static_cast<size_t>(l.cellsperturn); ++c)
        for (size_t s = 0; s < count; ++s) {
            // The sequence holds indices into elements, and only magnets get draws.
            if (l.elements[static_cast<size_t>(l.sequence[s])].kind != elementkind::magnet) continue;
            const auto cell = static_cast<uint32_t>(c), position = static_cast<uint32_t>(s);
            magneterror& e = errors[c * count + s];
            e.field = drawn(g, g.fieldrms, cell, position, fielderrorkind);
            e.dx = drawn(g, g.dxrms, cell, position, dxerrorkind);
            e.dy = drawn(g, g.dyrms, cell, position, dyerrorkind);
            e.roll = drawn(g, g.rollrms, cell, position, rollerrorkind);
        }
    return errors;
}

latticedef withseed(const latticedef& lattice, uint64_t seed) {
    latticedef l = lattice;
    l.generator.seed = seed;
    // The copy keeps every other field; only the errors are drawn again under the new seed.
    l.errors = generateerrors(l);
    return l;
}

latticedef perfectring(const latticedef& lattice) {
    latticedef l = lattice;
    l.errorsfrom = errorsource::none;
    l.errorfile.clear();
    // With no errors at all, errortablecsv writes every magnet's row as zero.
    l.errors.clear();
    return l;
}

bool parseerrortable(const std::string& text, const latticedef& l, std::vector<magneterror>* errors,
                     std::string* error) {
    const size_t count = l.sequence.size();
    const size_t instances = static_cast<size_t>(l.cellsperturn) * count;
    size_t pos = 0;
    auto nextline = [&](std::string* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    auto fail = [&](const std::string& message) {
        *error = message;
        return false;
    };
    std::string line;
    const std::string expected = "cell,element,field_error,dx_m,dy_m,roll_rad";
    // A text with no lines fails, since even a table with no rows needs its header.
    if (!nextline(&line)) return fail("empty: the first line must be the header " + expected);
    const std::vector<std::string> header = fieldsof(line);
    int column[columns] = {-1, -1, -1, -1, -1, -1};
    // Every header name must be one of the six and appear once, so any column beyond the six fails
    // as unknown or as repeated.
    for (size_t c = 0; c < header.size(); ++c) {
        int k = 0;
        while (k < columns && header[c] != columnnames[k]) ++k;
        if (k == columns)
            return fail("header: unknown column '" + header[c] + "'; the columns are " + expected);
        if (column[k] >= 0) return fail("header: column '" + header[c] + "' appears twice");
        column[k] = static_cast<int>(c);
    }
    for (int k = 0; k < columns; ++k)
        if (column[k] < 0)
            return fail(std::string("header: missing column '") + columnnames[k] + "'; the columns are " +
                        expected);
    std::vector<magneterror> read(instances);
    std::vector<bool> given(instances, false);
    for (long number = 2; nextline(&line); ++number) {
        // A line of only spaces or tabs also splits to {""} and is skipped.
        if (fieldsof(line) == std::vector<std::string>{""}) continue;  // a blank line
        const std::vector<std::string> f = fieldsof(line);
        const std::string at = "line " + std::to_string(number) + ": ";
        if (f.size() != header.size())
            return fail(at + std::to_string(f.size()) + " fields, the header has " +
                        std::to_string(header.size()));
        int64_t cell, position;
        // No lower bound is checked because wholefield takes no sign; with cellsperturn 4, "4"
        // fails and the message gives 0 to 3.
        if (!wholefield(f[static_cast<size_t>(column[0])], &cell) || cell >= l.cellsperturn)
            return fail(at + "cell '" + f[static_cast<size_t>(column[0])] +
                        "' is not a cell of the turn (0 to " + std::to_string(l.cellsperturn - 1) + ")");
        if (!wholefield(f[static_cast<size_t>(column[1])], &position) ||
            position >= static_cast<int64_t>(count))
            return fail(at + "element '" + f[static_cast<size_t>(column[1])] +
                        "' is not a position in the sequence (0 to " + std::to_string(count - 1) + ")");
        double v[4];
        for (int k = 0; k < 4; ++k)
            if (!realfield(f[static_cast<size_t>(column[k + 2])], &v[k]))
                return fail(at + columnnames[k + 2] + " is not a finite number: '" +
                            f[static_cast<size_t>(column[k + 2])] + "'");
        const size_t i = static_cast<size_t>(cell) * count + static_cast<size_t>(position);
        // Repeats are caught before the drift check, so a repeated drift row is reported as given
        // twice.
        if (given[i])
            return fail(at + "cell " + std::to_string(cell) + ", element " + std::to_string(position) +
                        " is given twice");
        given[i] = true;
        const latticeelement& e = l.elements[static_cast<size_t>(l.sequence[static_cast<size_t>(position)])];
        // A drift may have a row only when all four values compare equal to zero; -0 passes this
        // test.
        if (e.kind != elementkind::magnet && (v[0] != 0 || v[1] != 0 || v[2] != 0 || v[3] != 0))
            return fail(at + "element " + std::to_string(position) + " (" + e.name +
                        ") is a drift: it has no field to be in error");
        // The bound is strict, so a field_error of exactly -1 or 1 fails.
        if (!(std::fabs(v[0]) < 1)) return fail(at + "field_error must lie between -1 and 1");
        // A zero is +0 (see drawn).
        read[i] = {v[0] + 0.0, v[1] + 0.0, v[2] + 0.0, v[3] + 0.0};
    }
    *errors = std::move(read);
    // *errors is written only on success, and instances with no row stay value-initialized.
    return true;
}

// Drift rows are left out, so without the seed column the text reads back through parseerrortable;
// 2 cells of a three-element sequence with one drift give a header and 4 rows.
std::string errortablecsv(const latticedef& l, bool seedcolumn) {
    const size_t count = l.sequence.size();
    const std::string seed = seedcolumn ? std::to_string(l.generator.seed) + "," : std::string();
    std::string out =
        std::string(seedcolumn ? "seed," : "") + "cell,element,field_error,dx_m,dy_m,roll_rad\n";
    for (size_t c = 0; c < static_cast<size_t>(l.cellsperturn); ++c)
        for (size_t s = 0; s < count; ++s) {
            if (l.elements[static_cast<size_t>(l.sequence[s])].kind != elementkind::magnet) continue;
            const magneterror e = l.errors.empty() ? magneterror{} : l.errors[c * count + s];
            out += seed + std::to_string(c) + "," + std::to_string(s) + "," + realtext(e.field) + "," +
                   realtext(e.dx) + "," + realtext(e.dy) + "," + realtext(e.roll) + "\n";
        }
    return out;
}
