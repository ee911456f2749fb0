// The control case of the physics tower: studies includes its own folder and the folders below it.
#include "particles/species.h"
#include "studies/dascan.h"
#include "tracking/engine.h"
#include "util/dynarray.h"

int studiesdown() { return protonindex; }
