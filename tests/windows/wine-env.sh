# Sourced by wine.sh and prepare-wine.sh: the settings every Wine run of the tests shares.
# Code page 932 comes from the Japanese locale; without it Wine drops the top bit of non-ASCII
# bytes. The prefix is private to this work tree.
export LC_ALL=ja_JP.UTF-8
export WINEDEBUG=-all
export WINEPREFIX="${FIRSTLINE_WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/wine-prefix}"

# The 32-bit loader runs both kinds of program where the machine runs 32-bit code; elsewhere
# (some virtual machines have no 32-bit mode) only the 64-bit loader can start anything.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine_loader=wine
  wine_runs_32_bit=yes
else
  wine_loader=/usr/lib/wine/wine64
  wine_runs_32_bit=no
fi
