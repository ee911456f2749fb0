// Command-line reading shared by the tools: CLI11 with our own help text and one-line errors.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// A message made one line for standard error: control bytes that came with the user's text
// (a line feed in an argument or a file name) are shown as \n, \r, \t or \xNN.
inline std::string oneline(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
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

// Reads the options into app; true when -h or --help was given. Anything else wrong goes to bad
// (which must not return: it ends the program or throws) as one line: an unknown option or a flag
// given a value ("unknown option '...'"), an argument beyond the positional ones ("unexpected
// argument '...'"), an option missing its value ("... needs a value"), or CLI11's own message.
inline bool readcommandline(CLI::App& app, int argc, char** argv,
                            const std::function<void(const std::string&)>& badline) {
    const auto bad = [&](const std::string& message) { badline(oneline(message)); };
    app.set_help_flag();
    app.allow_extras();
    bool help = false;
    app.add_flag("-h,--help", help);
    for (int i = 1; i < argc; ++i) {
        // CLI11 would read "--flag=value" as setting the flag; none of our flags takes a value.
        const char* eq = std::strchr(argv[i], '=');
        if (std::strncmp(argv[i], "--", 2) != 0 || !eq) continue;
        std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
        for (const CLI::Option* o : app.get_options())
            if (o->get_expected_min() == 0 && o->get_items_expected_max() == 0 &&
                o->check_lname(name.substr(2)))
                bad("unknown option '" + std::string(argv[i]) + "'");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
        // Only a value missing at the end of the line gets here: name the option as typed.
        bad(std::string(argv[argc - 1]) + " needs a value");
    } catch (const CLI::ParseError& e) {
        bad(e.what());
    }
    if (help) return true;
    if (!app.remaining().empty()) {
        const std::string extra = app.remaining().front();
        bad((extra.size() > 1 && extra[0] == '-' ? "unknown option '" : "unexpected argument '") + extra +
            "'");
    }
    return false;
}

// readcommandline, with --help and -h printing helptext on standard output and ending with
// status 0.
inline void parsecommandline(CLI::App& app, int argc, char** argv, const std::string& helptext,
                             const std::function<void(const std::string&)>& bad) {
    if (readcommandline(app, argc, argv, bad)) {
        std::fputs(helptext.c_str(), stdout);
        std::exit(0);
    }
}

// The spelling of an option the user typed last ("-n" or "--count"), for messages; the first
// name when none was typed.
inline std::string typedname(int argc, char** argv, std::initializer_list<const char*> names) {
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
