#!/usr/bin/env bash
# Builds Pelmora and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# only the program: the test suite is built by scripts/test.sh
cmake --build build --target pelmora
exec build/pelmora "$@"
