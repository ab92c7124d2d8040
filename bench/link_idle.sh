#!/usr/bin/env bash
# CPU time of an idle link server: runs bench-link-idle on a private session bus.
# Usage: bench/link_idle.sh [--seconds N]   (BUILD_DIR selects the build, default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
exec dbus-run-session -- "$build/bin/bench-link-idle" "$@"
