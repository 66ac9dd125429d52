#!/usr/bin/env bash
# Runs one dialog test program on an X server of its own (a fresh Xvfb, stopped after), or
# with --no-display on none. GTK's one-time allocations are kept out of the leak report.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export NO_AT_BRIDGE=1  # no accessibility bus on a test display
export G_SLICE=always-malloc  # so that the leak check sees every GObject

if [ "${1:-}" = --no-display ]; then
    shift
    unset DISPLAY
    exec "$@"
fi

display_file=$(mktemp)
# -displayfd lets Xvfb pick a free display itself, so parallel tests never collide.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
test_program=
cleanup() {
    [ -n "$test_program" ] && kill "$test_program" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
# In the background, so that a stop request reaches the trap at once and takes Xvfb along.
"$@" &
test_program=$!
status=0
wait "$test_program" || status=$?
exit "$status"
