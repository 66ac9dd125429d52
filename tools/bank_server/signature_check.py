"""What a bank checks in the signatures the plug-in hands to its page, done independently of
the plug-in with OpenSSL (python3-cryptography): the card's 208-character envelope of a text
signature, the token's hexadecimal text signature, a raw signature of given bytes, the
certificate. Used by the demo bank's server and by the browser tests.

    card = DeviceKeys.load(export_dir)    # cert.der written by the card simulator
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
ENVELOPE_SIGNATURE_SIZE = 128
ENVELOPE_SIZE = len(ENVELOPE_HEAD) + DIGEST_SIZE + len(SIGNATURE_HEAD) + ENVELOPE_SIGNATURE_SIZE
ENVELOPE_TEXT_SIZE = 208
NOT_VERIFIED = "the signature does not verify with the certificate's key"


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


def decode_base64(text, what):
    """(bytes, None), or (None, why not)."""
    try:
        return base64.b64decode(text, validate=True), None
    except (ValueError, TypeError) as error:
        return None, "%s is not Base64 (%s): %r" % (what, error, text)


class DeviceKeys:
    """A device's certificate and what its public key verifies."""

    def __init__(self, certificate_der):
        self.certificate_der = certificate_der
        self.certificate = x509.load_der_x509_certificate(certificate_der)
        self.public_key = self.certificate.public_key()
        self.signature_size = self.public_key.key_size // 8

    @classmethod
    def load(cls, export_dir, name="cert.der"):
        return cls((pathlib.Path(export_dir) / name).read_bytes())

    def certificate_base64(self):
        return base64.b64encode(self.certificate_der).decode("ascii")

    def subject(self):
        return self.certificate.subject.rfc4514_string()

    def locality(self):
        names = self.certificate.subject.get_attributes_for_oid(x509.NameOID.LOCALITY_NAME)
        return names[0].value if names else ""

    def _verify(self, signature, data, algorithm):
        try:
            self.public_key.verify(signature, data, padding.PKCS1v15(), algorithm)
            return None
        except InvalidSignature:
            return NOT_VERIFIED

    def _verify_plain(self, signature, data):
        """PKCS#1 v1.5 padding around the bytes themselves, without a DigestInfo."""
        try:
            covered = self.public_key.recover_data_from_signature(signature, padding.PKCS1v15(),
                                                                  None)
        except InvalidSignature:
            return NOT_VERIFIED
        return None if covered == data else "the signature covers %s, not %s" % (covered.hex(),
                                                                                data.hex())

    def _signature_from_base64(self, text):
        signature, problem = decode_base64(text or "", "the signature")
        if problem is None and len(signature) != self.signature_size:
            problem = "expected a %d-byte signature, got %d bytes" % (self.signature_size,
                                                                     len(signature))
        return signature, problem

    def check_envelope(self, text, page_text):
        """Problems with a text signature: envelope layout, digest, RSA-SHA1 signature."""
        if text is None or len(text) != ENVELOPE_TEXT_SIZE:
            return ["expected %d Base64 characters, got %r" % (ENVELOPE_TEXT_SIZE, text)]
        envelope, problem = decode_base64(text, "the envelope")
        if problem:
            return [problem]
        expected_digest = hashlib.sha1(signed_bytes(page_text)).digest()
        digest = envelope[len(ENVELOPE_HEAD):len(ENVELOPE_HEAD) + DIGEST_SIZE]
        middle = envelope[len(ENVELOPE_HEAD) + DIGEST_SIZE:-ENVELOPE_SIGNATURE_SIZE]
        problems = []
        if len(envelope) != ENVELOPE_SIZE or not envelope.startswith(ENVELOPE_HEAD) \
                or middle != SIGNATURE_HEAD:
            problems.append("envelope is not 30 81 99 04 14 <20> 04 81 80 <128>: " +
                            envelope.hex(" "))
        if digest != expected_digest:
            problems.append("digest %s, expected SHA-1 %s of %r" % (
                digest.hex(), expected_digest.hex(), signed_bytes(page_text)))
        problem = self._verify(envelope[-ENVELOPE_SIGNATURE_SIZE:], signed_bytes(page_text),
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
        """Problems with the Base64 signature of a given 20-byte SHA-1 digest (DigestInfo)."""
        signature, problem = self._signature_from_base64(text)
        if problem is None:
            problem = self._verify(signature, digest, Prehashed(hashes.SHA1()))
        return [problem + " over the given digest"] if problem else []

    def check_plain_signature(self, text, data):
        """Problems with the Base64 signature of the given bytes padded as they are."""
        signature, problem = self._signature_from_base64(text)
        if problem is None:
            problem = self._verify_plain(signature, data)
        return [problem + " over the given bytes"] if problem else []
