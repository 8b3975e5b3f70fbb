#!/bin/sh
# Builds vxcomm (installing what it needs) and starts it; arguments go to vxcomm. It runs in the
# directory run.sh was started from, and keeps its files (VX.CNF, VX.DIR ...) in VXPATH, by
# default ~/.config/vxcomm (made at the first start), never in the source tree.
set -e
src=$(cd "$(dirname "$0")" && pwd)
(
    cd "$src"
    sh scripts/deps.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target vxcomm
)
VXPATH=${VXPATH:-${XDG_CONFIG_HOME:-$HOME/.config}/vxcomm}
mkdir -p "$VXPATH"
export VXPATH
exec "$src/build/vxcomm" "$@"
