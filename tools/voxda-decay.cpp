// voxda-decay: decays of a record of identical unstable particles, saved and read back.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "particles/decays.h"
#include "particles/species.h"
#include "particles/trackedparticle.h"
#include "util/outputfile.h"
#include "util/progress.h"
#include "util/quantities.h"
#include "util/units.h"
#include "util/commandline.h"
#include "util/vectors.h"

namespace {

// Printed after every bad-input message as well as at the head of --help, so it shows both forms
// of the command: a run, and a listing with -r.
const char usageline[] =
    "usage: voxda-decay [-n COUNT] [-s SPECIES] [-e ENERGY] [--seed N] [-u UNIT] [-o FILE] [--quiet]\n"
    "       voxda-decay -r FILE\n";

// The limits given here (1 ... 100000 particles, seed 0 ... 4294967295) are the ones main passes
// to parsecount, so a change to one needs the same change to the other.
const char helptext[] =
    "Follows one tracked record of COUNT identical unstable particles moving along z:\n"
    "every decay is drawn from the particle's own random stream, its proper time,\n"
    "laboratory time and distance are printed, and the record is saved after every\n"
    "step and read back from the saved file.\n"
    "\n"
    "  -n, --count COUNT    particles in the record, 1 ... 100000 (default 10)\n"
    "  -s, --species NAME   pi+, pi-, mu+, mu-, K+, K- or pi0 (default pi+)\n"
    "  -e, --energy ENERGY  kinetic energy, a number with an optional eV unit such as\n"
    "                       200MeV, 1.5GeV or 800keV; a plain number is MeV (default 0)\n"
    "      --seed N         key of the random stream, 0 ... 4294967295 (default 1)\n"
    "  -u, --unit UNIT      time unit of the output: s, ms, us, ns, ps, ... (default ns)\n"
    "  -o, --output FILE    keep the saved records in FILE (default: a temporary file)\n"
    "  -r, --read FILE      list the records saved in FILE and stop\n"
    "      --quiet          no progress line and no closing line on standard error\n"
    "  -h, --help           show this text\n"
    "      --version        show the version\n"
    "Long options also take their value as --name=value.\n"
    "\n"
    "The saved file holds the record after scheduling and after every decay: 102 bytes\n"
    "per active record and 42 bytes for the final, decayed one.\n"
    "Progress goes to standard error: a line rewritten every second on a terminal,\n"
    "else a plain line a minute (VOXDA_PROGRESS_SECONDS sets the interval), and a\n"
    "closing line saying what was saved.\n"
    "Exit status: 0 done, 1 a file could not be written or read back, 2 bad input.\n";

// The progress line while the decays run, stopped before a message ends the program.
progressreporter* reporting = nullptr;

// Clears the pointer after stopping, so a second call does nothing; both message paths call it
// first so that a rewritten progress line cannot land on top of the message.
void stopreporting() {
    if (reporting) reporting->stop();
    reporting = nullptr;
}

// Reports bad input and ends with status 2.
[[noreturn]] void badinput(const std::string& message) {
    stopreporting();
    // The decay table written so far is flushed to standard output before the message goes to
    // standard error, so the two keep their order when they share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "voxda-decay: %s\n%s", oneline(message).c_str(), usageline);
    std::exit(2);
}

// Reports a failure to write or read back and ends with status 1.
[[noreturn]] void failure(const std::string& message) {
    stopreporting();
    std::fflush(stdout);
    std::fprintf(stderr, "voxda-decay: %s\n", oneline(message).c_str());
    std::exit(1);
}

// A whole decimal number within [low, high], or bad input.
unsigned long parsecount(const char* option, const char* text, unsigned long low, unsigned long high) {
    // strtoul sets errno on overflow but never clears it, so without this reset a stale ERANGE
    // from earlier code would reject a good number.
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // strtoul skips leading spaces and accepts a sign, turning "-1" into the largest unsigned
    // value; requiring a digit first rejects those, and *end == '\0' rejects trailing text such as
    // "10x".
    bool digitsonly = *text >= '0' && *text <= '9' && end && *end == '\0';
    if (!digitsonly || errno == ERANGE || value < low || value > high)
        badinput(std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + text + "'");
    return value;
}

// True when name is the unit base (such as "eV" or "s") with at most one
// metric prefix before it (a letter, or the micro sign in UTF-8), as unit() reads it.
bool isunitof(const std::string& name, const char* base) {
    // Compares the last strlen(base) characters case-insensitively with base, then checks what
    // stays before them: nothing, one character for which unitprefix gives a nonzero factor, or
    // one of the two byte sequences listed for the micro sign. Example: "MeV" against "eV" leaves
    // "M", and "ms" against "s" leaves "m".
    size_t n = std::strlen(base);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(base[i])))
            return false;
    const std::string prefix = name.substr(0, name.size() - n);
    return prefix.empty() || (prefix.size() == 1 && unitprefix(prefix[0]) != 0.0) || prefix == "\xC2\xB5" ||
           prefix == "\xCE\xBC";
}

