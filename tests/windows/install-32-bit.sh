#!/usr/bin/env bash
# Installs what run-32-bit.sh needs beyond Wine, then checks that it can run 32-bit Windows
# programs and fails with its one line if not. Only where the kernel runs no 32-bit code (or
# FIRSTLINE_WINE32_EMULATE=1 asks for emulation) is anything installed: qemu-user from the
# release's backports suite, added beside the machine's Debian source with the same URIs, since
# the release's own qemu-i386 is too slow for Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"

# Prints a one-line source entry for SUITE with the URIs (and keyring) of the entry that holds
# the release CODENAME itself: deb822 stanzas in sources.list.d, or one-line entries.
backports_entry() {
  local codename=$1 suite=$2 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk -v codename="$codename" -v suite="$suite" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = signed = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = substr($i, 7)
          if ($i ~ /^URIs:/) uris = substr($i, 6)
          if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
          if ($i ~ /^Signed-By:/) signed = substr($i, 11)
        }
        gsub(/^[ \t]+|[ \t]+$/, "", signed)
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && suites ~ "[ \t]" codename "[ \t]") {
          options = signed == "" ? "" : "[signed-by=" signed "] "
          n = split(uris, list, /[ \t]+/)
          for (j = 1; j <= n; j++) if (list[j] != "") print "deb " options list[j] " " suite " main"
          exit
        }
      }' "$file"
  done
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
    awk -v codename="$codename" -v suite="$suite" '
      $1 == "deb" {
        options = ""; field = 2
        if ($2 ~ /^\[/) { while ($field !~ /\]$/) { options = options $field " "; field++ }
                          options = options $field " "; field++ }
        if ($(field + 1) == codename) print "deb " options $field " " suite " main"
      }'
}

if wine32_runs_natively; then
  :
elif [[ -x $wine32_loader ]] && (($(qemu_i386_major || true) + 0 < qemu_oldest_major)); then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  suite=$codename-backports
  list=/etc/apt/sources.list.d/$suite.list
  if ! grep -rqs --include='*.list' --include='*.sources' --include=sources.list \
    "$suite" /etc/apt/sources.list /etc/apt/sources.list.d; then
    entries=$(backports_entry "$codename" "$suite" | sort -u)
    if [[ -z $entries ]]; then
      echo "install-32-bit: no Debian source for $codename found to add $suite beside" >&2
      exit 1
    fi
    echo "install-32-bit: adding $suite in $list for qemu-user"
    printf '%s\n' "$entries" >"$list"
  fi
  # apt speaks the caller's language, not the Japanese of the Wine runs.
  env -u LC_ALL apt-get -o DPkg::Lock::Timeout=600 update
  env -u LC_ALL DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    -t "$suite" --no-install-recommends qemu-user
fi

# The check starts shells that would warn about a missing locale before their one line.
make_japanese_locale
exec "$here/run-32-bit.sh" --check
