"""What a bank checks in a device's answers, as the checks of a step table. The checking itself
(envelope, digest, RSA signatures with OpenSSL) lives in tools/bank_server/signature_check.py,
which the demo bank's server shares.

    card = CardKeys.load(export_dir)      # cert.der written by the simulator
    problems = card.check_envelope(base64_text, page_text)   # [] when all is right
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "bank_server"))
from signature_check import (DeviceKeys as CardKeys, nonstandard_list, page_bytes,  # noqa
                             signed_bytes)

__all__ = ["CardKeys", "nonstandard_list", "page_bytes", "signed_bytes", "equals", "VOID",
           "envelope_of", "hex_signature_of", "signature_of_digest", "plain_signature_of",
           "certificate", "locality"]


# Checks of one page result for a step table: each takes the device's keys and the value the
# page received (a string, or None for a void result) and returns what differed (empty when
# right).
def equals(expected):
    return lambda card, value: [] if value == expected else ["expected %r" % (expected,)]


VOID = equals(None)


def envelope_of(text):
    return lambda card, value: card.check_envelope(value, text)


def hex_signature_of(text):
    return lambda keys, value: keys.check_hex_signature(value, text)


def signature_of_digest(digest):
    return lambda card, value: card.check_hash_signature(value, digest)


def plain_signature_of(data):
    return lambda keys, value: keys.check_plain_signature(value, data)


def certificate(card, value):
    return [] if value == card.certificate_base64() else ["expected the card's cert.der"]


def locality(card, value):
    return [] if value == card.locality() else ["expected %r" % card.locality()]
