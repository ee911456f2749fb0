// An include the layer (or program) it is compiled for must not reach: PROBE_HEADER names it.
#include PROBE_HEADER
