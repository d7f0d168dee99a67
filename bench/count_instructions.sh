#!/bin/sh
# Counts the instructions the text engine takes per input byte, with callgrind: for each input
# (32 MiB of Perl-like lines with LF or CR LF line ends) and each line end of the engine, it
# runs text_engine_count, counts the instructions of its FeedAll (the engine and the calls of its
# sink) and divides them by the input's bytes.
#
#   bench/count_instructions.sh [path/to/text_engine_count]   # default: the release build's
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/release/bench/text_engine_count}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for input in lf crlf; do
  for line_end in lf crlf; do
    valgrind -q --tool=callgrind --callgrind-out-file="$work/out" \
      --toggle-collect='*FeedAll*' "$program" "$input" "$line_end" >"$work/summary"
    instructions=$(sed -n 's/^summary: *//p' "$work/out")
    bytes=$(sed -n 's/^input \([0-9]*\) bytes.*/\1/p' "$work/summary")
    echo "$input input, $line_end line end: $instructions instructions," \
      "$(awk "BEGIN { printf \"%.3f\", $instructions / $bytes }") per byte;" \
      "$(sed 's/^input [^;]*; //' "$work/summary")"
  done
done
