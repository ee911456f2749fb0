// Whether the tests run under AddressSanitizer: every cell then costs about ten times as much, and
// the runtime reserves far more address space than a memory limit allows. GCC says so with
// __SANITIZE_ADDRESS__, clang (before version 17) only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VOXDA_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOXDA_TESTS_SANITIZED 1
#endif
#endif
#ifndef VOXDA_TESTS_SANITIZED
#define VOXDA_TESTS_SANITIZED 0
#endif

inline constexpr bool sanitized = VOXDA_TESTS_SANITIZED;

#include <sstream>
#include <string>

// What a program said on standard error, less the lines the sanitizers' symbolizer adds of its
// own (under mpirun it meets a mapped file that is no object file and says so).
inline std::string withoutsymbolizernotes(const std::string& said) {
    std::string kept;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("LLVMSymbolizer: ", 0) != 0) kept += line + (lines.eof() ? "" : "\n");
    return kept;
}
