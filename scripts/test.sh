#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir "${BRENVIK_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 300
