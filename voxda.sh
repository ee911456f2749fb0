#!/usr/bin/env bash
# voxda.sh run   installs what is missing, builds the programs (no tests), starts the demo
# voxda.sh test  installs what is missing, builds and runs every test,
#                plain and with AddressSanitizer + UndefinedBehaviorSanitizer,
#                then runs every fuzz target VOXDA_FUZZ_SECONDS seconds (default 10; 0: none)
# voxda.sh web [--no-serve]
#                installs Emscripten, builds the demo's web page into build-web/ and serves it on
#                http://127.0.0.1:8000/ (--no-serve: only builds it)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

# Debian packages each command needs.
build_packages=(cmake make g++ pkg-config help2man libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev
                libfreetype-dev fonts-dejavu-core python3-dev python3-pybind11 pybind11-dev python3-numpy
                libhwy-dev libmpfr-dev libsleef-dev libcli11-dev libcairo2-dev libtomlplusplus-dev)
# MPI is optional for the build; the tests run voxda-da under mpirun, so they install it.
test_packages=(xvfb xauth python3 python3-pil python3-pytest python3-matplotlib python3-pandas python3-tqdm
               dpkg-dev clang-format clang libclang-rt-14-dev libopenmpi-dev openmpi-bin emscripten chromium
               python3-websocket
               imagemagick libmagickcore-6.q16-6-extra librsvg2-bin)
# The web page is built with Emscripten (which brings its own clang, Binaryen and Node modules).
web_packages=(cmake make python3 emscripten libhwy-dev)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "voxda.sh: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {  # dir, extra cmake args... [--target TARGET]
  local dir=$1; shift
  local args=() target=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then target=(--target "$2"); shift 2; else args+=("$1"); shift; fi
  done
  cmake -S "$root" -B "$dir" "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${target[@]}"
}

case "${1:-}" in
  run)
    install_missing "${build_packages[@]}"
    # The same optimised configuration as the tests, so one build serves both commands; only the
    # programs are built (target `programs`), not the tests, benchmarks or the web page.
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo --target programs
    # The demo reads font.dat from (and writes its cache and log to) its working directory.
    mkdir -p build/run
    [ -f assets/font.dat ] && cp assets/font.dat build/run/font.dat
    cd build/run
    exec ../voxda
    ;;
  test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ctest --test-dir build --output-on-failure -j "$jobs"
    # The web page is built and tested once, in the plain build.
    # The sanitizer build uses clang: GCC 12 spends minutes on the instrumented SIMD kernels (one
    # file compiled for six vector targets) that clang compiles in seconds, and the plain build
    # above already holds the code to GCC's warnings. The fuzz targets below use clang as well.
    configure_and_build build-sanitize -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVOXDA_SANITIZE=ON \
      -DVOXDA_BENCH=OFF -DVOXDA_WEB=OFF
    # Leak detection is on: every program and test frees what it allocates or keeps it reachable.
    # tests/lsan.supp names the other projects' libraries whose leaks are theirs. Mesa's OpenGL
    # driver, which SDL's accelerated renderer loads under Xvfb, leaks too, but it is unloaded
    # before the check, so its allocations cannot be named there: SDL draws with its software
    # renderer in this run (the plain run above covers the accelerated one). Mesa (libLLVM) also
    # frees with free() what it allocated with new; that mismatch is theirs, so it is not reported.
    ASAN_OPTIONS=detect_leaks=1:alloc_dealloc_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
      SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 \
      ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
    # Each fuzz target for VOXDA_FUZZ_SECONDS (default 10), two at a time, as fuzz/run.sh SECONDS
    # does; a crash, leak, hang or sanitizer report fails the run. VOXDA_FUZZ_SECONDS=0 skips it.
    fuzzseconds=${VOXDA_FUZZ_SECONDS:-10}
    if [ "$fuzzseconds" -gt 0 ] && echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
      fuzz/run.sh "$fuzzseconds"
    elif [ "$fuzzseconds" -gt 0 ]; then
      echo "voxda.sh: fuzz targets not run: clang with libFuzzer is missing (Debian packages clang, libclang-rt-14-dev)" >&2
      exit 1
    else
      echo "voxda.sh: fuzz targets not run (VOXDA_FUZZ_SECONDS=0)"
    fi
    ;;
  web)
    install_missing "${web_packages[@]}"
    # Emscripten's JavaScript optimiser needs Debian's node modules, which a node that is not
    # Debian's does not look for.
    NODE_PATH=/usr/share/nodejs emcmake cmake -S "$root" -B build-web -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-web -j "$jobs"
    echo "voxda.sh: the page is build-web/voxda.html, with voxda.js, voxda.wasm and voxda-portable.wasm"
    [ "${2:-}" = "--no-serve" ] && exit 0
    exec python3 "$root/web/serve.py" "$root/build-web" 8000 "$root/README.md"
    ;;
  *)
    echo "usage: ./voxda.sh run | test | web [--no-serve]" >&2
    exit 2
    ;;
esac
