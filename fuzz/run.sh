#!/bin/sh
# Builds the fuzz preset and runs each fuzzer for the given number of seconds (20 by default),
# each over a scratch copy of its seed corpus in fuzz/corpus/, so that the repository's corpus
# does not grow. Fails on the first fuzzer that finds a crash, a leak, a hang or a failed check;
# the input that did it is kept in build/fuzz/artifacts/.
#
#   fuzz/run.sh        # the short run, about a minute in all
#   fuzz/run.sh 600    # the longer run: ten minutes for each fuzzer
#
# Needs clang with libFuzzer (clang and libclang-rt-dev on Debian), CMake and Ninja.
set -eu

seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

artifacts=$root/build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for fuzzer in line_reader_fuzzer command_line_fuzzer run_fuzzer text_engine_fuzzer; do
  echo "fuzz/run.sh: $fuzzer for $seconds s"
  cp -R "fuzz/corpus/$fuzzer" "$work/$fuzzer"
  # Absolute paths: the run fuzzer changes the working directory while it runs the tool.
  "$root/build/fuzz/fuzz/$fuzzer" "$work/$fuzzer" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$fuzzer-"
done
echo "fuzz/run.sh: every fuzzer ran $seconds s without a finding"
