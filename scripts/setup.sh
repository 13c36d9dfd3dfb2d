#!/usr/bin/env bash
# Installs, only where missing, the Debian packages that the build, the tests and the program need.
# Safe to run again: a machine that already has everything is left as it is.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev libcli11-dev
  libboost1.74-dev libboost-system1.74-dev
  libhowardhinnant-date-dev libutf8proc-dev libstb-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libssl-dev
  bubblewrap socat chromium
  libseccomp-dev
  libpng-dev libjpeg62-turbo-dev libonig-dev
  gnupg
  zsh ripgrep jq file tree
  qt6-base-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  python3 fonttools python3-fonttools python3-brotli
  xvfb xauth imagemagick
  xdotool
  gdb  # the stacks a hung test prints before it is ended
  afl++
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm fetch the font packages; a machine that has them from elsewhere keeps its own.
if ! command -v npm >/dev/null 2>&1; then
  for p in nodejs npm; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -x "$here/setup-npm.sh" ]]; then
  "$here/setup-npm.sh"
fi
