#!/usr/bin/python3
"""Writes the RSA key that the simulated card holds by default (a test key, never a secret).

Run again only to replace the key; the certificate is built from it at every start, so it
stays byte-identical between runs as long as this file does not change.
    /usr/bin/python3 tools/card_simulator/make_test_key.py [OUT.pem] [BITS]
"""
import pathlib
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

DEFAULT_OUT = pathlib.Path(__file__).resolve().parent / "fixtures" / "test_card_key.pem"


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUT
    bits = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    out.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                      serialization.NoEncryption()))


if __name__ == "__main__":
    main()
