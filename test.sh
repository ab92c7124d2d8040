#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: once in a plain
# Release build (the way users install it) and once in a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Both install themselves into a temporary prefix and try it. The
# Release build is also made into Debian packages (build/packages/), which are checked. Then
# the fuzz targets run for a short while under clang. A failed step never stops the later ones;
# the run ends with a summary of every step (scripts/steps.sh) and fails if any step did.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/steps.sh

jobs=$(nproc)
# Most tests wait on the line, a drive or the bus, not on the CPU: several run per core.
test_jobs=$((jobs * 4))
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export QT_QPA_PLATFORM=offscreen

build() { # DIR CMAKE OPTION...
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

step install ./scripts/install-deps.sh all

# Configured as the packages are, so that they are made from the build just tested.
step "plain build" build build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
# The sanitizer build takes the CPU that the plain tests, waiting on their lines, leave idle.
# Line tables are all its reports need, and a build without the rest of the debug information
# takes a tenth less time.
start "sanitize build" build build-sanitize -DTESMARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
# The fuzz targets are built meanwhile too, so that they run as soon as the sanitizer tests do.
start "fuzz build" ./scripts/fuzz.sh --build-only
step --after "plain build" "plain tests" run_ctest build --output-on-failure -j "$test_jobs"
step --after "plain build" packages ./scripts/make-packages.sh build
step --after packages "package check" ./scripts/package-check.sh build/packages
await "sanitize build"
await "fuzz build"

# A short fuzz run beside the sanitizer tests; scripts/fuzz.sh runs longer.
start --after "fuzz build" fuzz ./scripts/fuzz.sh --seconds 20
step --after "sanitize build" "sanitize tests" \
    run_ctest build-sanitize --output-on-failure -j "$test_jobs"
await fuzz

summary
