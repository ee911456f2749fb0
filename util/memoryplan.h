// Memory planned before the work: what this process may use, sizes as users write and read them.
#pragma once

#include <cstdint>
#include <string>

// The bytes this process may use: the machine's memory, or less when an address-space or data
// limit (setrlimit) or the memory limit of its control group says so.
uint64_t usablememory();

// A size such as "2GiB", "2G", "500MB", "500M", "1.5 GB" or a plain number of bytes (binary
// multiples for K, M, G, T with or without "iB"; decimal for kB, MB, GB, TB): false unless the
// whole text is a size above 0.
bool parsememorysize(const std::string& text, uint64_t* bytes);

// A size for a message: "512 MiB", "21.3 GiB".
std::string memorytext(uint64_t bytes);

// Two sizes compared in one message ("needs X, more than the Y"): as memorytext, in the larger
// one's unit, with as many more digits as it takes to show them different when they are.
void memorytexts(uint64_t a, uint64_t b, std::string* atext, std::string* btext);

// a * b, or UINT64_MAX when it overflows.
uint64_t saturatedproduct(uint64_t a, uint64_t b);
