#!/bin/sh
# Fuzz the terminal emulator for a bounded time: scripts/fuzz.sh [seconds] (default 60).
# Builds a separate clang tree (build-fuzz) with the whole library instrumented for libFuzzer
# and AddressSanitizer, then runs term_fuzz on a corpus kept in build-fuzz/corpus.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_BENCH=OFF >/dev/null
ninja -C "$build" term_fuzz
mkdir -p "$build/corpus"
# A few real sequences to start from: colours, positioning, regions, music, line drawing.
printf '\001\033[1;33mHi\033[5;20r\033[22;1Hx\033[2J\033[?6h\033[K\r\n' >"$build/corpus/vt100"
printf '\000\033[0;37;44m\033[10;10H\033[MFT120L4CDE\016\033[s\033[u\033[6n' >"$build/corpus/ansi"
printf '\001\033(0lqk\033(B\033[4hab\033[2P\033[3L\033[M\033M\033[3g\t\033H' >"$build/corpus/modes"
exec "$build/fuzz/term_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=1 "$build/corpus"
