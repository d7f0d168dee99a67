#!/usr/bin/env bash
# Installs whatever is missing (the makers of the file systems the tests mount and their FUSE
# programs among it: fuse3 stands in for the fuse that fusefat and exfat-fuse ask for, since
# ntfs-3g needs it and the two exclude each other), then builds every preset and runs every test:
# the Linux builds (release, with valgrind over the end-to-end table, and asan), the Windows
# builds, whose tests run the release build's test programs against firstline.exe under Wine, a
# short run of each fuzzer, the static checks, and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh

ensure_packages \
  cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy cppcheck valgrind strace locales \
  libgtest-dev libgmock-dev googletest libbenchmark-dev acl attr \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 \
  dpkg-dev file mandoc groff-base man-db unzip binutils lintian icoutils libxml2-utils \
  xfsprogs btrfs-progs dosfstools exfatprogs ntfs-3g fuse3 fusefat exfat-fuse
# qemu-user where the kernel runs no 32-bit code; stops here if 32-bit programs cannot run.
tests/windows/install-32-bit.sh

for preset in release asan posix windows windows-x64; do
  cmake --workflow --preset "$preset"
done
# Which file systems the table of the tests could mount here, and which it skipped, and why.
ctest --test-dir build/release -R '^file_systems$' -V | grep -E 'File systems that ran|No file system'
fuzz/run.sh 20
tools/static-checks.sh
tools/package.sh
tools/check-package.sh
