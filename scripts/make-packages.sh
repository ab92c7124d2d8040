#!/usr/bin/env bash
# Builds the Debian packages tesmark, libvortanmb32-0, libvortanmb32-dev and tesmark-drive-sim
# from a Release build and leaves them in <build dir>/packages/.
# Usage: scripts/make-packages.sh [build dir]     (default build/)
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source/build}")

# The packages install under /usr, which puts the library in Debian's multiarch folder; the
# prefix is part of the configuration, so the build is configured for it.
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$(nproc)"

work="$build/cpack"
rm -rf "$work" "$build/packages"
(cd "$build" && cpack -G DEB -B "$work" --config CPackConfig.cmake)
mkdir -p "$build/packages"
mv "$work"/*.deb "$build/packages/"
rm -rf "$work"
ls -l "$build/packages"
