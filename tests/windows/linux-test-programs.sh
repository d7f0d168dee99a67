#!/usr/bin/env bash
# Brings the Linux test programs that run the Windows build under Wine (end_to_end_test and
# wine_cases_test) up to date in the Linux build LINUX-BUILD. The project's own build/release is
# configured with the release preset first if it is not yet; otherwise this fails with one line
# saying what to build.
#   linux-test-programs.sh LINUX-BUILD
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
advice="build the release preset first: cmake --workflow --preset release"

fail() {
  echo "linux-test-programs: $*" >&2
  exit 1
}

if [[ ! -f $build/CMakeCache.txt ]]; then
  [[ $build -ef $source_dir/build/release || $build == "$source_dir/build/release" ]] ||
    fail "the Linux build $build is not configured; configure and build it, or $advice"
  (cd "$source_dir" && cmake --preset release) || fail "the release preset cannot be configured; $advice"
fi
cmake --build "$build" --target end_to_end_test wine_cases_test ||
  fail "end_to_end_test and wine_cases_test cannot be built in $build; $advice"
