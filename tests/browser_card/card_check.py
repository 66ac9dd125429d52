"""What a bank checks in a card's answers, done independently of the plug-in with OpenSSL
(python3-cryptography): the 208-character envelope of a text signature, a raw signature of a
given hash, the certificate.

    card = CardKeys.load(export_dir)      # cert.der and public_key.pem written by the simulator
    problems = card.check_envelope(base64_text, page_text)   # [] when all is right
"""
import base64
import hashlib
import pathlib

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed

FIELD = b"nonstandard="
ENVELOPE_HEAD = bytes.fromhex("30819904 14")
SIGNATURE_HEAD = bytes.fromhex("048180")
DIGEST_SIZE = 20
SIGNATURE_SIZE = 128
ENVELOPE_SIZE = len(ENVELOPE_HEAD) + DIGEST_SIZE + len(SIGNATURE_HEAD) + SIGNATURE_SIZE
ENVELOPE_TEXT_SIZE = 208


def page_bytes(text):
    """The page's text as the plug-in signs it: one ISO 8859-2 byte per character."""
    return text.encode("iso8859-2")


def nonstandard_list(text):
    """Upper-case hex of every byte above 0x80 (0x80 itself does not count)."""
    return "".join("%02X" % byte for byte in page_bytes(text) if byte > 0x80)


def signed_bytes(text):
    """The text after its nonstandard characters are written into its first field."""
    data = page_bytes(text)
    at = data.find(FIELD)
    if at < 0:
        return data
    at += len(FIELD)
    return data[:at] + nonstandard_list(text).encode("ascii") + data[at:]


def _decode(text, what):
    try:
        return base64.b64decode(text, validate=True), None
    except (ValueError, TypeError) as error:
        return None, "%s is not Base64 (%s): %r" % (what, error, text)


class CardKeys:
    def __init__(self, certificate_der):
        self.certificate_der = certificate_der
        self.certificate = x509.load_der_x509_certificate(certificate_der)
        self.public_key = self.certificate.public_key()

    @classmethod
    def load(cls, export_dir, name="cert.der"):
        return cls((pathlib.Path(export_dir) / name).read_bytes())

    def certificate_base64(self):
        return base64.b64encode(self.certificate_der).decode("ascii")

    def locality(self):
        names = self.certificate.subject.get_attributes_for_oid(x509.NameOID.LOCALITY_NAME)
        return names[0].value if names else ""

    def _verify(self, signature, data, algorithm):
        try:
            self.public_key.verify(signature, data, padding.PKCS1v15(), algorithm)
            return None
        except InvalidSignature:
            return "the signature does not verify with the certificate's key"

    def check_envelope(self, text, page_text):
        """Problems with a text signature: envelope layout, digest, RSA-SHA1 signature."""
        if text is None or len(text) != ENVELOPE_TEXT_SIZE:
            return ["expected %d Base64 characters, got %r" % (ENVELOPE_TEXT_SIZE, text)]
        envelope, problem = _decode(text, "the envelope")
        if problem:
            return [problem]
        expected_digest = hashlib.sha1(signed_bytes(page_text)).digest()
        digest = envelope[len(ENVELOPE_HEAD):len(ENVELOPE_HEAD) + DIGEST_SIZE]
        middle = envelope[len(ENVELOPE_HEAD) + DIGEST_SIZE:-SIGNATURE_SIZE]
        problems = []
        if len(envelope) != ENVELOPE_SIZE or not envelope.startswith(ENVELOPE_HEAD) \
                or middle != SIGNATURE_HEAD:
            problems.append("envelope is not 30 81 99 04 14 <20> 04 81 80 <128>: " +
                            envelope.hex(" "))
        if digest != expected_digest:
            problems.append("digest %s, expected SHA-1 %s of %r" % (
                digest.hex(), expected_digest.hex(), signed_bytes(page_text)))
        problem = self._verify(envelope[-SIGNATURE_SIZE:], signed_bytes(page_text),
                               hashes.SHA1())
        return problems + ([problem + " as RSA-SHA1 of the signed text"] if problem else [])

    def check_hex_signature(self, text, page_text):
        """Problems with a token's text signature: upper-case hex of RSA-SHA1 of the text."""
        if not text or text != text.upper():
            return ["expected upper-case hexadecimal, got %r" % (text,)]
        try:
            signature = bytes.fromhex(text)
        except ValueError:
            return ["not hexadecimal: %r" % text]
        problem = self._verify(signature, signed_bytes(page_text), hashes.SHA1())
        return [problem + " as RSA-SHA1 of the signed text"] if problem else []

    def check_hash_signature(self, text, digest):
        """Problems with the Base64 raw signature of a given 20-byte SHA-1 digest."""
        signature, problem = _decode(text or "", "the signature")
        if problem:
            return [problem]
        if len(signature) != SIGNATURE_SIZE:
            return ["expected a %d-byte signature, got %d bytes" % (SIGNATURE_SIZE,
                                                                   len(signature))]
        problem = self._verify(signature, digest, Prehashed(hashes.SHA1()))
        return [problem + " over the given digest"] if problem else []


# Checks of one page result for a step table: each takes the card's keys and the value the page
# received (a string, or None for a void result) and returns what differed (empty when right).
def equals(expected):
    return lambda card, value: [] if value == expected else ["expected %r" % (expected,)]


VOID = equals(None)


def envelope_of(text):
    return lambda card, value: card.check_envelope(value, text)


def hex_signature_of(text):
    return lambda keys, value: keys.check_hex_signature(value, text)


def signature_of_digest(digest):
    return lambda card, value: card.check_hash_signature(value, digest)


def certificate(card, value):
    return [] if value == card.certificate_base64() else ["expected the card's cert.der"]


def locality(card, value):
    return [] if value == card.locality() else ["expected %r" % card.locality()]