// Kinetic energy (J) of a text such as "200MeV" or "200 MeV"; a plain number is MeV.
double parseenergy(const char* text) {
    char* afternumber = nullptr;
    // Only checks that the text starts with a number, for a plainer message; the value is thrown
    // away, and splitquantity does the real split.
    std::strtod(text, &afternumber);
    if (afternumber == text) badinput(std::string("--energy needs a number, not '") + text + "'");
    double number;
    std::string unitname;
    if (!splitquantity(text, &number, &unitname) || !(unitname.empty() || isunitof(unitname, "eV")))
        badinput(std::string("--energy needs an energy in eV, keV, MeV, GeV, ..., not '") + text + "'");
    // Example: "1.5GeV" gives 1.5 times unit("GeV"), and a plain "200" gives 200 times
    // unit("MeV").
    double joules = number * unit(unitname.empty() ? "MeV" : unitname.c_str());
    // Written as !(joules >= 0.0) so that NaN, which fails every comparison, is rejected too;
    // isinf catches a product that overflowed, such as a huge number with a GeV unit.
    if (!(joules >= 0.0) || std::isinf(joules))
        badinput(std::string("--energy must be a finite energy of 0 or more, not '") + text + "'");
    return joules;
}

// Seconds per output time unit, for a text such as "ns".
double parsetimeunit(const char* text) {
    // Only a name ending in s with at most one prefix gets through, so "eV" or "m" is refused
    // before unit() is asked; every printed time is divided by the result.
    if (!isunitof(text, "s"))
        badinput(std::string("--unit needs a time unit such as s, ms, us or ns, not '") + text + "'");
    return unit(text);
}

// Saved fields equal, positions and proper velocities in single precision for inactive records.
bool samesaved(const trackedparticle& a, const trackedparticle& b) {
    // a's species and status are narrowed to int8_t before they are compared with b's, so the two
    // records match when those fields agree in that width.
    if (a.weight != b.weight || a.ident != b.ident || static_cast<int8_t>(a.species) != b.species ||
        static_cast<int8_t>(a.status) != b.status || a.tag != b.tag)
        return false;
    const double av[6] = {a.x, a.y, a.z, a.ux, a.uy, a.uz};
    const double bv[6] = {b.x, b.y, b.z, b.ux, b.uy, b.uz};
    bool active = b.status == statusactive;
    for (int i = 0; i < 6; i++) {
        // A decayed record is expected to hold its positions and proper velocities rounded through
        // float; an active one must match bit for bit.
        double expected = active ? av[i] : static_cast<double>(static_cast<float>(av[i]));
        if (expected != bv[i]) return false;
    }
    // The proper times, the decay schedule and the random-stream fields are compared only for
    // active records.
    if (!active) return true;
    return a.propertime == b.propertime && a.auxtime == b.auxtime && a.nextdecay == b.nextdecay &&
           a.remaining == b.remaining && a.seed == b.seed && a.draws == b.draws;
}

