#!/usr/bin/env bash
# Runs one Windows program under Wine with the build folder's own prefix:
#     wine_run.sh PREFIX win32|win64 PROGRAM.exe [ARGS...]
#     wine_run.sh PREFIX win32|win64          (only makes the prefix)
# The first run creates the prefix (about 10 s; the registry is written when wineserver
# ends); parallel first runs wait for one another.
# Environment kept: WINEDLLOVERRIDES (e.g. winscard=n for the project's test winscard.dll).
set -euo pipefail
prefix=$1
arch=$2
shift 2
export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    # No Mono or Gecko: wineboot would offer to download them.
    WINEDLLOVERRIDES="mscoree,mshtml=" flock "$prefix.lock" \
        sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i; wineserver -w; } >/dev/null 2>&1'
    [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix" >&2; exit 1; }
fi
[ $# -eq 0 ] && exit 0
if [ -z "${DISPLAY:-}" ]; then
    exec wine "$@"
fi
# A program with a display: the prefix's wineserver (and with it Wine's desktop on this
# display) ends with it, so that the next program's desktop opens on its own display.
status=0
wine "$@" || status=$?
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
exit "$status"
