#!/usr/bin/python3
"""A chip card for tests: connects to pcscd's vpcd reader driver as its card.

It carries any of the three card applications the plug-in drives (x509v2, long_aid, csp)
with their own files, PIN formats and key references, a PIN with a retry counter, an RSA key
and an X.509 certificate. It answers exactly the command formats those applications define and
refuses anything else with the ISO 7816-4 status a real card would give, so a driver that sends
wrong bytes fails here too.

    /usr/bin/python3 tools/card_simulator/card_simulator.py --port 35963 --apps x509v2 \
        --pin 1234 --apdu-log /tmp/apdu.log --export /tmp/card

Usually started by tools/pcsc_env/pcsc_env.py, which also starts pcscd (see there).
--apdu-log receives every command APDU, upper-case hex with spaces, one per line, as received.
--power-log receives every power change the reader makes, one per line: OFF, ON or RESET and
the number of commands received before it (a driver that leaves the card powered shows no OFF
after its last command). Every power change forgets the verified PIN, as a real card does.
--export DIR writes cert.der, cert.pem and public_key.pem (verify signatures against these).
Faults: --apps none, --remove-after N (the socket closes when command N+1 arrives: the card is
pulled out mid-command), --mute-after N (commands after N are answered with one byte and no
status word: what a driver sees of a card that did not answer; an empty answer would hang vpcd
inside pcscd for good), --overlong N
(GET RESPONSE and READ BINARY answer N bytes more than asked), --status PREFIX=SW (a command
whose hex starts with PREFIX is answered with SW alone).
The process ends when pcscd closes the socket, on SIGTERM, or with --remove-after.
"""
import argparse
import dataclasses
import datetime
import pathlib
import signal
import socket
import struct
import sys
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

HERE = pathlib.Path(__file__).resolve().parent
DEFAULT_KEY = HERE / "fixtures" / "test_card_key.pem"

# ISO 7816-4 status words the card gives.
SW_OK = 0x9000
SW_EOF_BEFORE_LE = 0x6282
SW_WRONG_LENGTH = 0x6700
SW_SECURITY_NOT_SATISFIED = 0x6982
SW_PIN_BLOCKED = 0x6983
SW_CONDITIONS_NOT_SATISFIED = 0x6985
SW_WRONG_DATA = 0x6A80
SW_NOT_FOUND = 0x6A82
SW_WRONG_P1P2 = 0x6A86
SW_REFERENCE_NOT_FOUND = 0x6A88
SW_WRONG_OFFSET = 0x6B00
SW_INS_NOT_SUPPORTED = 0x6D00
SW_CLA_NOT_SUPPORTED = 0x6E00

# vpcd control messages (one byte).
POWER_OFF, POWER_ON, RESET, SEND_ATR = 0x00, 0x01, 0x02, 0x04
POWER_EVENTS = {POWER_OFF: "OFF", POWER_ON: "ON", RESET: "RESET"}

# Historical bytes "RZ20"/"RZ21"; T=1 is announced in TD1 and needs the check byte.
ATRS = {"t0": bytes.fromhex("3B04525A3230"), "t1": bytes.fromhex("3B8401525A3231") + b"\x8E"}

# A length-0 answer leaves vpcd waiting inside pcscd for ever; one byte reaches the driver as an
# answer without status word, like a card that said nothing.
MUTE_ANSWER = b"\x00"

# DER of DigestInfo for SHA-1 up to the digest itself (PKCS #1 v2.2, 9.2 note 1).
SHA1_DIGEST_INFO = bytes.fromhex("3021300906052B0E03021A05000414")


@dataclasses.dataclass(frozen=True)
class Profile:
    """How one card application lays out its files and takes its PIN and key."""
    aid: bytes
    dfs: tuple            # directories below the application root, as FID paths
    cert_path: tuple      # FID path of the certificate file
    pin_dfs: tuple        # directories in which the PIN reference is visible
    verify_p2: int
    change_p2: int
    pin_format: str       # "ascii" (text padded with FF) or "block" (packed digits)
    pin_field: int        # bytes of one PIN field in VERIFY
    key_df: tuple         # directory that must be current for MSE SET
    mse_data: bytes
    fcp_layout: str


