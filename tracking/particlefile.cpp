// Particle files: the beam file's bytes and CSV with named columns, read and written alike by
// voxda-track, voxda-da and the Python module.
#include "tracking/particlefile.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/quantities.h"

namespace {

// Four little-endian u32 fields come before the first particle.
constexpr size_t beamheaderbytes = 16;  // count, element size, minimum capacity, growth

uint32_t u32at(const std::string& bytes, size_t at) {
    // Little-endian assembly independent of host order: bytes 28 00 00 00 give 40. The caller must
    // make sure that at + 3 lies inside bytes.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// CSV fields split on commas; a trailing carriage return is dropped.
std::vector<std::string> splitfields(std::string line) {
    // Only one trailing CR is removed, so CRLF lines split as LF lines do.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t start = 0;
    // At least one field always comes back: "" gives one empty field, and "a,,b" or "a," keep
    // their empty fields, so the count matches the commas plus one.
    for (;;) {
        size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string trimmed(const std::string& s) {
    // Only spaces and tabs are stripped; a field that is all blanks becomes empty.
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A whole field read as a number (strtod rules, "nan" and "inf" included); false on anything else,
// a zero byte and what follows it included.
bool fieldnumber(const std::string& field, double* value) {
    std::string t = trimmed(field);
    if (t.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(t.c_str(), &end);
    // strtod on c_str() stops at an embedded zero byte, so end falls short of the size and the
    // field is refused.
    return end == t.c_str() + t.size();
}

// A piece of the file for a message: at most 40 bytes, control bytes and bytes beyond ASCII
// shown as \xNN, "..." where it was cut.
std::string excerpt(const std::string& text) {
    constexpr size_t most = 40;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // "a\tb" shows as "a\x09b"; each byte is checked singly, so a multibyte UTF-8 character
    // appears as several escapes.
    for (size_t i = 0; i < text.size() && i < most; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += text[i];
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    // The ellipsis shows that the 40 bytes kept are not the whole text.
    return text.size() > most ? out + "..." : out;
}

// The columns read, each under its short and its written name, and those passed over.
struct columnname {
    const char *name, *written;
};
// Position k is shared with v[] in readparticlecsv and the particle's field order; the first four
// are required.
constexpr columnname columns[5] = {
    {"x", "x_m"}, {"xp", "xp_rad"}, {"y", "y_m"}, {"yp", "yp_rad"}, {"energy", "energy_mev"}};
// These columns are accepted in a header, and their fields are counted but never read.
constexpr const char* passedover[] = {"index", "amplitude_m", "angle_deg", "lost_at_cell", "lost_in_cell"};
constexpr const char* columnlist = "x,xp,y,yp (or x_m,xp_rad,y_m,yp_rad) and optionally energy (energy_mev)";

}  // namespace

bool isbeamfile(const std::string& bytes) {
    // An empty file finds no zero byte, so it counts as CSV.
    return std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 8)) != nullptr;
}

bool csvname(const std::string& path) {
    // Names shorter than ".csv" cannot end with it; ".CSV" matches after the lowercase fold.
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".csv";
}

std::string nulintext(const std::string& bytes) {
    // A matching element size marks a real beam file, and that test runs first.
    if (bytes.size() >= 8 && u32at(bytes, 4) == sizeof(particle)) return "";
    const size_t nul = bytes.find('\0');
    // A NUL at byte 0, or none within the first eight (npos included), is not the damaged-text
    // case.
    if (nul == 0 || nul >= 8) return "";
    size_t line = 1, start = 0;
    for (size_t i = 0; i < nul; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\n') {
            ++line;
            start = i + 1;
        } else if ((b < 0x20 && b != '\t' && b != '\r') || b >= 0x7F) {
            return "";
        }
    }
    // The excerpt covers the line that holds the NUL, up to its newline.
    const size_t end = bytes.find('\n', nul);
    return "line " + std::to_string(line) + ", column " + std::to_string(nul - start + 1) +
           ": a NUL byte ('" +
           excerpt(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start)) +
           "'); a particle file is CSV text, which holds none, or a beam file (as voxda-track --out writes)";
}

bool readbeamfile(const std::string& bytes, std::vector<particle>* particles, std::string* error) {
    *error = nulintext(bytes);
    if (!error->empty()) return false;
    // A wrong element size also makes the length disagree with the header: the size is named first.
    if (bytes.size() >= 8 && u32at(bytes, 4) != sizeof(particle)) {
        *error =
            "element size is " + std::to_string(u32at(bytes, 4)) + ", expected 40 (x, xp, y, yp, energy)";
        return false;
    }
    // count is 64-bit, so count * sizeof(particle) cannot overflow for any u32 count; the size
    // test is written first so the subtraction cannot wrap.
    const uint64_t count = bytes.size() >= beamheaderbytes ? u32at(bytes, 0) : 0;
    // Bytes after the last particle are allowed; only a shortfall is an error.
    if (bytes.size() < beamheaderbytes || bytes.size() - beamheaderbytes < count * sizeof(particle)) {
        *error = "file is shorter than its header says";
        return false;
    }
    particles->resize(static_cast<size_t>(count));
    // The particle bytes are copied as they lie after the header.
    if (count) std::memcpy(particles->data(), bytes.data() + beamheaderbytes, count * sizeof(particle));
    return true;
}

bool readparticlecsv(const std::string& text, double defaultenergy, std::vector<particle>* particles,
                     std::string* error) {
    size_t pos = 0;
    // A last line without '\n' is still returned, and text that ends in '\n' yields no extra empty
    // line, because pos then equals the size.
    auto nextline = [&](std::string* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    // A byte-order mark is UTF-8 saying so, as some spreadsheets write it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    std::string line;
    // A file that is empty, or holds only a byte-order mark, has no header line.
    if (!nextline(&line)) {
        *error = std::string("empty file; the first line must be the header: ") + columnlist;
        return false;
    }
    int column[5] = {-1, -1, -1, -1, -1};
    std::vector<std::string> header = splitfields(line);
    for (size_t c = 0; c < header.size(); ++c) {
        const std::string name = trimmed(header[c]);
        int k = 0;
        while (k < 5 && name != columns[k].name && name != columns[k].written) ++k;
        // Both a short name and its written name map to the same k, so a header with both x and
        // x_m fails as a repeat.
        if (k == 5) {
            bool known = false;
            for (const char* other : passedover) known = known || name == other;
            if (known) continue;
            *error = "header: unknown column '" + excerpt(name) + "'; the columns are " + columnlist;
            return false;
        }
        // column[k] keeps the header's field position for use in each row.
        if (column[k] >= 0) {
            *error = "header: column '" + excerpt(name) + "' appears twice";
            return false;
        }
        column[k] = static_cast<int>(c);
    }
    // Only energy (k = 4) may be absent.
    for (int k = 0; k < 4; ++k) {
        if (column[k] < 0) {
            *error = std::string("header: missing column '") + columns[k].name + "'; the columns are " +
                     columnlist;
            return false;
        }
    }
    std::vector<particle> read;
    for (long number = 2; nextline(&line); ++number) {
        // "\r" needs its own test because trimmed() keeps carriage returns.
        if (trimmed(line).empty() || line == "\r") continue;
        std::vector<std::string> fields = splitfields(line);
        // Passed-over columns count too, so each row must have exactly as many fields as the
        // header.
        if (fields.size() != header.size()) {
            *error = "line " + std::to_string(number) + ": " + std::to_string(fields.size()) +
                     " fields, the header has " + std::to_string(header.size());
            return false;
        }
        // Without an energy column, v[4] keeps defaultenergy, so that value goes through the same
        // check below.
        double v[5] = {0, 0, 0, 0, defaultenergy};
        for (int k = 0; k < 5; ++k) {
            if (column[k] < 0) continue;
            if (!fieldnumber(fields[static_cast<size_t>(column[k])], &v[k])) {
                *error = "line " + std::to_string(number) + ": " + columns[k].name + " is not a number: '" +
                         excerpt(trimmed(fields[static_cast<size_t>(column[k])])) + "'";
                return false;
            }
        }
        // The negated test refuses NaN, 0 and negatives, and isinf refuses infinity; NaN or
        // infinite coordinates are kept.
        if (!(v[4] > 0) || std::isinf(v[4])) {
            *error = "line " + std::to_string(number) + ": energy must be a finite number of MeV above 0";
            return false;
        }
        read.push_back(particle{v[0], v[1], v[2], v[3], v[4]});
    }
    // The output is replaced only here, so every failure leaves *particles as it was.
    if (read.empty()) {
        *error = "no particles: the file has a header but no rows";
        return false;
    }
    *particles = std::move(read);
    return true;
}

std::string particlecsv(const particle* p, size_t count) {
    // The written column names are among those readparticlecsv accepts, so the reader takes this
    // output back.
    std::string out = "x_m,xp_rad,y_m,yp_rad,energy_mev\n";
    for (size_t i = 0; i < count; ++i)
        out += realtext(p[i].x) + "," + realtext(p[i].xp) + "," + realtext(p[i].y) + "," + realtext(p[i].yp) +
               "," + realtext(p[i].energy) + "\n";
    return out;
}
