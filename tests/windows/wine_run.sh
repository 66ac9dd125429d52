#!/usr/bin/env bash
# Runs one Windows program under Wine with the build folder's own prefix:
#     wine_run.sh PREFIX win32|win64 PROGRAM.exe [ARGS...]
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
exec wine "$@"
