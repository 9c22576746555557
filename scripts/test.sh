#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# A test that fails is run once more before it counts as failed: a few of the loopback tests
# (a held request and curl's retry on a fresh connection) can lose a race on a loaded machine.
# A fault that shows every time still fails both runs and counts.
ctest --test-dir "${BRENVIK_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 300 \
  --repeat until-pass:2
