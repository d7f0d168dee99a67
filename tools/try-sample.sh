#!/usr/bin/env bash
# Builds firstline and runs it on a copy of samples/hello.pl, showing the first line before and
# after (cat -A shows the CR LF line end as ^M$).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v cmake >/dev/null && command -v ninja >/dev/null && command -v g++ >/dev/null || {
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y cmake ninja-build g++
}
cmake --preset release -DFIRSTLINE_TESTS=OFF >/dev/null
cmake --build --preset release --target firstline >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/hello.pl "$work/"
echo "before: $(head -n 1 "$work/hello.pl" | cat -A)"
(cd "$work" && "$OLDPWD/build/release/firstline" '#!/usr/local/bin/perl' '#!/usr/bin/perl' hello.pl)
echo "after:  $(head -n 1 "$work/hello.pl" | cat -A)"