PROFILES = {
    "x509v2": Profile(
        aid=bytes.fromhex("A000000077") + b"X509#V2.0",
        dfs=((), (0x5015,)), cert_path=(0x5015, 0x3400), pin_dfs=((), (0x5015,)),
        verify_p2=0x80, change_p2=0x80, pin_format="ascii", pin_field=15,
        key_df=(0x5015,), mse_data=bytes.fromhex("80011181023200"),
        fcp_layout="iso"),
    "long_aid": Profile(
        aid=bytes.fromhex("A0000000770103030000 00F1 00000002"),
        dfs=((), (0x5011,), (0x5011, 0x9001), (0x5011, 0x9002)),
        cert_path=(0x5011, 0x9001, 0x2000),
        pin_dfs=((0x5011,), (0x5011, 0x9001), (0x5011, 0x9002)),
        verify_p2=0x81, change_p2=0x01, pin_format="ascii", pin_field=64,
        key_df=(0x5011, 0x9002), mse_data=bytes.fromhex("80011181023000"),
        fcp_layout="iso"),
    "csp": Profile(
        aid=bytes.fromhex("A000000063") + b"CSP",
        dfs=((),), cert_path=(0x6301,), pin_dfs=((),),
        verify_p2=0x80, change_p2=0x80, pin_format="block", pin_field=8,
        key_df=(), mse_data=bytes.fromhex("83026201800101"),
        fcp_layout="csp"),
}

# pin_block control nibbles: VERIFY, and old/new PIN in CHANGE REFERENCE DATA.
BLOCK_VERIFY, BLOCK_OLD, BLOCK_NEW = 2, 0, 1
PIN_BLOCK_DIGITS = 14


def ascii_pin_field(pin, size):
    return pin[:size] + b"\xFF" * (size - len(pin[:size]))


