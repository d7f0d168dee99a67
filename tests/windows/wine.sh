#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine's 64-bit loader as firstline's tests need it (see
# wine-env.sh), passing its standard streams and exit status through; run-32-bit.sh runs the
# 32-bit ones.
#   wine.sh PROGRAM [ARGUMENT...]  runs PROGRAM
#   wine.sh --stop                 stops the prefix's wineserver
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
case "${1:-}" in
  --stop) wineserver -k || true ;;
  *) exec "$wine64_loader" "$@" ;;
esac
