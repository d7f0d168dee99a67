#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine's 32-bit loader with the tests' settings
# (wine-env.sh), passing standard input, output, error and the exit status through; when it
# cannot run it, it says why in one line on standard error and exits with status 125.
#   run-32-bit.sh PROGRAM [ARGUMENT...]  runs PROGRAM
#   run-32-bit.sh --exec COMMAND [ARGUMENT...]
#                                        runs a Linux COMMAND (Wine's 64-bit loader booting the
#                                        prefix) where the 32-bit programs it starts run so too
#   run-32-bit.sh --check                says in one line on standard error, and fails, when
#                                        32-bit programs cannot run here
#   run-32-bit.sh --how                  prints "yes" when the kernel runs them itself, "no" when
#                                        qemu-i386 does
# Where the kernel runs 32-bit code the loader runs directly. Elsewhere (or with
# FIRSTLINE_WINE32_EMULATE=1) it runs under qemu-i386: in a user and mount namespace of its own,
# whose own binfmt_misc instance (Linux 6.7 or later) sends every 32-bit x86 program to
# qemu-i386, so that the processes Wine starts are emulated too, while the machine's own
# binfmt_misc stays untouched. 64-bit programs, the wineserver among them, run natively.
set -euo pipefail
self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
source "$(dirname "$self")/wine-env.sh"

fail() {
  echo "run-32-bit: $*" >&2
  exit 125
}

# 32-bit x86 ELF programs, executables and shared objects, as qemu describes them.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Inside the namespace: waits for its id maps, mounts binfmt_misc, registers qemu-i386 (opened
# now, by the F flag) for 32-bit x86 programs, and becomes the command. It refuses to run in the
# machine's own user namespace (whose number is fixed), where it would register qemu-i386 for
# the whole machine.
if [[ ${1:-} == --in-namespace ]]; then
  shift
  [[ $(readlink /proc/self/ns/user) != "user:[4026531837]" ]] ||
    fail "--in-namespace is for the namespace run-32-bit.sh makes"
  for ((tries = 0; tries < 2000; tries++)); do
    [[ -z $(</proc/self/uid_map) ]] || break
    sleep 0.005
  done
  [[ -n $(</proc/self/uid_map) ]] || fail "the namespace got no user ids"
  binfmt=/proc/sys/fs/binfmt_misc
  error=$(mount -t binfmt_misc binfmt_misc "$binfmt" 2>&1) ||
    fail "cannot mount binfmt_misc in a user namespace (needs Linux 6.7 or later): $error"
  qemu=$(command -v qemu-i386)
  error=$(printf ':firstline-i386:M::%s:%s:%s:F' "$i386_magic" "$i386_mask" "$qemu" \
    2>&1 >"$binfmt/register") || fail "cannot register qemu-i386 with binfmt_misc: $error"
  exec "$@"
fi

# Runs a command where 32-bit programs run under qemu-i386. As root every user and group id is
# mapped to itself, so that files of any owner stay reachable; otherwise only one's own, seen
# inside as root's, since mount(8) mounts for root alone.
emulated() {
  if ((EUID == 0)); then
    # unshare becomes this process, so its id is known: a helper outside the namespace writes
    # the maps once the namespace is there. It runs detached, holding none of the streams.
    # The maps may arrive while bash starts, between its reading of the real and the effective
    # user id, which then differ: -p keeps bash from taking that for a set-user-id start and
    # failing to drop to the unmapped id with a message on standard error.
    (map_ids_of "$$" </dev/null >/dev/null 2>&1 &)
    exec unshare --user --mount -- bash -p "$self" --in-namespace "$@"
  fi
  exec unshare --user --mount --map-root-user -- "$self" --in-namespace "$@"
}

# Maps every id of the new user namespace of process PID to itself once PID has made it.
map_ids_of() {
  local pid=$1 own tries
  own=$(readlink /proc/self/ns/user)
  for ((tries = 0; tries < 2000; tries++)); do
    [[ -e /proc/$pid ]] || return 0
    if [[ $(readlink "/proc/$pid/ns/user") != "$own" ]]; then
      echo "0 0 4294967295" >"/proc/$pid/uid_map"
      echo "0 0 4294967295" >"/proc/$pid/gid_map"
      return 0
    fi
    sleep 0.005
  done
}

# Fails with one line unless 32-bit programs can run the way this machine needs; sets native.
check() {
  [[ -x $wine32_loader ]] || fail "Wine's 32-bit loader $wine32_loader is missing:" \
    "dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386"
  native=yes
  wine32_runs_natively && return 0
  native=no
  local why="this kernel runs no 32-bit code"
  [[ ${FIRSTLINE_WINE32_EMULATE:-} != 1 ]] || why="FIRSTLINE_WINE32_EMULATE=1 asks for qemu-i386"
  local major
  major=$(qemu_i386_major)
  [[ -n $major ]] || fail "$why, and qemu-i386 is missing: install qemu-user from" \
    "bookworm-backports with tests/windows/install-32-bit.sh"
  ((major >= qemu_oldest_major)) || fail "$why, and qemu-i386 $major is too slow for Wine:" \
    "install qemu-user from bookworm-backports with tests/windows/install-32-bit.sh"
}

case "${1:-}" in
  "") fail "no program given" ;;
  --check)
    check
    [[ $native == no ]] || exit 0
    # The whole emulated path, namespace and all, must start the loader.
    error=$("$self" --version 2>&1 >/dev/null) || {
      error=${error%%$'\n'*}
      fail "Wine's 32-bit loader does not start under qemu-i386: ${error#run-32-bit: }"
    }
    ;;
  --how)
    check
    echo "$native"
    ;;
  --exec)
    shift
    check
    [[ $native == no ]] || exec "$@"
    emulated "$@"
    ;;
  *)
    check
    [[ $native == no ]] || exec "$wine32_loader" "$@"
    emulated "$wine32_loader" "$@"
    ;;
esac