def pin_block(control, pin):
    digits = bytearray()
    for ch in pin:
        if not 0x30 <= ch <= 0x39:
            break
        digits.append(ch - 0x30)
    count = len(digits)
    digits = digits[:PIN_BLOCK_DIGITS]
    packed = bytearray(b"\xFF" * 7)
    for i in range(0, len(digits), 2):
        low = digits[i + 1] if i + 1 < len(digits) else 0
        packed[i // 2] = digits[i] << 4 | low
    return bytes([control << 4 | (count & 0x0F)]) + bytes(packed)


def pin_from_block(block):
    count = min(block[0] & 0x0F, PIN_BLOCK_DIGITS)
    nibbles = [n for b in block[1:] for n in (b >> 4, b & 0x0F)]
    return bytes(0x30 + n for n in nibbles[:count])


def pin_field(profile, pin, control):
    if profile.pin_format == "block":
        return pin_block(control, pin)
    return ascii_pin_field(pin, profile.pin_field)


def pin_from_field(profile, field):
    if profile.pin_format == "block":
        return pin_from_block(field)
    return field.rstrip(b"\xFF")


def fcp(profile, fid, size):
    """File control parameters as the application returns them on SELECT with P2 = 00."""
    s = struct.pack(">H", size)
    f = struct.pack(">H", fid)
    if profile.fcp_layout == "csp":  # the size sits at bytes 12-13
        body = b"\x83\x02" + f + b"\x82\x02\x01\x21" + b"\x80\x02" + s + b"\x8A\x01\x05"
    else:  # the size sits at bytes 4-5
        body = b"\x80\x02" + s + b"\x82\x01\x01" + b"\x83\x02" + f + b"\x8A\x01\x05"
    return b"\x62" + bytes([len(body)]) + body


def rsa_sign_pkcs1(key, data):
    """RSA PKCS #1 v1.5 (block type 1) over data; a 20-byte input is taken as a SHA-1 digest."""
    if len(data) == 20:
        data = SHA1_DIGEST_INFO + data
    k = (key.key_size + 7) // 8
    if len(data) > k - 11:
        return None
    block = int.from_bytes(b"\x00\x01" + b"\xFF" * (k - 3 - len(data)) + b"\x00" + data, "big")
    # The library signs only with a DigestInfo of its own choice, so the raw RSA step is done
    # here, with the CRT as a card does it.
    numbers = key.private_numbers()
    m1 = pow(block, numbers.dmp1, numbers.p)
    m2 = pow(block, numbers.dmq1, numbers.q)
    h = numbers.iqmp * (m1 - m2) % numbers.p
    return (m2 + h * numbers.q).to_bytes(k, "big")


# ---------------------------------------------------------------------------------- certificate

def parse_name(text):
    """"C=SK,L=Bratislava,L:utf8=Trnava,CN=Test" -> x509.Name; ":utf8"/":printable" force a type."""
    oids = {"C": NameOID.COUNTRY_NAME, "ST": NameOID.STATE_OR_PROVINCE_NAME,
            "L": NameOID.LOCALITY_NAME, "O": NameOID.ORGANIZATION_NAME,
            "OU": NameOID.ORGANIZATIONAL_UNIT_NAME, "CN": NameOID.COMMON_NAME,
            "SN": NameOID.SERIAL_NUMBER}
    types = {"utf8": _ASN1Type.UTF8String, "printable": _ASN1Type.PrintableString}
    attributes = []
    for part in filter(None, text.split(",")):
        key, value = part.split("=", 1)
        key, _, kind = key.strip().partition(":")
        oid = oids[key.upper()]
        # A locality is a PrintableString unless asked otherwise: the driver looks for that tag.
        kind = kind or ("printable" if oid == NameOID.LOCALITY_NAME else "")
        if kind:
            attributes.append(x509.NameAttribute(oid, value, types[kind]))
        else:
            attributes.append(x509.NameAttribute(oid, value))
    return x509.Name(attributes)


def build_certificate(key, subject, issuer, filler=""):
    # The filler goes into the subject only, so that each character adds one byte.
    subject_name = parse_name(subject + ("," + "OU=" + filler if filler else ""))
    builder = (x509.CertificateBuilder()
               .subject_name(subject_name)
               .issuer_name(parse_name(issuer or subject))
               .public_key(key.public_key())
               .serial_number(0x5A2001)
               .not_valid_before(datetime.datetime(2024, 1, 1))
               .not_valid_after(datetime.datetime(2044, 1, 1)))
    # PKCS #1 v1.5 signatures are deterministic: the same key gives the same certificate.
    return builder.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)


def build_certificate_of_size(key, subject, issuer, size):
    """Pads the subject with an OU of filler text until the DER is exactly size bytes."""
    der = build_certificate(key, subject, issuer)
    first = max(1, size - len(der) - 24)
    for length in range(first, first + 32):
        der = build_certificate(key, subject, issuer, "x" * length)
        if len(der) == size:
            return der
    raise SystemExit(f"card_simulator: no certificate of exactly {size} bytes can be made")


def load_key(args):
    if args.key_bits != 1024 and args.key == DEFAULT_KEY:
        return rsa.generate_private_key(public_exponent=65537, key_size=args.key_bits)
    return serialization.load_pem_private_key(pathlib.Path(args.key).read_bytes(), None)


def load_certificate(args, key):
    if args.cert:
        raw = pathlib.Path(args.cert).read_bytes()
        if raw.lstrip().startswith(b"-----"):
            return x509.load_pem_x509_certificate(raw).public_bytes(serialization.Encoding.DER)
        return raw
    if args.cert_size:
        return build_certificate_of_size(key, args.subject, args.issuer, args.cert_size)
    return build_certificate(key, args.subject, args.issuer)


