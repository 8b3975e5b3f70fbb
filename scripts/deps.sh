#!/bin/sh
# Installs the Debian packages vxcomm builds and tests with, when they are missing: every
# program a test runs (lrzsz's sx/rx/sb/rb/sz/rz, gkermit, vttest, tmux, socat, perl) is listed here,
# and valgrind, whose callgrind header the line benchmark is built with.
set -e
need=""
for p in build-essential cmake ninja-build pkg-config libncurses-dev libasound2-dev \
         libtelnet-dev libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev \
         lrzsz gkermit vttest tmux socat perl-base valgrind clang libclang-rt-14-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
[ -z "$need" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$need"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