// The most records a run saves: one per particle and the scheduled record.
constexpr size_t maxrecords = 100001;

// Reads every record of a saved file; a record cut short is bad input, and so is an input that
// runs on beyond what any run saves (such as /dev/zero).
std::vector<trackedparticle> readall(FILE* file, const std::string& name) {
    std::vector<trackedparticle> records;
    for (;;) {
        // One byte is read and pushed back to tell a clean end of file from a record that begins;
        // the limit is checked only then, so a file of exactly maxrecords records passes and the
        // first byte of one more is refused.
        int c = std::fgetc(file);
        if (c == EOF) break;
        if (records.size() == maxrecords)
            badinput(name + ": more than " + std::to_string(maxrecords) +
                     " records (not a saved particle file?)");
        std::ungetc(c, file);
        bool ok = false;
        trackedparticle p = readparticle(file, &ok);
        if (!ok)
            badinput(name + ": record " + std::to_string(records.size() + 1) +
                     " is cut short (not a saved particle file?)");
        records.push_back(p);
    }
    // ferror separates a failed read from the end of the file; that case ends with status 1, not
    // the status 2 of bad content.
    if (std::ferror(file)) failure(name + ": " + std::strerror(errno));
    return records;
}

const char* speciestext(int32_t species) {
    // A species read from a file that is out of range is shown as "#N"; the text sits in this
    // static buffer, which the next call overwrites, so each result must be used before the next
    // call, as each printf line here does.
    static char buffer[16];
    if (species >= 0 && species < speciescount) return speciesname[species];
    std::snprintf(buffer, sizeof buffer, "#%d", static_cast<int>(species));
    return buffer;
}

// Lists the records of a saved file.
int listfile(const char* path, double timeunit, const char* timeunitname) {
    FILE* file = std::fopen(path, "rb");
    // A file that cannot be opened is bad input (status 2), not a write failure.
    if (!file) badinput(std::string("cannot open '") + path + "': " + std::strerror(errno));
    std::vector<trackedparticle> records = readall(file, path);
    std::fclose(file);
    std::printf("%s: %zu records\n", path, records.size());
    std::printf("record  species  status       ident  remaining  proper time (%s)  z (m)\n", timeunitname);
    for (size_t i = 0; i < records.size(); i++) {
        const trackedparticle& p = records[i];
        bool active = p.status == statusactive;
        // Decayed records show "-" for the remaining count and the proper time, the same fields
        // samesaved leaves unchecked for them.
        char remaining[16] = "-", propertime[32] = "-";
        if (active) {
            std::snprintf(remaining, sizeof remaining, "%u", p.remaining);
            std::snprintf(propertime, sizeof propertime, "%.6g", p.propertime / timeunit);
        }
        std::printf("%6zu  %-7s  %-11s  %5d  %9s  %16s  %.6g\n", i + 1, speciestext(p.species),
                    statusname(p.status), static_cast<int>(p.ident), remaining, propertime, p.z);
    }
    // Errors writing standard output may show only when it is flushed, so the check comes after
    // fflush and turns a full disk or closed pipe into status 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failure("cannot write the list to standard output");
    return 0;
}

