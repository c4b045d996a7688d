#!/usr/bin/env bash
# ./build.sh run [/key:value ...] - install what is missing, build the program
#                                  and start it with these options
# ./build.sh test  - install what is missing, build everything, run every test
# ./build.sh bench - install what is missing, build, run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

cmd="${1:-}"
case "$cmd" in
  run|test|bench|build) ;;
  *) echo "usage: $0 run|test|bench|build" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
fi
if [ "$cmd" = run ]; then
  # The program alone: the tests and benchmarks are not needed to start it.
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target Sorbelbench
else
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
fi

case "$cmd" in
  run)
    shift
    # Qt aborts without a display; say so plainly instead. A platform chosen
    # through QT_QPA_PLATFORM (offscreen, vnc, ...) needs none.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "Sorbelbench needs a display: none is set (DISPLAY, WAYLAND_DISPLAY); on a machine without one start it under Xvfb: xvfb-run -a ./build.sh run" >&2
      exit 1
    fi
    exec "$BUILD_DIR/src/Sorbelbench" "$@"
    ;;
  test)
    export QT_QPA_PLATFORM=offscreen
    cd "$BUILD_DIR"
    exec ctest --output-on-failure --parallel "$(nproc)" --timeout 600
    ;;
  bench)
    shift
    exec "$BUILD_DIR/bench/sorbel_bench" "$@"
    ;;
  build) ;;
esac
