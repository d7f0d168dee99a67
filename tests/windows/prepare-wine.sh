#!/usr/bin/env bash
# Prepares Wine for firstline's Windows tests; running it again changes nothing that is ready.
# Generates the Japanese locale that gives Wine code page 932, makes the private prefix once,
# and keeps its wineserver running so that each later run takes a fraction of a second.
#   prepare-wine.sh          for 64-bit programs
#   prepare-wine.sh --32-bit for 32-bit ones too: fails with run-32-bit.sh's one line when this
#                            machine cannot run them
# Needs the packages wine, wine64, wine32:i386 and locales, and where the kernel runs no 32-bit
# code, qemu-user from backports (install-32-bit.sh).
set -euo pipefail
here=$(dirname "$0")
source "$here/wine-env.sh"

make_japanese_locale

# The prefix's 32-bit half is made by 32-bit programs that Wine's 64-bit loader starts while
# it boots the prefix: that boot runs where they can run, if they can run here at all.
boot=("$wine64_loader")
if "$here/run-32-bit.sh" --check 2>/dev/null; then
  boot=("$here/run-32-bit.sh" --exec "$wine64_loader")
  # A prefix made while they could not run lacks that half (the 32-bit system DLLs), and no
  # update of the prefix adds it: the work tree's own prefix is made anew, and another one is
  # left for its owner.
  if [[ -f $WINEPREFIX/system.reg && ! -f $WINEPREFIX/drive_c/windows/syswow64/kernel32.dll ]]; then
    if [[ -n ${FIRSTLINE_WINEPREFIX:-} ]]; then
      echo "prepare-wine: $WINEPREFIX has no 32-bit half; remove it to have it made anew" >&2
      exit 1
    fi
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
elif [[ ${1:-} == --32-bit ]]; then
  exec "$here/run-32-bit.sh" --check
fi

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # No Mono or Gecko: the tests need neither, and asking for them would stall the first boot.
  WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" "${boot[@]}" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [[ -f $WINEPREFIX/system.reg ]] || { echo "prepare-wine: no prefix made in $WINEPREFIX" >&2; exit 1; }
fi

# The server outlives this script: it must not hold the caller's output open. It is started
# here, outside any namespace, so that every later run finds it. Status 2 tells that one runs
# for the prefix already (from an earlier run of the tests), which is kept.
status=0
wineserver -p >/dev/null 2>&1 </dev/null || status=$?
if (( status != 0 && status != 2 )); then
  echo "prepare-wine: wineserver could not be started (status $status)" >&2
  exit 1
fi
"${boot[@]}" wineboot >/dev/null 2>&1 </dev/null || true
