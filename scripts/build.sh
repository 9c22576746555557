#!/usr/bin/env bash
# Configures and builds brenvik into build/ (or $BRENVIK_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BRENVIK_BUILD_DIR:-build}
extra=()
if [[ "${CI:-}" == "true" ]]; then
  extra+=(-DBRENVIK_WERROR=ON)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
