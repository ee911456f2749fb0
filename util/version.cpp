// The release of voxda: one number, given by the build (CMakeLists.txt's project version).
#include "util/version.h"

#ifndef VOXDA_VERSION
#error "the build defines VOXDA_VERSION for this file"
#endif

const char* voxdaversion() { return VOXDA_VERSION; }

std::string versionline(const char* program) {
    return std::string(program) + " (voxda) " + VOXDA_VERSION + "\n";
}
