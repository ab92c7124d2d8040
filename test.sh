#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: once in a plain
# Release build (the way users install it) and once in a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Both install themselves into a temporary prefix and try it. The
# Release build is also made into Debian packages (build/packages/), which are checked. Then
# the fuzz targets run for a short while under clang.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export QT_QPA_PLATFORM=offscreen

status=0
for variant in plain sanitize; do
    dir=build
    # Configured as the packages are, so that they are made from the build just tested.
    flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr)
    if [ "$variant" = sanitize ]; then
        dir=build-sanitize
        flags=(-DTESMARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    fi
    echo "=== $variant build ($dir) ==="
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "=== $variant tests ==="
    (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
    if [ "$variant" = plain ]; then
        echo "=== Debian packages ($dir/packages) ==="
        if ./scripts/make-packages.sh "$dir"; then
            ./scripts/package-check.sh "$dir/packages" || status=1
        else
            status=1
        fi
    fi
done
echo "=== fuzz (short run; scripts/fuzz.sh runs longer) ==="
./scripts/fuzz.sh --seconds 20 || status=1
exit $status
