#!/usr/bin/python3
"""Prints the Chromium extension id fixed by the "key" of a manifest: the first 128 bits of
SHA-256 of the public key, written with the letters a-p for the hex digits 0-f.

    extension_id.py extension/manifest.json
"""
import base64
import hashlib
import json
import sys


def extension_id(manifest_path):
    with open(manifest_path) as manifest:
        key = base64.b64decode(json.load(manifest)["key"])
    return "".join(chr(ord("a") + int(digit, 16)) for digit in hashlib.sha256(key).hexdigest()[:32])


if __name__ == "__main__":
    print(extension_id(sys.argv[1]))
