#!/bin/sh
# Builds vxcomm (installing what it needs) and starts it; arguments go to vxcomm.
set -e
cd "$(dirname "$0")"
sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vxcomm
exec build/vxcomm "$@"
