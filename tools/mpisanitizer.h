// Included once by each program that may run under mpirun.
#pragma once

#if defined(VOXDA_HAVE_MPI) && defined(__SANITIZE_ADDRESS__)
// Open MPI and its plugins are built without frame pointers, so AddressSanitizer's quick stack
// walk at each allocation stops in them and the leak check at exit cannot tell what MPI_Init
// left behind (MPI_Finalize frees little of it) from a leak of ours. The full walk reaches
// MPI's own frames, which the test run's suppressions name. The runtime asks for these
// options before it reads ASAN_OPTIONS.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
