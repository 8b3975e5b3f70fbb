#!/bin/sh
# Fuzz the readers of outside input for a bounded time each:
#   scripts/fuzz.sh [seconds] [target...]   (default 60 seconds, every target in fuzz/)
# Builds a separate clang tree (build-fuzz) with the whole library instrumented for libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs each target on its own corpus,
# kept in build-fuzz/corpus/<target> and seeded with a few real inputs.
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
# Every fuzz/*_fuzz.cpp is a target.
all=$(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||' | tr '\n' ' ')
targets=${*:-$all}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" $targets

# A directory file: the sort order, then one page of three entries and one of one.
dir_entry() { printf '\040%s' "$1"; head -c $((159 - ${#1})) /dev/zero; }
dir_seed() {
    printf '\002\003\000\000'
    dir_entry "Zeta BBS"; dir_entry "alpha"; dir_entry "Mid Point"
    head -c $((13 * 160)) /dev/zero
    printf '\001\000\000\000'; dir_entry "Echo"; head -c $((15 * 160)) /dev/zero
}

seed() {
    c="$build/corpus/$1"
    mkdir -p "$c"
    case $1 in
    term_fuzz)  # colours, positioning, regions, music, line drawing
        printf '\001\033[1;33mHi\033[5;20r\033[22;1Hx\033[2J\033[?6h\033[K\r\n' >"$c/vt100"
        printf '\000\033[0;37;44m\033[10;10H\033[MFT120L4CDE\016\033[s\033[u\033[6n' >"$c/ansi"
        printf '\001\033(0lqk\033(B\033[4hab\033[2P\033[3L\033[M\033M\033[3g\t\033H' >"$c/modes" ;;
    settings_fuzz)
        printf 'BA=2400\r\nCM=2\r\nDP=/tmp/x/\r\nRC=3,NO CARRIER\r\nS1=ATB1\r\nP6=ATP\r\n' >"$c/keys"
        printf 'VT=true\r\nbw=T\r\nCC=:\r\nD1=EXEC:sh\r\nPT=>out.txt\r\nSB=-3\r\nCL=9999\r\n' >>"$c/keys" ;;
    dirfile_fuzz) dir_seed >"$c/pages" ;;
    modem_fuzz)  # commands, a call to our host, data from it, the escape and hang-up
        printf 'AT E1 V1 S0=0\rATI3\rATS7?\r\376\005ATS40=1 DT 555-1234\r\376\040' >"$c/call"
        printf '\375\377\373\001hello\376\030+++\376\030ATH0\rATZ\rA/\r' >>"$c/call" ;;
    telnet_fuzz)  # negotiation, terminal type, CR NUL, a doubled IAC
        printf '\000\377\375\030\377\373\001\377\372\030\001\377\360hi\r\000x\377\377' >"$c/options" ;;
    keys_fuzz)  # cursor and function keys, a lone ESC, a modified arrow
        printf '\033[A\033OP\033[15~\033\376\100\033[1;5Ca\177' >"$c/keys" ;;
    names_fuzz)
        printf '\377../../etc/passwd' >"$c/up"
        printf '\020C:\\DOS\\A.BAT' >"$c/dos" ;;
    script_fuzz)  # values naming themselves and each other, then lines that use them
        printf 'ab%%0\r\n%%2x\r\n%%1\r\n%%%%\r\nSEND "a, b",c %%0 %%12 %%BAUD %%name\r\n' >"$c/refs" ;;
    esac
}

for t in $targets; do
    seed "$t"
    max_len=4096
    [ "$t" = dirfile_fuzz ] && max_len=16384
    # The fuzzer's progress lines go to a log; a failure shows its end, success one summary line.
    log="$build/$t.log"
    if (cd "$build" && "$build/fuzz/$t" -max_total_time="$seconds" -max_len=$max_len -timeout=10 \
        -print_final_stats=1 "$build/corpus/$t" >"$log" 2>&1); then
        echo "$t: $(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no crash"
    else
        tail -n 60 "$log"
        echo "$t: FAILED (log: $log; the input that failed is saved in $build)"
        exit 1
    fi
done
