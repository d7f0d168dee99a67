#!/usr/bin/env bash
# Static analysis of src/: clang-tidy (the checks in .clang-tidy, warnings as errors) over the
# files the Linux build compiles, and cppcheck over every source. A warning is fixed, or
# suppressed on its line with the reason. Needs build/release configured (its
# compile_commands.json).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
ensure_packages clang-tidy cppcheck
[[ -f build/release/compile_commands.json ]] || cmake --preset release >/dev/null

linux_sources=()
for source in src/*.cc; do
  [[ $source == src/platform_win32.cc ]] || linux_sources+=("$source")
done
echo "== clang-tidy"
clang-tidy -p build/release --quiet "${linux_sources[@]}" 2>/dev/null
echo "== cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++17 --inline-suppr \
  --error-exitcode=1 --quiet -I src src/*.cc
echo "static checks: clean"
