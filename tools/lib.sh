# Shared by the scripts that install what they need (bash only). Source it:
#   source "$(dirname "$0")/lib.sh"        # from tools/
#   source "$(dirname "$0")/../tools/lib.sh"

# ensure_packages PACKAGE...: installs those of the Debian packages that are not installed yet,
# after one apt-get update, without questions (DEBIAN_FRONTEND=noninteractive); does nothing,
# not even the update, when all are there. A name ending in :i386 first adds the i386 foreign
# architecture if the machine lacks it. Run as root, or with sudo where there is one.
ensure_packages() {
  local package missing=() sudo=()
  ((EUID == 0)) || ! command -v sudo >/dev/null || sudo=(sudo)
  for package in "$@"; do
    # Installed means "ii": dpkg -s also succeeds for a package removed with its configuration
    # files kept.
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) == ii* ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  for package in "${missing[@]}"; do
    if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      "${sudo[@]}" dpkg --add-architecture i386 || return
    fi
  done
  echo "Installing ${missing[*]}"
  "${sudo[@]}" apt-get update || return
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}
