#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on its embedded default: brenvik demo
# builds the sample content, starts the backend emulator and the content server on loopback and
# runs three launches of the sample app (docs/demo.md). Extra arguments go to brenvik demo
# (--workdir DIR, --force-update); the work folder defaults to build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BRENVIK_BUILD_DIR:-build}
args=(--samples samples)
[[ " $* " == *" --workdir"* ]] || args+=(--workdir "$build_dir/demo")
"$build_dir/app/brenvik" demo "${args[@]}" "$@"
