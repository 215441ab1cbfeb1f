#!/usr/bin/env bash
# Orvane developer entry point.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, build, run the whole test suite
#   ./build.sh build  install what is missing and build
#
# `test` also builds the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, in build-asan) and runs it, then builds
# the readers' fuzzers (clang, libFuzzer, in build-fuzz) and runs each for a
# bounded time. ORVANE_SANITIZERS=off and ORVANE_FUZZ_SECONDS=0 skip those
# stages; ORVANE_FUZZ_SECONDS sets each fuzzer's time (default 25).
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${ORVANE_BUILD_DIR:-build}
JOBS=${ORVANE_JOBS:-$(nproc)}

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libopencv-imgcodecs-dev
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  fonts-crosextra-caladea fonts-dejavu-core
  locales
  poppler-utils  # pdfinfo and pdftoppm: the printing tests read their PDF pages back
  python3-pil    # the BMP export tests read their files back with an independent reader
  clang  # the sanitizer build and the fuzzers; their runtimes: clang_runtime below
  xvfb openbox libxcb1-dev libxcb-xtest0-dev  # window tests under a real window manager
)

# libclang-rt-<major>-dev for the clang on the path.
clang_runtime() {
  local major
  major=$(clang -dumpversion | cut -d. -f1)
  echo "libclang-rt-${major}-dev"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "need root to run: $*" >&2; return 1; fi
}

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  # The sanitizer and libFuzzer runtimes of the clang just installed: the
  # package carries clang's major version (14 on Debian 12, 19 on Debian 13).
  local runtime
  runtime=$(clang_runtime)
  if ! dpkg-query -W -f='${Status}' "$runtime" 2>/dev/null | grep -q "install ok installed"; then
    echo "installing: $runtime"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$runtime"
  fi
  # A German locale for the locale-independence tests.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8" >&2
  fi
}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DORVANE_WM_TESTS=ON "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitizer_tests() {
  local dir=${ORVANE_ASAN_BUILD_DIR:-build-asan}
  local san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
    -DORVANE_BUILD_BENCH=OFF -DORVANE_CUDA=OFF -DORVANE_WM_TESTS=ON
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$JOBS" --timeout 1500)
}

# The readers' fuzzers (clang, libFuzzer), each for a bounded time.
fuzz_tests() {
  local dir=${ORVANE_FUZZ_BUILD_DIR:-build-fuzz}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_CUDA=OFF
  cmake --build "$dir" -j "$JOBS" --target orvane_fuzzers
  tests/fuzz/run_fuzzers.sh "$dir" "${ORVANE_FUZZ_SECONDS:-25}"
}

# No test may write into the shipped data (the tests work on a copy of it,
# the program started from the build on its working copy in <build>/data):
# no file under data/ changed, added or removed.
check_data_unchanged() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
     [ -n "$(git status --porcelain --untracked-files=all -- data)" ]; then
    echo "$1 changed files under data/:" >&2
    git status --short --untracked-files=all -- data >&2
    exit 1
  fi
}

case "${1:-}" in
  run)
    install_missing
    configure_and_build
    exec "$BUILD_DIR/bin/orvane"
    ;;
  test)
    install_missing
    configure_and_build
    (cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 1500)
    check_data_unchanged "the tests"
    if [ "${ORVANE_SANITIZERS:-on}" != off ]; then
      sanitizer_tests
      check_data_unchanged "the sanitizer tests"
    fi
    if [ "${ORVANE_FUZZ_SECONDS:-25}" != 0 ]; then
      fuzz_tests
      check_data_unchanged "the fuzzers"
    fi
    ;;
  build)
    install_missing
    configure_and_build
    ;;
  *)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
