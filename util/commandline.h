// Command-line reading for every program: CLI11 behind one small interface (compiled once, in
// commandline.cpp), with our own help texts and one-line messages.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

// A message made one line for standard error: control bytes that came with the user's text
// (a line feed in an argument or a file name) are shown as \n, \r, \t or \xNN.
std::string oneline(std::string_view text);

// The options of one program, each read into a variable of the caller as the text the user gave
// (a flag: true). Values are checked by the caller (tracking/options.h for the physics values).
class commandline {
  public:
    explicit commandline(const char* program);
    ~commandline();
    commandline(const commandline&) = delete;
    commandline& operator=(const commandline&) = delete;

    // An option with a value under its names ("-n,--count"), or a positional argument ("output").
    void option(const char* names, std::string* value);
    // An option without a value.
    void flag(const char* names, bool* value);

    // Reads the command line; true when -h, --help or --version was given (versionasked() tells
    // which). Anything else wrong goes to bad
    // (which must not return: it ends the program or throws) as one line: an unknown option or a
    // flag given a value ("unknown option '...'"), an argument beyond the positional ones
    // ("unexpected argument '...'"), an option missing its value ("... needs a value"), or
    // CLI11's own message.
    bool read(int argc, char** argv, const std::function<void(const std::string&)>& bad);
    // read, with --help and -h printing helptext, --version the version line (util/version.h), on
    // standard output and ending with status 0 (1 when it cannot be written: util/version.h).
    void readorhelp(int argc, char** argv, const std::string& helptext,
                    const std::function<void(const std::string&)>& bad);
    // Whether the option (by any of its names) was given.
    bool given(const char* name) const;
    // Whether --version was given (read then returned true).
    bool versionasked() const { return version; }

  private:
    std::unique_ptr<CLI::App> app;
    std::string program;
    bool version = false;
};

// The spelling of an option the user typed last ("-n" or "--count"), for messages; the first
// name when none was typed.
std::string typedname(int argc, char** argv, std::initializer_list<const char*> names);
