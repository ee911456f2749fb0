// Lattice files: TOML (toml++) read into a checked lattice record.
#include "tracking/latticefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "tracking/magneterrors.h"
#include "util/datafile.h"
#include "util/quantities.h"

#ifdef VOXDA_HAVE_TOML
#include <toml++/toml.h>
#endif

namespace {

// 16 MiB; readtext refuses any file beyond this.
constexpr long maxfilebytes = 16 << 20;  // a lattice file is a page or two; more is not a lattice

// Control bytes of the user's text shown as \n, \xNN, so that a message stays one line.
std::string printable(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes of 0x80 and up pass unchanged, so UTF-8 text keeps its characters. Only ASCII
        // controls and DEL are escaped; a tab becomes \x09.
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else if (b == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

#ifdef VOXDA_HAVE_TOML

// The code point of the UTF-8 sequence at text[i] (advancing i past it), or -1 for bytes that are
// not UTF-8 (overlong forms and surrogates included).
long utf8at(const std::string& text, size_t* i) {
    // Reads past the end as 0, which no continuation range accepts, so a cut-off sequence gives
    // -1.
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned b = byte(*i);
    // The number of continuation bytes: F0..F4 take 3, E0..EF take 2, C2..DF take 1.
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // C0 and C1 only start overlong forms, 80..BF are continuations, and F5 and up would go past
    // U+10FFFF.
    if (b < 0xC2 || b > 0xF4) return -1;
    // Lead bits kept: 0x1F for two-byte forms, 0x0F for three, 0x07 for four.
    long c = b & (0x3F >> more);
    // The first continuation byte is narrowed: after E0 and F0 to refuse overlong forms, after ED
    // to refuse surrogates, and after F4 to stay at or below U+10FFFF.
    const unsigned low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    const unsigned high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    for (int k = 1; k <= more; ++k) {
        const unsigned n = byte(*i + k);
        if (n < (k == 1 ? low : 0x80) || n > (k == 1 ? high : 0xBF)) return -1;
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        c = c << 6 | (n & 0x3F);
    }
    *i += more;
    return c;
}

// toml++ 3.3 reaches __builtin_unreachable (undefined behaviour: a crash at best) when it asks
// whether a character from U+00A1 to U+0499 (such as the degree or micro sign) is white space,
// which it does wherever white space may stand. So it is given ASCII only: each character of a
// quoted text that is not ASCII becomes its \u escape (a literal text '...' becomes the equal
// "..."), one in a comment becomes '?', and one anywhere else, where TOML allows none, is refused.
// False with the line of the fault (such a character, or bytes that are not UTF-8).
bool asciitoml(const std::string& text, std::string* out, long* line) {
    // plain is TOML outside strings and comments. The other states mark a comment or one of TOML's
    // four kinds of string.
    enum { plain, comment, basic, literal, multibasic, multiliteral } state = plain;
    *line = 1;
    out->clear();
    const size_t n = text.size();
    auto at = [&](size_t i, const char* s) { return text.compare(i, std::strlen(s), s) == 0; };
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        // Counted before anything else, so a fault reports the line it lies on.
        if (c == '\n') ++*line;
        if (static_cast<unsigned char>(c) >= 0x80) {
            const long code = utf8at(text, &i);
            // A non-ASCII byte in plain TOML is refused, as TOML allows none there.
            if (code < 0 || state == plain) return false;
            char escape[16];
            std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08lX" : "\\u%04lX", code);
            *out += state == comment ? "?" : escape;
            continue;
        }
        switch (state) {
            case plain:
                // The '#' itself is copied at the loop's end; the quote tests that follow cannot
                // match it.
                if (c == '#') state = comment;
                // Two quotes are written here and the third by the copy at the loop's end, which
                // gives the opening triple quote.
                if (c == '"' && at(i, "\"\"\"")) {
                    *out += "\"\"";
                    i += 2;
                    state = multibasic;
                } else if (c == '"') {
                    state = basic;
                } else if (c == '\'') {
                    state = at(i, "'''") ? multiliteral : literal;
                    *out += state == multiliteral ? "\"\"\"" : "\"";
                    i += state == multiliteral ? 2 : 0;
                    continue;
                }
                break;
            case comment:
                if (c == '\n') state = plain;
                break;
            case basic:
            case multibasic:
                // Copying both characters of an escape keeps an escaped quote from ending the
                // text. A non-ASCII character after a backslash is refused.
                if (c == '\\' && i + 1 < n) {  // an escape: both characters as they are
                    if (static_cast<unsigned char>(text[i + 1]) >= 0x80) return false;
                    if (text[i + 1] == '\n') ++*line;
                    *out += c;
                    *out += text[++i];
                    continue;
                }
                // A basic text ends at its closing quote, or at the line's end if unclosed, where
                // toml::parse reports it.
                if (state == basic && (c == '"' || c == '\n')) state = plain;
                // TOML allows up to two extra quotes before the closing triple, so a run of three
                // to five quotes is copied whole and ends the text.
                if (state == multibasic && at(i, "\"\"\"")) {
                    size_t end = i + 3;
                    while (end < n && end < i + 5 && text[end] == '"') ++end;
                    out->append(text, i, end - i);
                    i = end - 1;
                    state = plain;
                    continue;
                }
                break;
            case literal:
            case multiliteral:
                // Literal text becomes basic text, so its closing apostrophe is rewritten as a
                // double quote.
                if (state == literal && c == '\'') {
                    *out += '"';
                    state = plain;
                    continue;
                }
                if (state == literal && c == '\n') state = plain;
                // In a closing run, quotes beyond three are part of the text. They are written as
                // plain apostrophes before the basic closing triple.
                if (state == multiliteral && at(i, "'''")) {
                    size_t end = i + 3;
                    while (end < n && end < i + 5 && text[end] == '\'') ++end;
                    out->append(end - i - 3, '\'');  // quotes just before the closing ones belong to the text
                    *out += "\"\"\"";
                    i = end - 1;
                    state = plain;
                    continue;
                }
                // Inside basic text a backslash or a double quote would start an escape or close
                // the text, so each is escaped: 'C:\dir' becomes "C:\\dir".
                if (c == '\\' || c == '"') *out += '\\';
                break;
        }
        *out += c;
    }
    // Reached at the text's end whatever the state; an unclosed string is left for toml::parse to
    // report.
    return true;
}

// Thrown by the reader with the key at fault; parselattice turns it into a one-line message.
struct badlattice {
    std::string key;
    std::string fault;
    long line;  // 0: none known
};

// Reads one lattice: every key known, every value of its kind; checklattice does the rest.
class latticereader {
  public:
    // Keeps a reference, so the reader fills the record it is given.
    explicit latticereader(latticedef* l) : l(*l) {}

    void read(const toml::table& top) {
        static const std::set<std::string> keys = {
            "name",       "particle", "reference_energy", "step",           "aperture", "start",
            "integrator", "sequence", "elements",         "cells_per_turn", "errors"};
        // Every top-level key is checked before any is read, so an unknown key is reported first.
        for (auto&& [key, node] : top) {
            const std::string k(key.str());
            if (!keys.count(k)) fail(k, "unknown key (the keys are " + list(keys) + ")", node);
        }
        // name is optional. particle, reference_energy, step, aperture and start are required, and
        // need records the line of each.
        if (const toml::node* n = top.get("name")) l.name = text(*n, "name");
        l.particle = text(need(top, "particle", ""), "particle");
        l.referenceenergy = value(need(top, "reference_energy", ""), "reference_energy", quantitykind::energy,
                                  "a kinetic energy such as \"800 MeV\"");
        l.step = value(need(top, "step", ""), "step", quantitykind::length, "a length such as \"0.05 m\"");
        l.aperture =
            value(need(top, "aperture", ""), "aperture", quantitykind::length, "a radius such as \"0.5 m\"");
        l.start = value(need(top, "start", ""), "start", quantitykind::length, "a distance such as \"-2 m\"");
        // If absent, method keeps its default, kickdrift.
        if (const toml::node* n = top.get("integrator")) {
            if (!parseintegrator(text(*n, "integrator"), &l.method))
                fail("integrator",
                     "must be kick-drift, drift-kick-drift or yoshida4, not '" + text(*n, "integrator") + "'",
                     *n);
        }
        const toml::node& elements = need(top, "elements", "");
        if (!elements.is_table()) fail("elements", "must be a table of elements ([elements.NAME])", elements);
        // Maps each element name to its index in elements, in the table's iteration order, for the
        // sequence lookup.
        std::map<std::string, int32_t> positions;
        for (auto&& [key, node] : *elements.as_table()) {
            positions[std::string(key.str())] = static_cast<int32_t>(l.elements.size());
            l.elements.push_back(element(std::string(key.str()), node));
        }
        const toml::node& sequence = need(top, "sequence", "");
        const toml::array* names = sequence.as_array();
        if (!names)
            fail("sequence", "must be a list of element names such as [\"F\", \"O\", \"D\", \"O\"]",
                 sequence);
        // Each entry must be a text naming a defined element; the same element may appear any
        // number of times.
        for (const toml::node& n : *names) {
            const std::string name = text(n, "sequence");
            const auto found = positions.find(name);
            if (found == positions.end())
                fail("sequence", "no element '" + name + "' (add [elements." + name + "])", n);
            l.sequence.push_back(found->second);
        }
        if (const toml::node* n = top.get("cells_per_turn")) {
            lines["cells_per_turn"] = static_cast<long>(n->source().begin.line);
            const auto* i = n->as_integer();
            // Checked here so that the int32_t cast below cannot overflow; checklattice checks the
            // same range.
            if (!i || i->get() < 1 || i->get() > maxcellsperturn)
                fail("cells_per_turn",
                     "must be a whole number of cells from 1 to " + std::to_string(maxcellsperturn), *n);
            l.cellsperturn = static_cast<int32_t>(i->get());
        }
        // If absent, the ring stays perfect (errorsource::none).
        if (const toml::node* n = top.get("errors")) errors(*n);
        std::string key, fault;
        // Looks up the line where the faulty key was read, or 0 when no line was recorded. count
        // comes first so that the lookup adds no entry.
        if (!checklattice(&l, &key, &fault)) throw badlattice{key, fault, lines.count(key) ? lines[key] : 0};
        // Errors are generated only after checklattice has accepted the generator's parameters.
        if (l.errorsfrom == errorsource::generator) l.errors = generateerrors(l);
    }

  private:
    latticedef& l;
    // Filled by need, text, value, plain and errors, under the same keys that checklattice
    // reports.
    std::map<std::string, long> lines;  // where each key was read

    // Every fault leaves read by this exception, so read never returns a half-read lattice.
    [[noreturn]] void fail(const std::string& key, const std::string& fault, const toml::node& at) {
        throw badlattice{key, fault, static_cast<long>(at.source().begin.line)};
    }

    // A std::set iterates in sorted order, so the list is alphabetical.
    static std::string list(const std::set<std::string>& keys) {
        std::string out;
        for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + k;
        return out;
    }

    const toml::node& need(const toml::table& t, const std::string& key, const std::string& prefix) {
        const toml::node* n = t.get(key);
        // A missing key is reported at the line of the table that should hold it, with the prefix
        // added, as in elements.F.length.
        if (!n) throw badlattice{prefix + key, "missing", static_cast<long>(t.source().begin.line)};
        lines[prefix + key] = static_cast<long>(n->source().begin.line);
        return *n;
    }

    std::string text(const toml::node& n, const std::string& key) {
        if (!n.is_string()) fail(key, "must be a text in quotes", n);
        lines[key] = static_cast<long>(n.source().begin.line);
        return n.as_string()->get();
    }

    // A number in the kind's plain unit (m, MeV, T, 1/m) or a text with units.
    double value(const toml::node& n, const std::string& key, quantitykind kind, const std::string& example) {
        lines[key] = static_cast<long>(n.source().begin.line);
        // Bare numbers, whole or not, are taken in the kind's plain unit, so step = 1 means 1 m.
        if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
        if (const auto* f = n.as_floating_point()) return f->get();
        double v;
        if (n.is_string() && parsequantity(n.as_string()->get(), kind, &v)) return v;
        // fail never returns, so no value is needed after it.
        fail(key,
             "must be " + example + " or a plain number" +
                 (n.is_string() ? ", not \"" + n.as_string()->get() + "\"" : std::string()),
             n);
    }

    // errors = "FILE.csv" (read by readlatticefile), or [errors]: the generator's parameters.
    void errors(const toml::node& n) {
        lines["errors"] = static_cast<long>(n.source().begin.line);
        // A text names a CSV table; readlatticefile reads it, resolved against the lattice file's
        // folder.
        if (n.is_string()) {
            l.errorsfrom = errorsource::table;
            l.errorfile = n.as_string()->get();
            if (l.errorfile.empty()) fail("errors", "needs a file name (or make [errors] a generator)", n);
            return;
        }
        const toml::table* t = n.as_table();
        if (!t)
            fail("errors",
                 "must be a table file's name in quotes or a generator ([errors] with seed, field_rms, "
                 "offset_rms, roll_rms)",
                 n);
        static const std::set<std::string> keys = {"seed",   "field_rms", "offset_rms", "dx_rms",
                                                   "dy_rms", "roll_rms",  "truncate"};
        // Unknown keys are refused before any value is read.
        for (auto&& [key, node] : *t) {
            const std::string k(key.str());
            if (!keys.count(k)) fail("errors." + k, "unknown key (the keys are " + list(keys) + ")", node);
        }
        // Keys left out keep errorgenerator's defaults: seed 1, spreads 0, truncation at 3 sigmas.
        l.errorsfrom = errorsource::generator;
        errorgenerator& g = l.generator;
        if (const toml::node* s = t->get("seed")) {
            const auto* i = s->as_integer();
            // Negative seeds are refused before the cast to uint64_t.
            if (!i || i->get() < 0) fail("errors.seed", "must be a whole number of 0 or more", *s);
            g.seed = static_cast<uint64_t>(i->get());
        }
        // field_rms and truncate take plain numbers only; texts with units are refused for them.
        if (const toml::node* f = t->get("field_rms"))
            g.fieldrms = plain(*f, "errors.field_rms", "a relative field error such as 1e-3");
        if (t->get("offset_rms") && (t->get("dx_rms") || t->get("dy_rms")))
            fail("errors.offset_rms", "and dx_rms or dy_rms exclude each other", *t->get("offset_rms"));
        // offset_rms sets both spreads; the exclusion above keeps dx_rms and dy_rms from also
        // setting them.
        if (const toml::node* o = t->get("offset_rms"))
            g.dxrms = g.dyrms =
                value(*o, "errors.offset_rms", quantitykind::length, "a length such as \"0.1 mm\"");
        if (const toml::node* o = t->get("dx_rms"))
            g.dxrms = value(*o, "errors.dx_rms", quantitykind::length, "a length such as \"0.1 mm\"");
        if (const toml::node* o = t->get("dy_rms"))
            g.dyrms = value(*o, "errors.dy_rms", quantitykind::length, "a length such as \"0.1 mm\"");
        if (const toml::node* r = t->get("roll_rms"))
            g.rollrms = value(*r, "errors.roll_rms", quantitykind::radians, "an angle such as \"1 mrad\"");
        if (const toml::node* c = t->get("truncate"))
            g.truncate = plain(*c, "errors.truncate", "a number of sigmas such as 3");
    }

    // A plain number (a dimensionless quantity).
    double plain(const toml::node& n, const std::string& key, const std::string& example) {
        lines[key] = static_cast<long>(n.source().begin.line);
        if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
        if (const auto* f = n.as_floating_point()) return f->get();
        // fail never returns.
        fail(key, "must be " + example, n);
    }

    latticeelement element(const std::string& name, const toml::node& node) {
        const std::string prefix = "elements." + name + ".";
        const toml::table* t = node.as_table();
        if (!t) fail("elements." + name, "must be a table ([elements." + name + "])", node);
        latticeelement e;
        e.name = name;
        // kind is read first, because it decides which other keys are allowed.
        const std::string kind = text(need(*t, "kind", prefix), prefix + "kind");
        if (kind == "magnet")
            e.kind = elementkind::magnet;
        else if (kind != "drift")
            fail(prefix + "kind", "must be magnet or drift, not '" + kind + "'", *t->get("kind"));
        // A drift may hold only kind and length, so a field on a drift is refused as an unknown
        // key.
        const std::set<std::string> keys = e.kind == elementkind::magnet
                                               ? std::set<std::string>{"kind", "length", "field", "index"}
                                               : std::set<std::string>{"kind", "length"};
        for (auto&& [key, n] : *t) {
            const std::string k(key.str());
            if (!keys.count(k))
                fail(prefix + k, "unknown key for a " + kind + " (its keys are " + list(keys) + ")", n);
        }
        // Values are only read here; their ranges are left to checklattice.
        e.length = value(need(*t, "length", prefix), prefix + "length", quantitykind::length,
                         "a length such as \"0.4 m\"");
        if (e.kind == elementkind::magnet) {
            e.field = value(need(*t, "field", prefix), prefix + "field", quantitykind::field,
                            "a field such as \"0.5 T\"");
            e.index = value(need(*t, "index", prefix), prefix + "index", quantitykind::index,
                            "a field index such as \"5 /m\"");
        }
        return e;
    }
};

#endif

}  // namespace

#ifdef VOXDA_HAVE_TOML

// This build reads lattice files with toml++; the other build refuses every file.
bool latticefilesreadable() { return true; }

bool parselattice(const std::string& text, const std::string& path, latticedef* lattice, std::string* error) {
    // Read into a local record and moved out only on success, so a refused file leaves *lattice
    // untouched.
    latticedef l;
    l.source = text;
    l.path = path;
    long line = 0;
    std::string ascii;
    // toml++ sees only the ASCII form. Every newline is kept in the rewrite, so line numbers match
    // the user's file.
    if (!asciitoml(text, &ascii, &line)) {
        *error = printable(path + ":" + std::to_string(line) +
                           ": not TOML: a character that is not ASCII outside quotes and comments, or bytes "
                           "that are not UTF-8");
        return false;
    }
    try {
        // path is passed so that toml++ can tag its source positions with it.
        const toml::table top = toml::parse(ascii, path);
        latticereader(&l).read(top);
    } catch (const toml::parse_error& e) {
        *error = printable(path + ":" + std::to_string(e.source().begin.line) +
                           ": not TOML: " + std::string(e.description()));
        return false;
    } catch (const badlattice& b) {
        *error = printable(path + (b.line > 0 ? ":" + std::to_string(b.line) : std::string()) + ": " + b.key +
                           ": " + b.fault);
        return false;
    }
    *lattice = std::move(l);
    return true;
}

#else

bool latticefilesreadable() { return false; }

// Refuses every file. With no path given, loadlattice then skips the installed file and uses the
// compiled-in cell.
bool parselattice(const std::string&, const std::string& path, latticedef*, std::string* error) {
    *error = printable(path) + ": this build reads no lattice files (it has the demo's cell only)";
    return false;
}

#endif

namespace {

constexpr long maxtablebytes = 64L << 20;  // the most magnet instances take some 10 MB

// A whole file as text, at most `limit` bytes (what it holds: "a lattice file"); false with one
// line in *error.
bool readtext(const std::string& path, long limit, const char* what, std::string* text, std::string* error) {
    // Binary mode keeps the bytes exactly as stored.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = printable(path + ": cannot read: " + std::strerror(errno));
        return false;
    }
    // Reads 64 KiB chunks and stops once the text already exceeds the limit, so at most one chunk
    // past it is read.
    char buffer[65536];
    size_t got;
    text->clear();
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && static_cast<long>(text->size()) <= limit)
        text->append(buffer, got);
    // errno is captured before fclose, which may change it.
    const int failure = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (failure) {
        *error = printable(path + ": cannot read: " + std::strerror(failure));
        return false;
    }
    // The message gives the limit in MiB: 16 for a lattice file, 64 for an error table.
    if (static_cast<long>(text->size()) > limit) {
        *error = printable(path + ": more than " + std::to_string(limit >> 20) + " MiB: not " + what);
        return false;
    }
    return true;
}

