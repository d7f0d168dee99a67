#!/usr/bin/env bash
# Checks the packages that tools/package.sh left in build/packages: the Debian package unpacked
# into a scratch root rewrites a copy of samples/hello.pl and carries both manual pages, which
# must lint clean; the Windows zip holds firstline.exe (32-bit) and the read-me in UTF-8 and in
# Shift_JIS. Ends with a line "check-package: N passed, N failed" and fails if any check did.
set -uo pipefail
cd "$(dirname "$0")/.."
packages_dir=build/packages

tools=(mandoc groff-base man-db unzip file binutils)
missing=()
for package in "${tools[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" || exit 1
fi

passed=0
failed=0
# check DESCRIPTION COMMAND...: runs the command, counts it and says what failed.
check() {
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description" >&2
  fi
}

version=$(sed -n 's/^project(firstline VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$packages_dir/firstline_${version}_$(dpkg --print-architecture).deb
zip=$packages_dir/firstline-${version}-win32.zip
for package in "$deb" "$zip"; do
  if [[ ! -f $package ]]; then
    echo "check-package: $package is missing; run tools/package.sh first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- The Debian package.
listing=$(dpkg-deb -c "$deb")
for path in ./usr/bin/firstline ./usr/share/man/man1/firstline.1 ./usr/share/man/ja/man1/firstline.1; do
  check "the package lists $path" grep -q " $path\$" <<<"$listing"
done
check "the package's Version is $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"

scratch=$work/root
dpkg -x "$deb" "$scratch"
program=$scratch/usr/bin/firstline
# A program that loads shared libraries needs them in Depends.
if readelf -d "$program" | grep -q NEEDED; then
  check "Depends names libc6 for a dynamically linked program" \
    grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)"
fi

# The packaged program on a copy of the sample: the first line is replaced and every line then
# ends with CR LF; a second run no longer matches and leaves the file alone.
mkdir "$work/sample"
cp samples/hello.pl "$work/sample/hello.pl"
{ printf '#!/usr/bin/perl\r\n'; tail -n +2 samples/hello.pl | sed 's/$/\r/'; } >"$work/expected.pl"
output=$(cd "$work/sample" && "$program" '#!/usr/local/bin/perl' '#!/usr/bin/perl' hello.pl 2>&1)
status=$?
check "the packaged firstline exits with 0 (it exited with $status)" test "$status" -eq 0
check "the packaged firstline prints nothing on a match (it printed: $output)" test -z "$output"
check "the sample's first line was replaced and its lines end with CR LF" \
  cmp "$work/expected.pl" "$work/sample/hello.pl"
(cd "$work/sample" && "$program" '#!/usr/local/bin/perl' '#!/bin/false' hello.pl >/dev/null 2>&1)
check "a first line that no longer matches is left alone" \
  cmp "$work/expected.pl" "$work/sample/hello.pl"

# The manual pages as packaged: the version in the header, lint, and rendering by man.
for page in "$scratch/usr/share/man/man1/firstline.1" "$scratch/usr/share/man/ja/man1/firstline.1"; do
  name=${page#"$scratch"}
  check "$name names version $version in its header" \
    grep -q "^\.TH FIRSTLINE 1 .*\"firstline $version\"" "$page"
  lint=$(mandoc -T lint "$page" 2>&1)
  check "$name: mandoc -T lint is clean: $lint" test -z "$lint"
  # The pages hold Japanese text: -k reads them as UTF-8, -Tutf8 has glyphs for it.
  lint=$(groff -k -Tutf8 -ww -z -man "$page" 2>&1)
  check "$name: groff -ww is clean: $lint" test -z "$lint"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>"$work/man.err")
  check "$name: man -l renders it without warnings: $(cat "$work/man.err")" test ! -s "$work/man.err"
  check "$name: man -l shows its header" grep -q "^FIRSTLINE(1)" <<<"$rendered"
done

# ---- The Windows zip.
top=firstline-${version}-win32
listing=$(unzip -l "$zip")
echo "$listing"
for path in firstline.exe README-utf8.txt README-sjis.txt; do
  check "the zip lists $top/$path" grep -q " $top/$path\$" <<<"$listing"
done
unzip -q "$zip" -d "$work/zip"
check "firstline.exe is a 32-bit Windows console program" \
  grep -q 'PE32 executable (console) Intel 80386' <<<"$(file "$work/zip/$top/firstline.exe")"
readme=$work/zip/$top/README-utf8.txt
check "README-utf8.txt is UTF-8" iconv -f UTF-8 -t UTF-8 -o /dev/null "$readme"
check "README-utf8.txt has CR LF line ends only" \
  test "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" -a "$(wc -l <"$readme")" -gt 0
check "README-utf8.txt names version $version" grep -q "firstline $version" "$readme"
check "README-sjis.txt is the same text in Shift_JIS" \
  cmp "$readme" <(iconv -f CP932 -t UTF-8 "$work/zip/$top/README-sjis.txt")
check "README-sjis.txt is not UTF-8" \
  bash -c '! iconv -f UTF-8 -t UTF-8 -o /dev/null "$1" 2>/dev/null' _ "$work/zip/$top/README-sjis.txt"

echo "check-package: $passed passed, $failed failed"
((failed == 0))
