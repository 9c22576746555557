#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
brenvik=${BRENVIK_BUILD_DIR:-build}/app/brenvik
"$brenvik" --help
# Until the start-up demo exists: a pack/unpack round trip of a sample file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$brenvik" pack samples/app/settings.json "$work/packed.bin" --settings samples/app/settings.json
"$brenvik" unpack "$work/packed.bin" "$work/unpacked.json" --settings samples/app/settings.json
cmp samples/app/settings.json "$work/unpacked.json"
echo "pack/unpack round trip: OK ($(stat -c %s "$work/packed.bin") packed bytes)"
