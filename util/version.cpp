// The release of voxda: one number, given by the build (CMakeLists.txt's project version).
#include "util/version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef VOXDA_VERSION
#error "the build defines VOXDA_VERSION for this file"
#endif

const char* voxdaversion() { return VOXDA_VERSION; }

std::string versionline(const char* program) {
    return std::string(program) + " (voxda) " + VOXDA_VERSION + "\n";
}

int printhelp(const std::string& program, const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}