def export(directory, key, cert_der):
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "cert.der").write_bytes(cert_der)
    try:
        pem = x509.load_der_x509_certificate(cert_der).public_bytes(serialization.Encoding.PEM)
        (directory / "cert.pem").write_bytes(pem)
    except ValueError:  # a deliberately broken certificate file has no PEM form
        pass
    (directory / "public_key.pem").write_bytes(key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))


# ----------------------------------------------------------------------------------------- card

@dataclasses.dataclass
class Pin:
    value: bytes
    max_retries: int
    retries: int

    def check(self, candidate):
        """Status of presenting candidate: 9000, 63Cx with the tries left, or 6983 once blocked."""
        if self.retries == 0:
            return SW_PIN_BLOCKED
        if candidate != self.value:
            self.retries -= 1
            return 0x63C0 | self.retries
        self.retries = self.max_retries
        return SW_OK


@dataclasses.dataclass
class Apdu:
    cla: int
    ins: int
    p1: int
    p2: int
    data: bytes
    le: int  # None when the command states no Le

    @staticmethod
    def parse(raw):
        """ISO 7816-4 short APDU cases 1-4; None when the length bytes do not add up."""
        header = raw[:4]
        if len(raw) == 4:
            return Apdu(*header, b"", None)
        if len(raw) == 5:
            return Apdu(*header, b"", raw[4] or 256)
        lc = raw[4]
        if lc and len(raw) == 5 + lc:
            return Apdu(*header, raw[5:], None)
        if lc and len(raw) == 6 + lc:
            return Apdu(*header, raw[5:-1], raw[-1] or 256)
        return None


