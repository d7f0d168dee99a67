#!/usr/bin/env bash
# Runs the 32-bit firstline.exe through run-32-bit.sh's qemu-i386 path (FIRSTLINE_WINE32_EMULATE=1)
# even where the kernel runs 32-bit code: a rewrite given by the arguments, the three prompts
# answered on standard input, and a failure's exit status and report on standard error, so that
# the path machines without a 32-bit mode take is tried everywhere. Exits 77 (skipped) where the
# kernel runs 32-bit code and no qemu-i386 fit for Wine is installed.
#   emulated-run-test.sh FIRSTLINE-EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
export FIRSTLINE_WINE32_EMULATE=1

if ! error=$("$here/run-32-bit.sh" --check 2>&1); then
  if [[ $(FIRSTLINE_WINE32_EMULATE='' "$here/run-32-bit.sh" --how 2>/dev/null) == yes ]]; then
    echo "skipped: $error"
    exit 77
  fi
  echo "$error" >&2
  exit 1
fi

checks=0
failures=0
expect() {
  local what=$1 expected=$2 actual=$3
  checks=$((checks + 1))
  if [[ $actual != "$expected" ]]; then
    echo "FAILED: $what: expected $expected, got $actual" >&2
    failures=$((failures + 1))
  fi
}
hex() { od -An -tx1 -v | tr -d ' \n'; }  # Bytes as text, CR and trailing LF included.
sjis() { printf '%s' "$1" | iconv -f UTF-8 -t CP932 | hex; }

directory=$(mktemp -d)
trap 'rm -rf "$directory"' EXIT
cd "$directory"
script=$'#!/usr/local/bin/perl\nprint 1;\n'

# The namespace's own binfmt_misc sends 32-bit programs to qemu-i386.
expect "interpreter of 32-bit programs" "interpreter $(command -v qemu-i386)" \
  "$("$here/run-32-bit.sh" --exec sed -n 2p /proc/sys/fs/binfmt_misc/firstline-i386)"

printf '%s' "$script" >t.pl
status=0
output=$("$here/run-32-bit.sh" "$program" '#!/usr/local/bin/perl' '#!/usr/bin/perl' t.pl | hex) ||
  status=$?
expect "status of a rewrite" 0 "$status"
expect "output of a rewrite" "" "$output"
expect "file after a rewrite" "$(sjis $'#!/usr/bin/perl\r\nprint 1;\r\n')" "$(hex <t.pl)"

printf '%s' "$script" >t.pl
status=0
output=$(printf '\r\nnew\r\nt.pl\r\n' | "$here/run-32-bit.sh" "$program" | hex) || status=$?
prompts=$'元の文字列を入力してください。\r\n※デフォルト：#!/usr/local/bin/perl\r\n'
prompts+=$'置換する文字列を入力してください。\r\n適用するファイルを入力してください。\r\n'
expect "status with the prompts answered" 0 "$status"
expect "prompts" "$(sjis "$prompts")" "$output"
expect "file after the answers" "$(sjis $'new\r\nprint 1;\r\n')" "$(hex <t.pl)"

status=0
"$here/run-32-bit.sh" "$program" </dev/null >/dev/full 2>report.txt || status=$?
report_start=$(sjis "EInOutError がモジュール firstline.exe の")
expect "status when standard output fails" 1 "$status"
expect "start of the report" "$report_start" "$(hex <report.txt | head -c ${#report_start})"

echo "emulated-run-test: $((checks - failures)) passed, $failures failed"
((failures == 0))
