#!/usr/bin/env bash
# Runs a Windows program under Wine as firstline's tests need it (see wine-env.sh), passing its
# standard streams and exit status through.
#   wine.sh PROGRAM [ARGUMENT...]  runs PROGRAM
#   wine.sh --runs-32-bit          succeeds when this machine can run 32-bit Windows programs
#   wine.sh --stop                 stops the prefix's wineserver
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
case "${1:-}" in
  --runs-32-bit) [[ $wine_runs_32_bit == yes ]] ;;
  --stop) wineserver -k || true ;;
  *) exec "$wine_loader" "$@" ;;
esac
