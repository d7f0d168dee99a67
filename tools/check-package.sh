#!/usr/bin/env bash
# Checks the packages that tools/package.sh left in build/packages:
# - the Debian package: lintian finds no error and no warning; unpacked into a scratch root, its
#   firstline rewrites a copy of samples/hello.pl; it carries both manual pages, gzipped, which
#   must lint clean, name the Maintainer as the address for reports and hold examples that run
#   as man shows them, the license as a machine-readable copyright file, the changelog, and the
#   page on how a file is replaced;
# - the Windows zip: firstline.exe (32-bit) with its version resource and application manifest,
#   importing system DLLs only, the license, and the read-me in UTF-8 and in Shift_JIS;
# - the source archive: the tracked files and nothing of build/ or .git; unpacked in a scratch
#   folder, the release preset builds and passes its tests (less the valgrind run, which
#   tools/test-all.sh makes in the work tree).
# Ends with a line "check-package: N passed, N failed" and fails if any check did.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
packages_dir=build/packages

ensure_packages python3 mandoc groff-base man-db unzip file binutils lintian icoutils libxml2-utils \
  binutils-mingw-w64-i686 dpkg-dev cmake ninja-build g++ libgtest-dev acl attr ||
  exit 1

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
source_archive=$packages_dir/firstline-${version}.tar.gz
for package in "$deb" "$zip" "$source_archive"; do
  if [[ ! -f $package ]]; then
    echo "check-package: $package is missing; run tools/package.sh first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The source archive's tests run the program built under it as the user nobody too.
chmod 755 "$work"

# ---- The Debian package.
# lintian advises against running as root: root hands it a copy of the package as nobody.
lintian=(lintian --fail-on error,warning --tag-display-limit 0)
if ((EUID == 0)); then
  install -m 644 "$deb" "$work/lint.deb"
  lintian_output=$(cd / && runuser -u nobody -- "${lintian[@]}" "$work/lint.deb" 2>&1)
else
  lintian_output=$("${lintian[@]}" "$deb" 2>&1)
fi
lintian_status=$?
echo "lintian: ${lintian_output:-no tags}"
check "lintian finds no error and no warning (exit status $lintian_status)" \
  bash -c '[[ $1 -eq 0 ]] && ! grep -q "^[EW]: " <<<"$2"' _ "$lintian_status" "$lintian_output"

listing=$(dpkg-deb -c "$deb")
for path in ./usr/bin/firstline ./usr/share/man/man1/firstline.1.gz \
            ./usr/share/man/ja/man1/firstline.1.gz ./usr/share/doc/firstline/copyright \
            ./usr/share/doc/firstline/changelog.gz ./usr/share/doc/firstline/replacement.md; do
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

# The copyright file: DEP-5, the Expat (MIT) license with the text and the holders of LICENSE.
copyright=$scratch/usr/share/doc/firstline/copyright
check "the copyright file is machine-readable (DEP-5)" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
check "the copyright file names the holders of LICENSE" \
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$copyright"
check "the copyright file holds the text of LICENSE as the Expat license" \
  cmp <(sed -n '/^Permission is hereby granted/,$p' LICENSE) \
      <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')

# The changelog: Debian's format, its newest entry the package's version.
changelog=$work/changelog
zcat "$scratch/usr/share/doc/firstline/changelog.gz" >"$changelog"
check "the changelog's newest entry is version $version" \
  test "$(dpkg-parsechangelog -l "$changelog" -S Version 2>&1)" = "$version"

# The packaged program on a copy of the sample: the first line is replaced and every line then
# ends with LF, the Linux build's line end; a second run no longer matches and leaves the file
# alone.
mkdir "$work/sample"
cp samples/hello.pl "$work/sample/hello.pl"
{ printf '#!/usr/bin/perl\n'; tail -n +2 samples/hello.pl | sed 's/\r$//'; } >"$work/expected.pl"
output=$(cd "$work/sample" && "$program" '#!/usr/local/bin/perl' '#!/usr/bin/perl' hello.pl 2>&1)
status=$?
check "the packaged firstline exits with 0 (it exited with $status)" test "$status" -eq 0
check "the packaged firstline prints nothing on a match (it printed: $output)" test -z "$output"
check "the sample's first line was replaced and its lines end with LF" \
  cmp "$work/expected.pl" "$work/sample/hello.pl"
(cd "$work/sample" && "$program" '#!/usr/local/bin/perl' '#!/bin/false' hello.pl >/dev/null 2>&1)
check "a first line that no longer matches is left alone" \
  cmp "$work/expected.pl" "$work/sample/hello.pl"