// Writes the records to a fresh file: a temporary name first, renamed when complete.
void saverecords(const std::vector<trackedparticle>& records, const std::string& path) {
    outputfile out;
    if (!openoutput(&out, path.c_str())) failure("cannot write '" + path + "': " + std::strerror(out.error));
    bool ok = true;
    // The && stops further writes after the first failed one.
    for (const trackedparticle& p : records) ok = ok && writeparticle(&p, out.file);
    if (!ok) {
        // When the failed write left errno at zero, EIO is reported so the message still names a
        // cause.
        int error = errno ? errno : EIO;
        // Called before failure because failure exits and never returns here.
        abortoutput(&out);
        failure("cannot write '" + path + "': " + std::strerror(error));
    }
    if (!commitoutput(&out)) failure("cannot write '" + path + "': " + std::strerror(out.error));
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults are text so that they pass through the same parsing and range checks as given
    // values.
    std::string countarg = "10", seedarg = "1", speciesarg = "pi+", energyarg = "0", unitarg = "ns",
                outputarg, readarg;
    commandline line("voxda-decay");
    line.option("-n,--count", &countarg);
    line.option("-s,--species", &speciesarg);
    line.option("-e,--energy", &energyarg);
    line.option("--seed", &seedarg);
    line.option("-u,--unit", &unitarg);
    line.option("-o,--output", &outputarg);
    line.option("-r,--read", &readarg);
    bool quiet = false;
    line.flag("--quiet", &quiet);
    line.readorhelp(argc, argv, std::string(usageline) + "\n" + helptext, badinput);
    progresssettings progresslines;
    // An unusable VOXDA_PROGRESS_SECONDS is bad input; --quiet is applied after it and wins over
    // it.
    if (std::string error; !progresssettingsfromenvironment(&progresslines, &error)) badinput(error);
    progresslines.show = !quiet;
    unsigned long count =
        parsecount(typedname(argc, argv, {"-n", "--count"}).c_str(), countarg.c_str(), 1, 100000);
    // The full range fits 32 bits; the casts at the newparticle call keep those bits, so each seed
    // in range gives its own 32-bit key.
    unsigned long seed = parsecount("--seed", seedarg.c_str(), 0, 4294967295ul);
    const char* output = line.given("--output") ? outputarg.c_str() : nullptr;
    const char* readpath = line.given("--read") ? readarg.c_str() : nullptr;
    // Parsed before --read so that a listing also honours -u.
    double timeunit = parsetimeunit(unitarg.c_str());
    // A listing ends here: no decay tables, species or energy are needed.
    if (readpath) return listfile(readpath, timeunit, unitarg.c_str());

    // Must come before decays[] is read for the lifetime just below.
    makedecaytables();
    int species = speciesbyname(speciesarg.c_str(), 0);
    if (species < 0) badinput(std::string("unknown species '") + speciesarg + "'");
    double lifetime = decays[species].lifetime;  // s
    // A lifetime of zero marks a species that cannot be followed to its decays here.
    if (lifetime == 0.0)
        badinput(std::string(speciesname[species]) +
                 " does not decay here; choose pi+, pi-, mu+, mu-, K+, K- or pi0");
    double kinetic = parseenergy(energyarg.c_str());  // J
    double restenergy = speciesrestenergy[species];   // J

    // The record moves along z with the proper velocity of its kinetic energy.
    trackedparticle p = newparticle(static_cast<int32_t>(static_cast<uint32_t>(seed)), 1);
    p.species = species;
    p.uz = ufromkinetic(kinetic, restenergy);
    vec3 u = vec3make(p.ux, p.uy, p.uz);
    double gamma = gammafromu(u);
    // A finite energy in joules can still overflow the kinematics (gamma squared).
    if (!std::isfinite(p.uz) || !std::isfinite(gamma))
        badinput("--energy is too large for the kinematics of " + std::string(speciesname[species]) +
                 ", not '" + energyarg + "'");
    double speed = speedfromu(u);
    // speed over lightspeed is the speed as a fraction of c.
    std::printf("%lu %s, kinetic energy %.6g MeV (gamma %.6g, speed %.6g c), seed %lu\n", count,
                speciesname[species], kinetic / joulespermev, gamma, speed / lightspeed, seed);
    // The laboratory lifetime is gamma times the lifetime at rest: at gamma 2 a 26 ns lifetime
    // shows as 52 ns.
    std::printf("mean lifetime %.6g %s at rest, %.6g %s in the laboratory\n", lifetime / timeunit,
                unitarg.c_str(), gamma * lifetime / timeunit, unitarg.c_str());

    // Shared with the progress callback, which only reads them; each is a single value on its own,
    // so relaxed order is used.
    std::atomic<int64_t> decayed{0};
    std::atomic<bool> saving{false};
    progressreporter progress("voxda-decay", progresslines, [&] {
        progressfigures f;
        f.done = decayed.load(std::memory_order_relaxed);
        f.total = static_cast<int64_t>(count);
        f.items = "decays";
        f.rateunit = "decays/s";
        if (saving.load(std::memory_order_relaxed)) f.stage = "saving and reading back the records";
        steadypace(&f, progress.seconds());
        return f;
    });
    reporting = &progress;

    std::vector<trackedparticle> saved;
    // The record after scheduling is saved first, which is why the closing line counts
    // saved.size() - 1 decays.
    scheduledecay(&p, static_cast<uint32_t>(count));
    saved.push_back(p);
    std::printf("decay  proper time (%s)  lab time (%s)  distance (m)  left\n", unitarg.c_str(),
                unitarg.c_str());
    // k counts decays; the loop ends when decayone leaves the record no longer active.
    for (unsigned long k = 1; p.status == statusactive; k++) {
        // Drift to the decay: lab distance = proper velocity x proper time.
        double step = p.nextdecay - p.propertime;  // s
        const double move[6] = {p.ux * step, p.uy * step, p.uz * step, 0.0, 0.0, 0.0};
        p = shiftparticle(p, move);
        // Set to nextdecay rather than advanced by step, so it lands exactly on the scheduled time
        // without rounding.
        p.propertime = p.nextdecay;
        decayone(&p);
        saved.push_back(p);
        // The speed stays constant along the record, so the lab time is gamma times the proper
        // time.
        std::printf("%5lu  %16.6g  %13.6g  %12.6g  %4u\n", k, p.propertime / timeunit,
                    gamma * p.propertime / timeunit, p.z, p.remaining);
        decayed.store(static_cast<int64_t>(k), std::memory_order_relaxed);
    }
    // Switches the stage the progress line reports for the save and read-back below.
    saving.store(true, std::memory_order_relaxed);

    // Save every step, then read the file back and compare.
    FILE* file = nullptr;
    std::string where;
    // With --output the records go through saverecords and the finished file is opened again;
    // otherwise they are written straight into a tmpfile, which the C library removes on close.
    if (output) {
        saverecords(saved, output);
        file = std::fopen(output, "rb");
        where = std::string("'") + output + "'";
        if (!file) failure("cannot read back " + where + ": " + std::strerror(errno));
    } else {
        file = std::tmpfile();
        where = "a temporary file";
        if (!file) failure(std::string("cannot make a temporary file: ") + std::strerror(errno));
        for (const trackedparticle& r : saved)
            if (!writeparticle(&r, file)) failure("cannot write " + where);
        std::rewind(file);
    }
    // The size comes from seeking to the end; the rewind after it is needed in both branches
    // before readall starts.
    std::fseek(file, 0, SEEK_END);
    long bytes = std::ftell(file);
    std::rewind(file);
    std::vector<trackedparticle> back = readall(file, where);
    std::fclose(file);
    std::printf("saved %zu records (%ld bytes) to %s\n", saved.size(), bytes, where.c_str());
    // Sizes are compared first, so the loop never indexes past the end of back.
    bool same = back.size() == saved.size();
    for (size_t i = 0; same && i < saved.size(); i++) same = samesaved(saved[i], back[i]);
    if (!same) failure("the records read back from " + where + " differ from those saved");
    std::printf("read back %zu records: every saved field matches; the last is %s\n", back.size(),
                statusname(back.back().status));
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failure("cannot write the table to standard output");
    // Cleared before close so stopreporting can no longer reach a reporter that is being closed
    // and then ends with this function.
    reporting = nullptr;
    progress.close(std::to_string(saved.size() - 1) + " decays; saved " + std::to_string(saved.size()) +
                   " records to " + where + " and read them back");
    return 0;
}
