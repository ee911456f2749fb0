// voxda-da: dynamic-aperture scan of the FODO cell, on one machine or over MPI processes.
#include "tools/darun.h"
#include "tools/mpisanitizer.h"
#include "util/stopsignals.h"

int main(int argc, char** argv) {
    // Looked at by the kernels after every cell, by the waits between, by the file reader.
    catchstopsignals();
    dahooks hooks;
    hooks.stop = &processstop().asked;
    hooks.stopsignal = &processstop().signal;
    return runda(argc, argv, hooks);
}
