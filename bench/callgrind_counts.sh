#!/bin/sh
# Instructions per received byte under callgrind (valgrind), in one run beside libvterm: the
# emulator alone (term_bench count) and the whole receive path (path_bench count: line
# device, I/O thread, rings, main loop, emulator, cells; every thread of the program is
# counted, the peer cat is not), on the BBS stream and on plain text.
# Usage: bench/callgrind_counts.sh [build-dir]
set -e
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ir() {  # total instructions of a callgrind output file
    callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
for stream in bbs plain; do
    bytes=$("$build/bench/term_bench" size "$stream")
    valgrind --tool=callgrind --callgrind-out-file="$out/ours" --toggle-collect='*count_ours*' \
        "$build/bench/term_bench" count "$stream" >/dev/null 2>&1
    valgrind --tool=callgrind --callgrind-out-file="$out/theirs" --toggle-collect='*count_theirs*' \
        "$build/bench/term_bench" count "$stream" >/dev/null 2>&1
    lbytes=$(valgrind --tool=callgrind --callgrind-out-file="$out/path" --collect-atstart=no \
        "$build/bench/path_bench" count "$stream" 2>/dev/null | awk '/^bytes/ { print $2 }')
    awk -v s="$stream" -v o="$(ir "$out/ours")" -v t="$(ir "$out/theirs")" -v b="$bytes" \
        -v p="$(ir "$out/path")" -v lb="$lbytes" 'BEGIN {
        printf "%-6s emulator %6.1f instr/byte   libvterm %6.1f   ratio %5.1fx   whole path %6.1f instr/byte\n",
            s, o / b, t / b, t / o, p / lb }'
done