class Card:
    """Application state; answers one command APDU at a time with data + SW1 SW2."""

    def __init__(self, apps, pin, retries, key, cert_der, overlong=0, status_overrides=()):
        self.profiles = {name: PROFILES[name] for name in apps}
        self.pins = {name: Pin(pin, retries, retries) for name in apps}
        self.key = key
        self.cert_der = cert_der
        self.overlong = overlong
        self.status_overrides = status_overrides
        self.handlers = {0xA4: self.select, 0x20: self.verify, 0x24: self.change_reference_data,
                         0x22: self.manage_security_environment, 0x2A: self.perform_signature,
                         0xC0: self.get_response, 0xB0: self.read_binary}
        self.power_cycle()

    def power_cycle(self):
        """What a reset clears: the selection, a verified PIN, the security environment."""
        self.app = None
        self.df = ()
        self.ef = None
        self.verified = False
        self.environment_set = False
        self.pending = b""

    def process(self, raw):
        hexed = raw.hex().upper()
        for prefix, sw in self.status_overrides:
            if hexed.startswith(prefix):
                return struct.pack(">H", sw)
        apdu = Apdu.parse(raw)
        pending, self.pending = self.pending, b""
        if apdu is None or len(raw) < 4:
            return struct.pack(">H", SW_WRONG_LENGTH)
        if apdu.cla != 0x00:
            return struct.pack(">H", SW_CLA_NOT_SUPPORTED)
        handler = self.handlers.get(apdu.ins)
        if handler is None:
            return struct.pack(">H", SW_INS_NOT_SUPPORTED)
        if apdu.ins == 0xC0:
            data, sw = handler(apdu, pending)
        else:
            data, sw = handler(apdu)
        return data + struct.pack(">H", sw)

    def announce(self, data):
        """Data is returned through GET RESPONSE: ISO 7816-4 61xx, xx = 00 for 256 or more."""
        self.pending = data
        return b"", 0x6100 | (len(data) & 0xFF if len(data) < 256 else 0)

    @property
    def profile(self):
        return self.profiles[self.app]

    # SELECT -----------------------------------------------------------------------------------
    def select(self, apdu):
        if apdu.p1 == 0x04:
            return self.select_application(apdu)
        if self.app is None:
            return b"", SW_CONDITIONS_NOT_SATISFIED
        if len(apdu.data) % 2 or not apdu.data:
            return b"", SW_WRONG_LENGTH
        fids = tuple(struct.unpack(f">{len(apdu.data) // 2}H", apdu.data))
        targets = {0x01: self.df + fids, 0x02: self.df + fids, 0x08: fids}
        if apdu.p1 not in targets or apdu.p2 not in (0x00, 0x0C):
            return b"", SW_WRONG_P1P2
        path = targets[apdu.p1]
        if apdu.p1 == 0x02:
            if path != self.profile.cert_path:
                return b"", SW_NOT_FOUND
            self.ef = path
            if apdu.p2 == 0x0C:
                return b"", SW_OK
            return self.announce(fcp(self.profile, path[-1], len(self.cert_der)))
        if path not in self.profile.dfs:
            return b"", SW_NOT_FOUND
        self.df, self.ef = path, None
        self.environment_set = False
        return b"", SW_OK

    def select_application(self, apdu):
        for name, profile in self.profiles.items():
            if apdu.data == profile.aid:
                self.power_cycle()
                self.app = name
                return b"", SW_OK
        return b"", SW_NOT_FOUND

    # PIN --------------------------------------------------------------------------------------
    def pin_refusal(self, apdu, p2, controls):
        """Status refusing a PIN command before any PIN is compared (no try is used), or None."""
        if self.app is None:
            return SW_CONDITIONS_NOT_SATISFIED
        if apdu.p1 != 0x00:
            return SW_WRONG_P1P2
        if apdu.p2 != p2 or self.df not in self.profile.pin_dfs:
            return SW_REFERENCE_NOT_FOUND
        if len(apdu.data) != self.profile.pin_field * len(controls):
            return SW_WRONG_LENGTH
        if not all(map(self.control_nibble_ok, self.pin_fields(apdu), controls)):
            return SW_WRONG_DATA
        return None

    def pin_fields(self, apdu):
        size = self.profile.pin_field
        return [apdu.data[i:i + size] for i in range(0, len(apdu.data), size)]

    def control_nibble_ok(self, field, control):
        return self.profile.pin_format != "block" or field[0] >> 4 == control

    def present(self, field, control):
        """The card holds the PIN encoded and compares whole fields, padding included."""
        pin = self.pins[self.app]
        expected = pin_field(self.profile, pin.value, control)
        return pin.check(pin.value if field == expected else None)

    def verify(self, apdu):
        refusal = self.pin_refusal(apdu, self.profile.verify_p2 if self.app else None,
                                   [BLOCK_VERIFY])
        if refusal:
            return b"", refusal
        sw = self.present(apdu.data, BLOCK_VERIFY)
        self.verified = sw == SW_OK
        return b"", sw

    def change_reference_data(self, apdu):
        refusal = self.pin_refusal(apdu, self.profile.change_p2 if self.app else None,
                                   [BLOCK_OLD, BLOCK_NEW])
        if refusal:
            return b"", refusal
        old, new = self.pin_fields(apdu)
        sw = self.present(old, BLOCK_OLD)
        if sw == SW_OK:
            self.pins[self.app].value = pin_from_field(self.profile, new)
        return b"", sw

    # Signing ----------------------------------------------------------------------------------
    def manage_security_environment(self, apdu):
        if self.app is None:
            return b"", SW_CONDITIONS_NOT_SATISFIED
        if (apdu.p1, apdu.p2) != (0x41, 0xB6):
            return b"", SW_WRONG_P1P2
        if apdu.data != self.profile.mse_data:
            return b"", SW_WRONG_DATA
        if self.df != self.profile.key_df:
            return b"", SW_REFERENCE_NOT_FOUND
        self.environment_set = True
        return b"", SW_OK

    def perform_signature(self, apdu):
        if (apdu.p1, apdu.p2) != (0x9E, 0x9A):
            return b"", SW_WRONG_P1P2
        if not self.verified:
            return b"", SW_SECURITY_NOT_SATISFIED
        if not self.environment_set:
            return b"", SW_CONDITIONS_NOT_SATISFIED
        signature = rsa_sign_pkcs1(self.key, apdu.data)
        if signature is None:
            return b"", SW_WRONG_LENGTH
        return self.announce(signature)

    # Answers ----------------------------------------------------------------------------------
    def get_response(self, apdu, pending):
        if (apdu.p1, apdu.p2) != (0, 0):
            return b"", SW_WRONG_P1P2
        if not pending:
            return b"", SW_CONDITIONS_NOT_SATISFIED
        wanted = apdu.le or 256
        if wanted > len(pending):
            return b"", 0x6C00 | len(pending)  # ISO 7816-4: wrong Le, xx = the right one
        data, rest = pending[:wanted], pending[wanted:]
        if rest:
            self.pending = rest
            return data + self.padding(), 0x6100 | (len(rest) & 0xFF if len(rest) < 256 else 0)
        return data + self.padding(), SW_OK

    def read_binary(self, apdu):
        if self.ef is None:
            return b"", SW_CONDITIONS_NOT_SATISFIED
        if apdu.p1 & 0x80:
            return b"", SW_WRONG_P1P2  # short EF identifier: not used by these applications
        offset = apdu.p1 << 8 | apdu.p2
        if offset >= len(self.cert_der):
            return b"", SW_WRONG_OFFSET
        wanted = apdu.le or 256
        data = self.cert_der[offset:offset + wanted]
        return data + self.padding(), SW_OK if len(data) == wanted else SW_EOF_BEFORE_LE

    def padding(self):
        return b"\xEE" * self.overlong



