#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# GUI tests start a private Xvfb of their own, so no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build -j"$(nproc)" --output-on-failure
