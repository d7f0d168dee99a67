#!/usr/bin/env bash
# Builds both packages into build/packages, installing whatever the builds need first:
#   firstline_<version>_<arch>.deb   from the release preset (Debian package), and
#   firstline-<version>-win32.zip    from the windows preset (firstline.exe and its read-me).
# tools/check-package.sh then checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=build/packages

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev file
          g++-mingw-w64-i686-posix)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

rm -rf "$out"
mkdir -p "$out"

echo "== Debian package (release preset)"
cmake --preset release
cmake --build --preset release
cpack --config build/release/CPackConfig.cmake -B "$root/$out"

echo "== Windows zip (windows preset)"
if ! cmake --list-presets=configure | grep -q '^ *"windows" '; then
  echo "package.sh: CMakePresets.json has no \"windows\" preset yet, so the Windows zip was not made" >&2
  exit 1
fi
cmake --preset windows
cmake --build --preset windows
cpack --config build/windows/CPackConfig.cmake -B "$root/$out"

rm -rf "$out/_CPack_Packages"
echo "== Packages"
ls -l "$out"
