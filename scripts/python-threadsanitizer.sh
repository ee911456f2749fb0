#!/bin/sh
# The Python module under ThreadSanitizer: builds it with -fsanitize=thread in build-tsan/ (the
# physics tower beneath it too) and runs the Python tests that call it from several threads at
# once: track, da_scan, optics and a shared Tracker in parallel, the GIL released, Ctrl+C. Any
# report ends the run with status 66. Too costly for the test command: run by hand after a change
# to the module's threads or locks.
#
#   scripts/python-threadsanitizer.sh [pytest options]
#
# Forks are left out: ThreadSanitizer does not follow a process that forks while threads run.
set -eu
cd "$(dirname "$0")/.."
build=${VOXDA_TSAN_BUILD:-build-tsan}
python=${PYTHON:-/usr/bin/python3}
flags=-fsanitize=thread
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DPython3_EXECUTABLE="$python" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
nice cmake --build "$build" -j2 --target voxda_python
# The interpreter is not instrumented: the runtime is loaded ahead of it.
runtime=$(${CXX:-g++} -print-file-name=libtsan.so)
export LD_PRELOAD="$runtime"
export TSAN_OPTIONS="exitcode=66 halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export PYTHONPATH="$PWD/$build/python" VOXDA_BUILD_DIR="$PWD/build" PYTHONDONTWRITEBYTECODE=1
exec "$python" -m pytest -q -p no:cacheprovider "$@" \
    python/tests/test_host.py python/tests/test_voxda.py python/tests/test_studies.py \
    -k "(threads or ctrl_c or gil or interrupts) and not fork"
