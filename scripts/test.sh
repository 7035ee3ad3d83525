#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer
# configurations, and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRIK_SAMPLE_ARCHIVE=ON -DTOVRIK_WERROR=ON
cmake --build build/release -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVRIK_SANITIZE=ON -DTOVRIK_BENCH=OFF -DTOVRIK_SAMPLE_ARCHIVE=ON -DTOVRIK_WERROR=ON
cmake --build build/asan -j "$jobs"

export TOVRIK_NONINTERACTIVE=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "
  set -e
  ctest --test-dir build/release -j $jobs --output-on-failure --timeout 300
  ctest --test-dir build/asan -j $jobs --output-on-failure --timeout 600
"
