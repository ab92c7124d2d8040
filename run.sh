#!/usr/bin/env bash
# Installs what the demo needs when missing (the test tools are ./test.sh's), builds, and shows
# the system working on the virtual drive.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
# The link server lives on the D-Bus session bus; a shell without one gets a private bus.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- ./scripts/demo.sh "$@"
fi
exec ./scripts/demo.sh "$@"
