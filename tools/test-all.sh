#!/usr/bin/env bash
# Installs whatever is missing, then builds every preset and runs every test: the Linux builds
# (release, asan), then the Windows builds, whose tests run the release build's test programs
# against firstline.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev googletest
          strace locales g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64
          wine32:i386)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=yes
fi
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})) || [[ ${need_update:-} == yes ]]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

for preset in release asan windows windows-x64; do
  cmake --workflow --preset "$preset"
done
