#!/bin/sh
# Builds vxcomm and runs the whole test suite (installing what it needs).
# BUILD=dir picks the build folder; SANITIZE=1 builds with ASan and UBSan, TSAN=1 with
# ThreadSanitizer; LABELS=regex runs only the test programs (folders of tests/) it matches.
set -e
cd "$(dirname "$0")"
sh scripts/deps.sh
build=${BUILD:-build}
san=OFF
[ "${SANITIZE:-0}" = 1 ] && san=ON
tsan=OFF
[ "${TSAN:-0}" = 1 ] && tsan=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=$san \
    -DVX_TSAN=$tsan >/dev/null
cmake --build "$build"
# Many tests wait on peers and lines rather than compute: run at least four at a time.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
set -- --test-dir "$build" -j"$jobs" --output-on-failure --timeout 600
[ -n "${LABELS:-}" ] && set -- "$@" -L "$LABELS"
failed=0
ctest "$@" -LE '^xfer$' || failed=1
# The transfer tests' noisy MegaLink receive can still miss its timing on a machine loaded by
# the sanitizers: a transfer case that fails is run once more before it counts. A failure that
# repeats still fails the run; the output shows every first failure.
if ctest "$@" -L '^xfer$' -N | grep -q 'Total Tests: [1-9]'; then
    ctest "$@" -L '^xfer$' --repeat until-pass:2 || failed=1
fi
exit $failed
