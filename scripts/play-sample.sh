#!/usr/bin/env bash
# Installs what is missing, builds the engine and plays the sample game.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target tovrik sample_game

cd build/release/sample-game
exec ../src/shell/tovrik "$@"
