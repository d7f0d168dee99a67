#!/usr/bin/env bash
# Installs whatever is missing, then builds every preset and runs every test: the Linux builds
# (release, with valgrind over the end-to-end table, and asan), the Windows builds, whose tests
# run the release build's test programs against firstline.exe under Wine, a short run of each
# fuzzer, the static checks, and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy cppcheck valgrind strace locales
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386
  dpkg-dev file mandoc groff-base man-db unzip binutils
)
need_update=no
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=yes
fi
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})) || [[ $need_update == yes ]]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
# qemu-user where the kernel runs no 32-bit code; stops here if 32-bit programs cannot run.
tests/windows/install-32-bit.sh

for preset in release asan windows windows-x64; do
  cmake --workflow --preset "$preset"
done
fuzz/run.sh 20
tools/static-checks.sh
tools/package.sh
tools/check-package.sh