# As help2man reads the program: the first line of --version names it and the package's version;
# a lone --help is answered at once with status 0, standard input closed, so nothing is read.
package_version=$(dpkg-deb -f "$deb" Version)
version_line=$("$program" --version 0<&- 2>&1 | head -n 1)
check "firstline --version starts with \"firstline $package_version\" (it starts with \"$version_line\")" \
  test "$version_line" = "firstline $package_version"
help_output=$(LC_ALL=C.UTF-8 "$program" --help 0<&- 2>&1)
status=$?
check "firstline --help exits with 0 (it exited with $status) and names the manual page" \
  bash -c '[[ $1 -eq 0 ]] && grep -q "man firstline" <<<"$2"' _ "$status" "$help_output"

# The manual pages as packaged: the version in the header, lint, and rendering by man.
for gzipped in "$scratch/usr/share/man/man1/firstline.1.gz" \
               "$scratch/usr/share/man/ja/man1/firstline.1.gz"; do
  name=${gzipped#"$scratch"}
  page=${gzipped%.gz}
  gunzip -c "$gzipped" >"$page"
  check "$name names version $version in its header" \
    grep -q "^\.TH FIRSTLINE 1 .*\"firstline $version\"" "$page"
  check "$name gives the package's Maintainer as the address for reports" \
    grep -qF "$(dpkg-deb -f "$deb" Maintainer)" "$page"
  lint=$(mandoc -T lint "$page" 2>&1)
  check "$name: mandoc -T lint is clean: $lint" test -z "$lint"
  # The pages hold Japanese text: -k reads them as UTF-8, -Tutf8 has glyphs for it.
  lint=$(groff -k -Tutf8 -ww -z -man "$page" 2>&1)
  check "$name: groff -ww is clean: $lint" test -z "$lint"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>"$work/man.err")
  check "$name: man -l renders it without warnings: $(cat "$work/man.err")" test ! -s "$work/man.err"
  check "$name: man -l shows its header" grep -q "^FIRSTLINE(1)" <<<"$rendered"
done
# Their examples as man shows them: each keeps its lines, and runs with the packaged firstline.
check "the packaged manual pages' examples hold (tests/man_examples.py)" \
  python3 tests/man_examples.py "$program" samples/hello.pl \
    "$scratch/usr/share/man/man1/firstline.1.gz" "$scratch/usr/share/man/ja/man1/firstline.1.gz"

# ---- The Windows zip.
top=firstline-${version}-win32
listing=$(unzip -l "$zip")
echo "$listing"
for path in firstline.exe LICENSE.txt README-utf8.txt README-sjis.txt; do
  check "the zip lists $top/$path" grep -q " $top/$path\$" <<<"$listing"
done
unzip -q "$zip" -d "$work/zip"
check "firstline.exe is a 32-bit Windows console program" \
  grep -q 'PE32 executable (console) Intel 80386' <<<"$(file "$work/zip/$top/firstline.exe")"
exe=$work/zip/$top/firstline.exe
check "firstline.exe imports system DLLs only" \
  cmake -DOBJDUMP=i686-w64-mingw32-objdump -DPROGRAM="$exe" -DPOINTER_SIZE=4 \
        -P tests/windows/check_imports.cmake

# The version resource: the fixed part carries the version as numbers, the strings (English,
# Unicode) name the product, the file and the holders of LICENSE.
IFS=. read -r major minor patch <<<"$version"
wrestool -x --raw --type=16 --name=1 "$exe" >"$work/version.res" 2>/dev/null
# VS_FIXEDFILEINFO starts at byte 40: signature, structure version, file version (2 words),
# product version (2 words).
read -r -d '' -a fixed < <(od -A n -t x4 -j 40 -N 24 "$work/version.res")
numbers=$(printf '%04x%04x %04x0000' "$major" "$minor" "$patch")
check "firstline.exe has a version resource" test "${fixed[0]:-}" = feef04bd
check "the version resource's file version is $version.0" \
  test "${fixed[2]:-} ${fixed[3]:-}" = "$numbers"
check "the version resource's product version is $version.0" \
  test "${fixed[4]:-} ${fixed[5]:-}" = "$numbers"
strings -a -n 2 -e l "$work/version.res" >"$work/version.txt"
# version_string KEY: the string value that follows KEY in the resource.
version_string() {
  awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$work/version.txt"
}
while IFS='|' read -r key value; do
  check "the version resource's $key is \"$value\" (it is \"$(version_string "$key")\")" \
    test "$(version_string "$key")" = "$value"
