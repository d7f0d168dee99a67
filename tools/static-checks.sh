#!/usr/bin/env bash
# Static analysis of src/: clang-tidy (the checks in .clang-tidy, warnings as errors) over the
# files the Linux build compiles and over the Windows platform file, as the 32-bit mingw-w64
# build compiles it, and cppcheck over every source. A warning is fixed, or suppressed on its
# line with the reason. Configures the release and windows presets where they are not (for their
# compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
ensure_packages clang-tidy cppcheck
[[ -f build/release/compile_commands.json ]] || cmake --preset release >/dev/null
[[ -f build/windows/compile_commands.json ]] || cmake --preset windows >/dev/null

linux_sources=()
for source in src/*.cc; do
  [[ $source == src/platform_win32.cc ]] || linux_sources+=("$source")
done
echo "== clang-tidy"
clang-tidy -p build/release --quiet "${linux_sources[@]}" 2>/dev/null
# clang reads the Windows file for mingw-w64's target, with the C++ library and system headers
# of the mingw-w64 compiler (its own built-in headers stand in for gcc's).
windows_arguments=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++)
while read -r directory; do
  [[ $directory == */gcc/i686-w64-mingw32/*/include ]] && continue
  windows_arguments+=(--extra-arg=-isystem"$directory")
done < <(i686-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
         sed -n '/search starts here:/,/End of search list/p' | grep '^ ')
clang-tidy -p build/windows --quiet src/platform_win32.cc "${windows_arguments[@]}" 2>/dev/null
echo "== cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
  --error-exitcode=1 --quiet -I src src/*.cc
echo "static checks: clean"
