#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the package build and its
# checks need, when missing.
set -euo pipefail
packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-qpa-plugins qt6-serialport-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libmodbus-dev mbpoll socat
    dbus dbus-bin dbus-daemon xvfb xauth srecord
    clang libclang-rt-dev
    dpkg-dev file lintian appstream desktop-file-utils bash-completion
)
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
    $sudo apt-get install -y -qq "${missing[@]}"
fi