// A table named in a lattice file lies beside it unless its path is absolute.
std::string besidelattice(const std::string& latticepath, const std::string& table) {
    // "dir/ring.toml" with "errors.csv" gives "dir/errors.csv". A lattice path without '/' keeps
    // the table's name as written.
    if (table.empty() || table[0] == '/') return table;
    const size_t slash = latticepath.rfind('/');
    return slash == std::string::npos ? table : latticepath.substr(0, slash + 1) + table;
}

}  // namespace

bool readerrortable(const std::string& path, latticedef* lattice, std::string* error) {
    std::string text, fault;
    if (!readtext(path, maxtablebytes, "an error table", &text, error)) return false;
    std::vector<magneterror> errors;
    // On failure the lattice is left as it was; its errors are replaced only on success.
    if (!parseerrortable(text, *lattice, &errors, &fault)) {
        *error = printable(path + ": " + fault);
        return false;
    }
    lattice->errorsfrom = errorsource::table;
    // This is the path as opened; readlatticefile restores the name as the lattice file gave it.
    lattice->errorfile = path;
    lattice->errors = std::move(errors);
    return true;
}

bool readlatticefile(const std::string& path, latticedef* lattice, std::string* error) {
    std::string text;
    if (!readtext(path, maxfilebytes, "a lattice file", &text, error)) return false;
    latticedef l;
    if (!parselattice(text, path, &l, error)) return false;
    // A table named in the file is read relative to that file. errorfile is then restored to the
    // name as written, since readerrortable replaced it with the resolved path.
    if (l.errorsfrom == errorsource::table) {
        const std::string named = l.errorfile;
        if (!readerrortable(besidelattice(path, named), &l, error)) return false;
        l.errorfile = named;
    }
    *lattice = std::move(l);
    return true;
}

bool loadlattice(const std::string& path, const std::string& errorspath, latticedef* lattice,
                 std::string* error) {
    latticedef l;
    // A table given on its own is read after the file's own source and replaces its errors,
    // whatever the file named.
    if (!loadlattice(path, &l, error) || (!errorspath.empty() && !readerrortable(errorspath, &l, error)))
        return false;
    *lattice = std::move(l);
    return true;
}

bool loadlattice(const std::string& path, latticedef* lattice, std::string* error) {
    if (!path.empty()) return readlatticefile(path, lattice, error);
    // With no path, the installed lattices/fodo.toml is read when this build reads TOML and
    // installeddatafile returns a path. Otherwise a copy of the compiled-in cell is used.
    const std::string installed = latticefilesreadable() ? installeddatafile("lattices/fodo.toml") : "";
    if (installed.empty()) {
        *lattice = demolattice();
        return true;
    }
    return readlatticefile(installed, lattice, error);
}
