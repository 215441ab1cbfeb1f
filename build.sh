#!/usr/bin/env bash
# Orvane developer entry point.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, build, run the whole test suite
#   ./build.sh build  install what is missing and build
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
)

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
  # A German locale for the locale-independence tests.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8" >&2
  fi
}

configure_and_build() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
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
    cd "$BUILD_DIR"
    ctest --output-on-failure -j "$JOBS" --timeout 1500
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
