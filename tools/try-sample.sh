#!/usr/bin/env bash
# Builds firstline and runs it on a copy of samples/hello.pl, showing the first line before and
# after (cat -A shows the LF line end as $).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
ensure_packages cmake ninja-build g++ libgtest-dev
cmake --preset release >/dev/null
cmake --build --preset release --target firstline >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/hello.pl "$work/"
echo "before: $(head -n 1 "$work/hello.pl" | cat -A)"
(cd "$work" && "$OLDPWD/build/release/firstline" '#!/usr/local/bin/perl' '#!/usr/bin/perl' hello.pl)
echo "after:  $(head -n 1 "$work/hello.pl" | cat -A)"
