#!/bin/sh
# End to end in a tmux pane: 16 MiB shown by vxcomm on an EXEC line that cats a file, against
# cat itself in the same kind of pane, for plain text and for the BBS stream (vxcomm gets its
# CP437 bytes, cat the UTF-8 form a modern terminal needs). The time runs until the pane shows
# the line that ends the stream; the figures are medians of ROUNDS runs of each, in turns, and
# the ratio the median of each turn's own (the machine's load drifts less within a turn).
# The XOFFs vxcomm sends meanwhile are counted by the peer, whose terminal hands them to it
# as bytes (stty -ixon) instead of pausing its output: nothing holds the stream back once one
# is sent, so the count is, if anything, higher than on a line that obeys it.
# Beside the times: the processor time vxcomm used (all its threads, from /proc) and the bytes
# it wrote (to the pane, to the line and to its own wake-up descriptor): under the machine's
# other load they move far less than the times do. Needs tmux (and iconv from libc).
# Usage: bench/tmux_bench.sh [build-dir] [rounds]
set -e
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
dir=$(mktemp -d)
session=vxtmux$$
# A server of its own, kept up between the runs by a session that only waits.
tm() { tmux -L "$session" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$dir"' EXIT
tm new-session -d -s keep "sleep 3600"
"$build/bench/path_bench" write "$dir"
for f in plain.txt bbs.ans; do printf '\033[0m\r\nEND-OF-%s\r\n' "$f" >>"$dir/$f"; done
iconv -f CP437 -t UTF-8 "$dir/bbs.ans" >"$dir/bbs.utf8"
now() { date +%s.%N; }
# Runs the command in a fresh pane and prints the seconds from the stream's start (the time
# the command wrote to $dir/start just before it) until the pane shows the marker. The
# command waits 2 s first, by when vxcomm has left the phone directory it opens at start-up
# (Esc).
shown_after() {
    tm kill-session -t $session 2>/dev/null || true
    rm -f "$dir/start"
    tm new-session -d -s $session -x 80 -y 25 "sh -c '$1'; sleep 600"
    sleep 1
    tm send-keys -t $session Escape
    while ! tm capture-pane -p -t $session | grep -q "END-OF-$2"; do sleep 0.02; done
    t1=$(now)
    if [ -s "$dir/vx.pid" ]; then  # vxcomm's processor seconds and bytes written so far
        pid=$(cat "$dir/vx.pid")
        hz=$(getconf CLK_TCK)
        awk -v hz="$hz" '{ printf "%.3f\n", ($14 + $15) / hz }' /proc/$pid/stat >"$dir/vx.cpu"
        awk '/^wchar/ { print $2 }' /proc/$pid/io >"$dir/vx.wrote"
        rm -f "$dir/vx.pid"
    fi
    echo "$t1 - $(cat "$dir/start")" | bc
}
stamp="date +%s.%N >$dir/start"
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
vx="cd $dir && echo \$\$ >$dir/vx.pid && exec env VXPATH=$dir LANG=C.UTF-8 $build/vxcomm"
for s in plain.txt:plain.txt:plain.txt bbs.ans:bbs.utf8:bbs.ans; do
    ours=${s%%:*}; rest=${s#*:}; theirs=${rest%%:*}; mark=${rest#*:}
    mib=$(stat -c %s "$dir/$ours" | awk '{ printf "%.1f", $1 / 1048576 }')
    cats="" vxs="" ratios="" xoffs="" cpus="" wrote=""
    i=0
    while [ $i -lt "$rounds" ]; do
        c=$(shown_after "sleep 2; $stamp; cat $dir/$theirs" "$mark")
        cats="$cats $c"
        rm -f "$dir/to_peer"
        peer="sleep 2; stty -ixon -echo -icanon; $stamp; cat $dir/$ours & exec cat >$dir/to_peer"
        v=$(shown_after "$vx --line=\"EXEC:$peer\"" "$mark")
        vxs="$vxs $v"
        ratios="$ratios $(echo "$c / $v" | bc -l)"
        xoffs="$xoffs $(tr -cd '\023' <"$dir/to_peer" | wc -c)"
        cpus="$cpus $(cat "$dir/vx.cpu")"
        wrote="$wrote $(cat "$dir/vx.wrote")"
        i=$((i + 1))
    done
    awk -v n="$ours" -v m="$mib" -v c="$(echo "$cats" | median)" -v v="$(echo "$vxs" | median)" \
        -v x="$(echo "$xoffs" | median)" -v all="$xoffs" -v r="$rounds" \
        -v p="$(echo "$cpus" | median)" -v w="$(echo "$wrote" | median)" \
        -v q="$(echo "$ratios" | median)" 'BEGIN {
        printf "%-10s %s MiB   cat %6.2f s (%5.1f MiB/s)   vxcomm %6.2f s (%5.1f MiB/s)   vxcomm / cat %.2fx\n",
            n, m, c, m / c, v, m / v, q
        printf "           vxcomm used %.2f s of processor time and wrote %.0f KiB; XOFFs sent %d (each run:%s); medians of %d runs\n",
            p, w / 1024, x, all, r }'
done