done <<EOF_VERSION
FileVersion|$version
ProductVersion|$version
ProductName|firstline
FileDescription|$(sed -n 's/^project(firstline .*DESCRIPTION "\([^"]*\)".*/\1/p' CMakeLists.txt)
LegalCopyright|$(grep '^Copyright (c) ' LICENSE)
OriginalFilename|firstline.exe
EOF_VERSION

# The application manifest: well-formed, asInvoker, and Windows 7, 8, 8.1 and 10/11 supported.
manifest=$work/manifest.xml
wrestool -x --raw --type=24 --name=1 "$exe" >"$manifest" 2>/dev/null
check "firstline.exe embeds a well-formed application manifest" xmllint --noout "$manifest"
level=$(xmllint --xpath 'string(//*[local-name()="requestedExecutionLevel"]/@level)' \
          "$manifest" 2>/dev/null)
check "the manifest asks for level asInvoker (it asks for \"$level\")" test "$level" = asInvoker
supported=$(xmllint --xpath '//*[local-name()="supportedOS"]/@Id' "$manifest" 2>/dev/null)
for os in "Windows 7|35138b9a-5d96-4fbd-8e2d-a2440225f93a" \
          "Windows 8|4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" \
          "Windows 8.1|1f676c76-80e1-4239-95bb-83d0f6d0da78" \
          "Windows 10 and 11|8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"; do
  check "the manifest names ${os%%|*} as supported" grep -qi "{${os#*|}}" <<<"$supported"
done

license_txt=$work/zip/$top/LICENSE.txt
check "LICENSE.txt is LICENSE with CR LF line ends" cmp <(sed 's/$/\r/' LICENSE) "$license_txt"

readme=$work/zip/$top/README-utf8.txt
check "README-utf8.txt is UTF-8" iconv -f UTF-8 -t UTF-8 -o /dev/null "$readme"
check "README-utf8.txt has CR LF line ends only" \
  test "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" -a "$(wc -l <"$readme")" -gt 0
check "README-utf8.txt names version $version" grep -q "firstline $version" "$readme"
check "README-sjis.txt is the same text in Shift_JIS" \
  cmp "$readme" <(iconv -f CP932 -t UTF-8 "$work/zip/$top/README-sjis.txt")
check "README-sjis.txt is not UTF-8" \
  bash -c '! iconv -f UTF-8 -t UTF-8 -o /dev/null "$1" 2>/dev/null' _ "$work/zip/$top/README-sjis.txt"

# ---- The source archive.
top=firstline-$version
listing=$(tar -tzf "$source_archive")
check "every path of the source archive is under $top/" \
  bash -c '! grep -v "^$1/" <<<"$2"' _ "$top" "$listing"
check "the source archive holds nothing of build/ or .git" \
  bash -c '! grep -E "^$1/(build/|(.*/)?\.git(/|\$))" <<<"$2"' _ "$top" "$listing"
for path in LICENSE README.md CMakeLists.txt CMakePresets.json doc/debian/changelog \
            src/main.cc tests/CMakeLists.txt; do
  check "the source archive holds $path" grep -qx "$top/$path" <<<"$listing"
done
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files of the archive, less the folder entries, against the files Git tracks.
  difference=$(diff <(grep -v '/$' <<<"$listing" | sed "s|^$top/||" | sort) \
                    <(git -c core.quotePath=off ls-files | sort) | grep '^[<>]')
  check "the source archive holds the files Git tracks and no other: ${difference//$'\n'/ }" \
    test -z "$difference"
fi

# Built from the archive alone: the release preset configures, builds and passes its tests.
mkdir "$work/source"
tar -xzf "$source_archive" -C "$work/source"
echo "== Building and testing the source archive in a scratch folder"
source_log=$work/source.log
(
  cd "$work/source/$top" &&
    cmake --preset release &&
    cmake --build --preset release &&
    ctest --preset release --exclude-regex under_valgrind
) >"$source_log" 2>&1
source_status=$?
grep -E '^([0-9]+% tests passed|Total Test time)' "$source_log"
((source_status == 0)) || tail -n 40 "$source_log" >&2
check "the source archive builds and passes the release preset's tests" test "$source_status" -eq 0
# cmake --install leaves the lintian override out: it belongs to the Debian package alone.
cmake --install "$work/source/$top/build/release" --prefix "$work/prefix" >/dev/null 2>&1
check "cmake --install installs the program and no lintian override" \
  bash -c '[[ -x $1/bin/firstline && ! -e $1/share/lintian ]]' _ "$work/prefix"

echo "check-package: $passed passed, $failed failed"
((failed == 0))
