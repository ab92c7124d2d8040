#!/usr/bin/env bash
# Installs the Debian packages of a set, when missing:
#   demo  what building everything and running scripts/demo.sh need (./run.sh), without the
#         packages these only recommend
#   all   the demo's and what the tests, the fuzz targets and the package build and its checks
#         need besides (./test.sh); the default
# Usage: scripts/install-deps.sh [demo|all]
set -euo pipefail
demo=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-qpa-plugins qt6-serialport-dev libgl-dev
    dbus-bin dbus-daemon srecord
)
tests=(
    libgtest-dev libgmock-dev libbenchmark-dev
    libmodbus-dev mbpoll socat
    dbus xvfb xauth
    clang libclang-rt-dev
    dpkg-dev file lintian appstream desktop-file-utils bash-completion
)
case "${1:-all}" in
demo)
    packages=("${demo[@]}")
    apt_options=(--no-install-recommends)
    ;;
all)
    packages=("${demo[@]}" "${tests[@]}")
    apt_options=()
    ;;
*)
    echo "usage: scripts/install-deps.sh [demo|all]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq || true
    $sudo apt-get install -y -qq "${apt_options[@]}" "${missing[@]}"
fi
