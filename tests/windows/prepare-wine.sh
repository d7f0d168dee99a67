#!/usr/bin/env bash
# Prepares Wine for firstline's Windows tests; running it again changes nothing that is ready.
# Generates the Japanese locale that gives Wine code page 932, makes the private prefix once,
# and keeps its wineserver running so that each later run takes a fraction of a second.
# Needs the packages wine, wine32:i386 (where the machine runs 32-bit code), wine64 and locales.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"

if ! locale -a 2>/dev/null | grep -ix 'ja_JP\.utf-\?8' >/dev/null; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # No Mono or Gecko: the tests need neither, and asking for them would stall the first boot.
  WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" "$wine_loader" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [[ -f $WINEPREFIX/system.reg ]] || { echo "prepare-wine: no prefix made in $WINEPREFIX" >&2; exit 1; }
fi

# The server outlives this script: it must not hold the caller's output open.
wineserver -p >/dev/null 2>&1 </dev/null
"$wine_loader" wineboot >/dev/null 2>&1 </dev/null || true