# ----------------------------------------------------------------------------------- vpcd link

class VpcdLink:
    """The card side of vpcd: every message is a 2-byte big-endian length and its payload."""

    def __init__(self, host, port, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection((host, port))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise SystemExit(f"card_simulator: no vpcd reader listens on {host}:{port}")
                time.sleep(0.05)
        # Without these every APDU waits ~40 ms for a delayed acknowledgement.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.quick_ack()

    def quick_ack(self):
        # Linux leaves quick-ack mode by itself, so it is set again after every read: vpcd
        # writes length and payload separately, and its second write waits for our ACK.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)

    def receive_exactly(self, size):
        buffer = b""
        while len(buffer) < size:
            chunk = self.sock.recv(size - len(buffer))
            if not chunk:
                return None
            self.quick_ack()
            buffer += chunk
        return buffer

    def receive(self):
        header = self.receive_exactly(2)
        if header is None:
            return None
        size = struct.unpack(">H", header)[0]
        return self.receive_exactly(size) if size else b""

    def send(self, payload):
        self.sock.sendall(struct.pack(">H", len(payload)) + payload)

    def close(self):
        self.sock.close()


class Session:
    """Runs the card on one vpcd link, with the APDU log and the faults asked for."""

    def __init__(self, card, link, atr, log_path, remove_after, mute_after, verbose,
                 power_log_path=None):
        self.card = card
        self.link = link
        self.atr = atr
        self.log = open(log_path, "w", buffering=1) if log_path else None
        self.power_log = open(power_log_path, "w", buffering=1) if power_log_path else None
        self.remove_after = remove_after
        self.mute_after = mute_after
        self.verbose = verbose
        self.commands = 0

    def run(self):
        while True:
            payload = self.link.receive()
            if payload is None:
                return
            if len(payload) == 1:
                self.control(payload[0])
            elif not self.command(payload):
                return

    def control(self, code):
        if code == SEND_ATR:
            self.link.send(self.atr)
        elif code in POWER_EVENTS:
            self.card.power_cycle()
            if self.power_log:
                self.power_log.write(f"{POWER_EVENTS[code]} {self.commands}\n")

    def command(self, apdu):
        """Answers one APDU; False when the card leaves the reader instead."""
        if self.log:
            self.log.write(" ".join(f"{b:02X}" for b in apdu) + "\n")
        self.commands += 1
        if self.remove_after is not None and self.commands > self.remove_after:
            self.trace(apdu, None)
            return False
        if self.mute_after is not None and self.commands > self.mute_after:
            answer = MUTE_ANSWER
        else:
            answer = self.card.process(apdu)
        self.trace(apdu, answer)
        self.link.send(answer)
        return True

    def trace(self, apdu, answer):
        if self.verbose:
            shown = "(removed)" if answer is None else answer.hex().upper() or "(no answer)"
            print(f"> {apdu.hex().upper()}\n< {shown}", file=sys.stderr, flush=True)


def status_override(text):
    prefix, _, sw = text.partition("=")
    return prefix.replace(" ", "").upper(), int(sw, 16)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Chip card for tests on pcscd's vpcd reader.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True, help="vpcd port of the reader")
    parser.add_argument("--apps", default="x509v2",
                        help="comma-separated: x509v2, long_aid, csp, or none")
    parser.add_argument("--pin", default="1234")
    parser.add_argument("--retries", type=int, default=3)
    parser.add_argument("--protocol", choices=sorted(ATRS), default="t1")
    parser.add_argument("--key", default=DEFAULT_KEY, help="RSA private key, PEM")
    parser.add_argument("--key-bits", type=int, default=1024,
                        help="other than 1024: a fresh key of this size instead of the fixture")
    parser.add_argument("--cert", help="certificate file content to carry (DER or PEM)")
    parser.add_argument("--subject", default="C=SK,L=Bratislava,O=Test Bank,CN=Test Card Holder",
                        help="subject of the certificate built at start; "
                        "KEY:utf8=... forces a string type")
    parser.add_argument("--issuer", default="", help="issuer name; default: the subject")
    parser.add_argument("--cert-size", type=int, help="pad the built certificate to this size")
    parser.add_argument("--apdu-log", help="file receiving every command APDU")
    parser.add_argument("--power-log", help="file receiving every power change (OFF/ON/RESET)")
    parser.add_argument("--export", help="directory for cert.der, cert.pem, public_key.pem")
    parser.add_argument("--remove-after", type=int, help="leave the reader at command N+1")
    parser.add_argument("--mute-after", type=int,
                        help="after command N, answers carry no status word")
    parser.add_argument("--overlong", type=int, default=0,
                        help="extra bytes in GET RESPONSE / READ BINARY answers")
    parser.add_argument("--status", action="append", default=[], type=status_override,
                        metavar="HEXPREFIX=SW", help="answer commands starting with HEXPREFIX "
                        "with status SW only (repeatable)")
    parser.add_argument("--connect-timeout", type=float, default=10.0)
    parser.add_argument("-v", "--verbose", action="store_true", help="trace APDUs on stderr")
    args = parser.parse_args(argv)
    args.apps = [] if args.apps == "none" else args.apps.split(",")
    unknown = [a for a in args.apps if a not in PROFILES]
    if unknown:
        parser.error(f"unknown application {unknown[0]}; known: {', '.join(PROFILES)}, none")
    return args


def main(argv=None):
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    key = load_key(args)
    cert_der = load_certificate(args, key)
    if args.export:
        export(args.export, key, cert_der)
    card = Card(args.apps, args.pin.encode("latin-1"), args.retries, key, cert_der,
                args.overlong, args.status)
    link = VpcdLink(args.host, args.port, args.connect_timeout)
    session = Session(card, link, ATRS[args.protocol], args.apdu_log, args.remove_after,
                      args.mute_after, args.verbose, args.power_log)
    try:
        session.run()
    finally:
        link.close()


if __name__ == "__main__":
    main()
