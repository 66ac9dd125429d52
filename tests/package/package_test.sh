#!/usr/bin/env bash
# The Debian package: built with CPack, lintian finds no error, dpkg -i puts every file in
# place, dpkg -r leaves only the configuration files (those in /etc), dpkg -P leaves nothing.
# Usage: package_test.sh BUILD_DIR   (as root; exits 77, skipped, otherwise)
set -euo pipefail
build=$1
if [ "$(id -u)" != 0 ]; then
    echo "skipped: dpkg -i needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' rarazir2 2>/dev/null | grep -q installed; then
    echo "FAIL: rarazir2 is installed already; this test would remove it"
    exit 1
fi
work=$(mktemp -d /tmp/rz-package-XXXXXX)
trap 'dpkg -P rarazir2 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/rarazir2_*_amd64.deb)
echo "built $(basename "$deb")"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors:"
    grep '^E: ' "$work/lintian.log"
fi
echo "lintian: $(grep -c '^E: ' "$work/lintian.log") errors, $(grep -c '^W: ' "$work/lintian.log") warnings"

installed=(
    /usr/lib/mozilla/plugins/rarazir2.so
    /usr/lib/rarazir2/rarazir2-host
    /etc/chromium/native-messaging-hosts/rarazir2.json
    /usr/lib/mozilla/native-messaging-hosts/rarazir2.json
    /usr/share/rarazir2/browser-extension/manifest.json
    /usr/share/rarazir2/browser-extension/background.js
    /usr/share/rarazir2/browser-extension/page_api.js
    /usr/share/rarazir2/browser-extension/relay.js
    /etc/rarazir2/origins
)
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
for file in "${installed[@]}"; do
    [ -f "$file" ] || fail "dpkg -i did not install $file"
done
[ -x /usr/lib/rarazir2/rarazir2-host ] || fail "the host is not executable"
for manifest in /etc/chromium/native-messaging-hosts/rarazir2.json \
    /usr/lib/mozilla/native-messaging-hosts/rarazir2.json; do
    grep -q '"path": "/usr/lib/rarazir2/rarazir2-host"' "$manifest" ||
        fail "$manifest does not point at the installed host"
done
dpkg-query -W -f='${Conffiles}\n' rarazir2 | grep -q /etc/rarazir2/origins ||
    fail "/etc/rarazir2/origins is not a configuration file"

# The installed host answers through its manifest's path like a browser would ask it.
answer=$(python3 -c '
import json, struct, subprocess, sys
manifest = json.load(open("/usr/lib/mozilla/native-messaging-hosts/rarazir2.json"))
request = json.dumps({"id": 1, "origin": "https://nowhere.example", "method": "getVersion"})
body = request.encode()
out = subprocess.run([manifest["path"]], input=struct.pack("=I", len(body)) + body,
                     capture_output=True, timeout=30).stdout
print(out[4:].decode())')
[ "$answer" = '{"id":1,"error":"origin not allowed"}' ] || fail "installed host answered $answer"

dpkg -r rarazir2 >>"$work/dpkg.log" 2>&1 || fail "dpkg -r failed"
for file in "${installed[@]}"; do
    if [[ $file == /etc/* ]]; then
        [ -f "$file" ] || fail "dpkg -r removed the configuration file $file"
    elif [ -e "$file" ]; then
        fail "dpkg -r left $file"
    fi
done
dpkg -P rarazir2 >>"$work/dpkg.log" 2>&1 || fail "dpkg -P failed"
for path in "${installed[@]}" /etc/rarazir2 /usr/lib/rarazir2 /usr/share/rarazir2 \
    /usr/share/doc/rarazir2; do
    [ -e "$path" ] && fail "dpkg -P left $path"
done
dpkg-query -W rarazir2 >/dev/null 2>&1 && fail "dpkg still knows the package"

echo "$failures problems"
[ "$failures" = 0 ]
