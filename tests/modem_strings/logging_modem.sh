#!/bin/bash
# A modem that only listens: every byte the program sends is logged to $1 as
# "<seconds since the epoch> <byte value>", one line each. cat takes the bytes off the
# pseudo-terminal untouched (bash's own read would turn CR into LF there).
export LC_ALL=C
exec 3>>"$1"
cat | while IFS= read -r -d '' -n 1 c; do
    printf '%s %d\n' "$EPOCHREALTIME" "'$c" >&3
done
