#!/bin/sh
# End to end in a tmux pane: 16 MiB shown by vxcomm on an EXEC line that cats a file, against
# cat itself in the same kind of pane, for plain text and for the BBS stream (vxcomm gets its
# CP437 bytes, cat the UTF-8 form a modern terminal needs). The time runs until the pane shows
# the line that ends the stream. Needs tmux (and iconv from libc).
# Usage: bench/tmux_bench.sh [build-dir]
set -e
build=$(cd "${1:-build}" && pwd)
dir=$(mktemp -d)
session=vxtmux$$
trap 'tmux kill-session -t $session 2>/dev/null; rm -rf "$dir"' EXIT
"$build/bench/path_bench" write "$dir"
for f in plain.txt bbs.ans; do printf '\033[0m\r\nEND-OF-%s\r\n' "$f" >>"$dir/$f"; done
iconv -f CP437 -t UTF-8 "$dir/bbs.ans" >"$dir/bbs.utf8"
now() { date +%s.%N; }
# Runs the command in a fresh pane; its stream starts 2 s after it, when vxcomm has left the
# phone directory it opens at start-up (Esc). Prints the seconds from the stream's start until
# the pane shows the marker.
shown_after() {
    tmux kill-session -t $session 2>/dev/null || true
    t0=$(now)
    tmux new-session -d -s $session -x 80 -y 25 "sh -c '$1'; sleep 600"
    sleep 1
    tmux send-keys -t $session Escape
    while ! tmux capture-pane -p -t $session | grep -q "END-OF-$2"; do sleep 0.02; done
    t1=$(now)
    echo "$t1 - $t0 - 2" | bc
}
vx="cd $dir && env VXPATH=$dir LANG=C.UTF-8 $build/vxcomm"
for s in plain.txt:plain.txt:plain.txt bbs.ans:bbs.utf8:bbs.ans; do
    ours=${s%%:*}; rest=${s#*:}; theirs=${rest%%:*}; mark=${rest#*:}
    mib=$(stat -c %s "$dir/$ours" | awk '{ printf "%.1f", $1 / 1048576 }')
    t_cat=$(shown_after "sleep 2; cat $dir/$theirs" "$mark")
    t_vx=$(shown_after "$vx --line=\"EXEC:sleep 2; cat $dir/$ours; exec sleep 600\"" "$mark")
    awk -v n="$ours" -v m="$mib" -v c="$t_cat" -v v="$t_vx" 'BEGIN {
        printf "%-10s %s MiB   cat %6.2f s (%5.1f MiB/s)   vxcomm %6.2f s (%5.1f MiB/s)   vxcomm / cat %.2fx\n",
            n, m, c, m / c, v, m / v, c / v }'
done
