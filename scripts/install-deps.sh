#!/usr/bin/env bash
# Installs the Debian packages that building and testing Velotrix needs. Does nothing when all are present;
# otherwise runs `apt-get update` once and installs only what is missing. Run as root (or with sudo).
set -euo pipefail

packages=(
  # build; clang checks the lock annotations (scripts/check-thread-safety.py)
  build-essential cmake ninja-build pkg-config git python3 clang
  # the source layout (scripts/check-format.sh, first step of .ci/run)
  clang-format
  # LLVM's linker: links the build's debug executables in a third of the time
  lld
  # libraries
  libprotobuf-dev protobuf-compiler
  libsqlcipher-dev sqlcipher
  zlib1g-dev
  libxvidcore-dev
  libavcodec-dev libavutil-dev libpostproc-dev libswscale-dev
  libtinyxml-dev
  libcurl4-openssl-dev
  libasio-dev
  libicu-dev
  uuid-dev
  libssl-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  tinyproxy microsocks
  ffmpeg
  curl ca-certificates
  # the download tests' loopback HTTPS server and their keys
  python3 openssl
  # the desktop's launcher, which opens a registered URL scheme in the browser control's tests
  libglib2.0-bin
  # the desktop integration of the browser control registers its URL schemes through xdg-mime
  xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "install-deps: run as root to install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
