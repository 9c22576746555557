#!/usr/bin/env bash
# Installs the Debian 12 packages that brenvik builds and tests with. The one list of packages:
# the README's two commands and .ci/run all go through this script.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev libcli11-dev libcpp-httplib-dev
  libsqlite3-dev liblua5.4-dev libicu-dev
  curl openssl gzip nginx-light
)
# The fuzz targets and the sanitizer runs of .ci/run need clang and its runtime.
if [[ "${1:-}" == "--with-fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
