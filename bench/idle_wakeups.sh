#!/bin/sh
# Wake-ups of an idle vxcomm: the program runs in a tmux pane on a line where nothing happens
# (EXEC:sleep), and strace counts the calls that sleep or wait (poll, ppoll, nanosleep, ...)
# over 60 s in every thread; each one ends in a wake-up. The CPU time it used meanwhile is read
# from /proc. Needs tmux and strace.
# Usage: bench/idle_wakeups.sh [build-dir] [seconds]
set -e
build=$(cd "${1:-build}" && pwd)
secs=${2:-60}
dir=$(mktemp -d)
session=vxidle$$
trap 'tmux kill-session -t $session 2>/dev/null; rm -rf "$dir"' EXIT
tmux new-session -d -s $session -x 80 -y 25 \
    "cd $dir && env VXPATH=$dir $build/vxcomm --line='EXEC:exec sleep 600'"
sleep 3
pid=$(pgrep -n -f "$build/vxcomm --line")
tmux send-keys -t $session Escape  # out of the phone directory start-up opens
sleep 1
tmux capture-pane -p -t $session | tail -1
sleep 2
ticks() { awk '{ print $14 + $15 }' /proc/$pid/stat; }
t0=$(ticks)
timeout -s INT "$secs" strace -f -c -e trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,nanosleep,clock_nanosleep,futex \
    -p "$pid" -o "$dir/strace.txt" >/dev/null 2>&1 || true
t1=$(ticks)
hz=$(getconf CLK_TCK)
calls=$(awk '$NF ~ /^(poll|ppoll|select|pselect6|epoll_wait|epoll_pwait|nanosleep|clock_nanosleep)$/ { n += $4 } END { print n + 0 }' "$dir/strace.txt")
awk -v c="$calls" -v s="$secs" -v t="$((t1 - t0))" -v hz="$hz" 'BEGIN {
    printf "idle %d s: %d waits ended (%.2f a second), CPU %.3f s (%.3f %% of a core)\n",
        s, c, c / s, t / hz, 100 * t / hz / s }'
cat "$dir/strace.txt"
