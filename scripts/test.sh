#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit and component
# tests, the long runs (fault injection under Xvfb, SIGKILL at 20 points), the same unit tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzzer for a short while.
#   scripts/test.sh                   everything (what CI runs)
#   KAVREN_QUICK=1 scripts/test.sh    only the normal build's tests
#   KAVREN_FUZZ_SECONDS=N             time for each fuzzer (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/deps.sh

# Tests talk to loopback servers of their own; a proxy from the environment must not carry them.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

if [ -z "${KAVREN_QUICK:-}" ]; then
    bash scripts/sanitize.sh
    bash scripts/fuzz.sh "${KAVREN_FUZZ_SECONDS:-20}"
fi

(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
