# Sourced by the Wine scripts of the tests: the settings every Wine run of the tests shares, and
# how this machine runs 32-bit Windows programs.
# Code page 932 comes from the Japanese locale, the default; FIRSTLINE_WINE_LOCALE=C.UTF-8 gives
# a Western system instead (code pages 1252 and 437). The prefix is private to this work tree.
# Bash warns while the locale is not made yet (make_japanese_locale makes it).
export LC_ALL=${FIRSTLINE_WINE_LOCALE:-ja_JP.UTF-8} 2>/dev/null
export WINEDEBUG=-all
export WINEPREFIX="${FIRSTLINE_WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/wine-prefix}"

# Wine's two loaders: the 64-bit one runs wherever the machine is x86-64; the 32-bit one needs a
# kernel that runs 32-bit code (some virtual machines have no 32-bit mode) or qemu-i386.
wine32_loader=/usr/lib/wine/wine
wine64_loader=/usr/lib/wine/wine64

# qemu-i386 before 8 is refused: under Debian 12's own 7.2 each Wine process takes more than a
# minute, where 10.0 from bookworm-backports takes under a second.
qemu_oldest_major=8

# Succeeds when the kernel itself runs Wine's 32-bit loader and FIRSTLINE_WINE32_EMULATE=1 does
# not ask for qemu-i386 all the same.
wine32_runs_natively() {
  [[ ${FIRSTLINE_WINE32_EMULATE:-} != 1 ]] && "$wine32_loader" --version >/dev/null 2>&1
}

# The major version of the qemu-i386 on PATH, or nothing when there is none.
qemu_i386_major() {
  local version
  version=$(qemu-i386 --version 2>/dev/null | sed -n '1s/^qemu-i386 version \([0-9]*\).*/\1/p') ||
    true
  echo "$version"
}

# Makes the Japanese locale unless it is there.
make_japanese_locale() {
  if ! locale -a 2>/dev/null | grep -ix 'ja_JP\.utf-\?8' >/dev/null; then
    localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  fi
}
