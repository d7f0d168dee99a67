#!/usr/bin/env bash
# Builds the three packages into build/packages, installing whatever the builds need first:
#   firstline_<version>_<arch>.deb   from the release preset (Debian package),
#   firstline-<version>-win32.zip    from the windows preset (firstline.exe, its license and
#                                    read-me), and
#   firstline-<version>.tar.gz       the source archive.
# tools/check-package.sh then checks them. The time stamps in the Debian package are those of
# SOURCE_DATE_EPOCH, by default the date of the newest entry of doc/debian/changelog, so that
# building the same sources again gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/packages
source tools/lib.sh

ensure_packages cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file \
  g++-mingw-w64-i686-posix

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l doc/debian/changelog -S Timestamp)}
export SOURCE_DATE_EPOCH

rm -rf "$out"
mkdir -p "$out"

echo "== Debian package (release preset)"
cmake --preset release
cmake --build --preset release
cpack --config build/release/CPackConfig.cmake -B "$root/$out"

echo "== Source archive"
cpack --config build/release/CPackSourceConfig.cmake -B "$root/$out"

echo "== Windows zip (windows preset)"
cmake --preset windows
cmake --build --preset windows
cpack --config build/windows/CPackConfig.cmake -B "$root/$out"

rm -rf "$out/_CPack_Packages"
echo "== Packages"
ls -l "$out"
