// Command-line reading for every program: the one translation unit that compiles CLI11.
#include "util/commandline.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/version.h"

// Bytes from 0x20 up, except 0x7F, are kept as they are, so the bytes of a multi-byte UTF-8
// character (all 0x80 and above) pass through unchanged. Any other control byte becomes \xNN with
// two upper-case hex digits: byte 0x1B gives hex[1] and hex[11], so "\x1B".
std::string oneline(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Escapes only lengthen the text, so the input size is a lower bound on the output size.
    out.reserve(text.size());
    for (const char c : text) {
        // The cast makes bytes above 0x7F compare as large values instead of negative chars.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

commandline::commandline(const char* name) : app(std::make_unique<CLI::App>(name, name)), program(name) {}
commandline::~commandline() = default;

// An option given twice takes its last value, as with getopt (a script's default, then the user's).
void commandline::option(const char* names, std::string* value) {
    app->add_option(names, *value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void commandline::flag(const char* names, bool* value) { app->add_flag(names, *value); }

bool commandline::given(const char* name) const { return app->count(name) > 0; }

bool commandline::read(int argc, char** argv, const std::function<void(const std::string&)>& badline) {
    // Every message goes through oneline. Because badline must not return, the first problem found
    // is the only one reported.
    const auto bad = [&](const std::string& message) { badline(oneline(message)); };
    // Called with no name, this removes CLI11's own help flag, so -h and --help become the plain
    // flag below: parse then does not throw for help, and read returns true instead.
    app->set_help_flag();
    // Unknown arguments are collected in remaining() instead of being thrown, so the message
    // wording below is this code's own.
    app->allow_extras();
    bool help = false;
    app->add_flag("-h,--help", help);
    app->add_flag("--version", version);
    // This runs before parse. For "--quiet=yes", where --quiet is a flag, name is "--quiet";
    // check_lname("quiet") matches an option that expects no value, so the argument is reported as
    // an unknown option.
    for (int i = 1; i < argc; ++i) {
        // CLI11 would read "--flag=value" as setting the flag; none of our flags takes a value.
        const char* eq = std::strchr(argv[i], '=');
        if (std::strncmp(argv[i], "--", 2) != 0 || !eq) continue;
        std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
        for (const CLI::Option* o : app->get_options())
            if (o->get_expected_min() == 0 && o->get_items_expected_max() == 0 &&
                o->check_lname(name.substr(2)))
                bad("unknown option '" + std::string(argv[i]) + "'");
    }
    try {
        app->parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
        // Only a value missing at the end of the line gets here: name the option as typed.
        bad(std::string(argv[argc - 1]) + " needs a value");
    } catch (const CLI::ParseError& e) {
        bad(e.what());
    }
    // Help and version win over leftover arguments, so "--help extra" still prints help.
    if (help || version) return true;
    // Only the first leftover is reported: "-x" is an unknown option, while "foo" or a lone "-" is
    // an unexpected argument.
    if (!app->remaining().empty()) {
        const std::string extra = app->remaining().front();
        bad((extra.size() > 1 && extra[0] == '-' ? "unknown option '" : "unexpected argument '") + extra +
            "'");
    }
    return false;
}

void commandline::readorhelp(int argc, char** argv, const std::string& helptext,
                             const std::function<void(const std::string&)>& bad) {
    if (read(argc, argv, bad)) {
        // The program ends with printhelp's status. The version line replaces the help text when
        // --version was given.
        std::exit(printhelp(program, version ? versionline(program.c_str()) : helptext));
    }
}

// Every argument is scanned and the last match wins. A long name must match exactly or be followed
// by '='. A short name also matches as a prefix. With names {"-n","--count"} and arguments
// "--count=3 -n5", the result is "-n"; "--counter" matches neither.
std::string typedname(int argc, char** argv, std::initializer_list<const char*> names) {
    std::string found = *names.begin();
    for (int i = 1; i < argc; ++i)
        for (const char* n : names) {
            size_t len = std::strlen(n);
            if (std::strncmp(argv[i], n, len) == 0 &&
                (argv[i][len] == 0 || argv[i][len] == '=' || n[1] != '-'))
                found = n;
        }
    return found;
}
