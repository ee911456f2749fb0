// The release of voxda every program and the Python module report (--version, __version__).
#pragma once

#include <string>

// The release number, such as "1.0.0" (the project's version in CMakeLists.txt).
const char* voxdaversion();
// The first line of `PROGRAM --version`: "PROGRAM (voxda) 1.0.0", with a line feed.
std::string versionline(const char* program);
// Prints a program's help or version text to standard output: 0, or 1 with one line on standard
// error when it cannot be written (a full disk), as the status to end with.
int printhelp(const std::string& program, const std::string& text);
