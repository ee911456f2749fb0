// Included once by each program that may run under mpirun.
#pragma once

// GCC says it sanitizes with __SANITIZE_ADDRESS__, clang (before version 17) only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VOXDA_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOXDA_ADDRESS_SANITIZED 1
#endif
#endif

#if defined(VOXDA_HAVE_MPI) && defined(VOXDA_ADDRESS_SANITIZED)
// Open MPI and its plugins are built without frame pointers, so AddressSanitizer's quick stack
// walk at each allocation stops in them and the leak check at exit cannot tell what MPI_Init
// left behind (MPI_Finalize frees little of it) from a leak of ours. The full walk reaches
// MPI's own frames, which the test run's suppressions name. The runtime asks for these
// options before it reads ASAN_OPTIONS.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
