#!/usr/bin/python3
"""The simulated card through real pcscd: the three applications' exact commands and answers.

The command bytes are written out as the card applications define them, independently of the
simulator's own tables, so a simulator that drifted from them fails here.
"""
import hashlib
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from pcsc_client import CardSession, hex_bytes, pcsc_env
from smartcard import scard

ENV = None


def setUpModule():
    global ENV
    ENV = pcsc_env.PcscEnvironment().__enter__()


def tearDownModule():
    ENV.stop()


def ascii_pin(pin, size):
    return pin.encode().hex() + "FF" * (size - len(pin))


# Per application: SELECT, how the PIN is presented and changed (for PIN 1234 -> 98765), what
# precedes MSE SET, the certificate file selection and where its FCP holds the file size.
APPLICATIONS = {
    "x509v2": dict(
        select="00 A4 04 0C 0E A0 00 00 00 77 58 35 30 39 23 56 32 2E 30",
        key_df=["00 A4 01 0C 02 50 15"],
        login=["VERIFY", "00 A4 01 0C 02 50 15"],
        verify_right="00 20 00 80 0F" + ascii_pin("1234", 15),
        verify_wrong="00 20 00 80 0F" + ascii_pin("1111", 15),
        verify_new="00 20 00 80 0F" + ascii_pin("98765", 15),
        change="00 24 00 80 1E" + ascii_pin("1234", 15) + ascii_pin("98765", 15),
        change_wrong="00 24 00 80 1E" + ascii_pin("1111", 15) + ascii_pin("98765", 15),
        signing_env=["00 22 41 B6 07 80 01 11 81 02 32 00"],
        cert_select=["00 A4 02 00 02 34 00"],
        size_offset=4),
    "long_aid": dict(
        select="00 A4 04 0C 10 A0 00 00 00 77 01 03 03 00 00 00 F1 00 00 00 02",
        key_df=["00 A4 08 0C 02 50 11"],
        login=["00 A4 08 0C 02 50 11", "VERIFY"],
        verify_right="00 20 00 81 40" + ascii_pin("1234", 64),
        verify_wrong="00 20 00 81 40" + ascii_pin("1111", 64),
        verify_new="00 20 00 81 40" + ascii_pin("98765", 64),
        change="00 24 00 01 80" + ascii_pin("1234", 64) + ascii_pin("98765", 64),
        change_wrong="00 24 00 01 80" + ascii_pin("1111", 64) + ascii_pin("98765", 64),
        signing_env=["00 A4 01 0C 02 90 02", "00 22 41 B6 07 80 01 11 81 02 30 00"],
        cert_select=["00 A4 01 0C 02 90 01", "00 A4 02 00 02 20 00"],
        size_offset=4),
    "csp": dict(
        select="00 A4 04 0C 08 A0 00 00 00 63 43 53 50",
        key_df=[],
        login=["VERIFY"],
        verify_right="00 20 00 80 08 24 12 34 FF FF FF FF FF",
        verify_wrong="00 20 00 80 08 24 11 11 FF FF FF FF FF",
        verify_new="00 20 00 80 08 25 98 76 50 FF FF FF FF",
        change="00 24 00 80 10 04 12 34 FF FF FF FF FF 15 98 76 50 FF FF FF FF",
        change_wrong="00 24 00 80 10 04 11 11 FF FF FF FF FF 15 98 76 50 FF FF FF FF",
        signing_env=["00 22 41 B6 07 83 02 62 01 80 01 01"],
        cert_select=["00 A4 02 00 02 63 01"],
        size_offset=12),
}

SW_OK = 0x9000


def normalized(command):
    return " ".join(f"{b:02X}" for b in hex_bytes(command))


class CardTest(unittest.TestCase):
    """Each test inserts the card it needs in reader 0 and talks to it through pcscd."""

    def insert(self, *options):
        self.card = ENV.insert_card(0, *options)
        self.session = CardSession(ENV.reader_name(0))
        self.addCleanup(self.session.close)
        self.sent = []

    def send(self, command, expected_sw=SW_OK):
        self.sent.append(normalized(command))
        data, sw = self.session.send(command)
        self.assertEqual(sw, expected_sw, f"{command}: SW {sw:04X}, expected {expected_sw:04X}")
        return data

    def fetch(self, command, expected_length):
        """A command whose data comes back as 61xx and GET RESPONSE."""
        self.send(command, 0x6100 | (expected_length & 0xFF))
        data = self.send(f"00 C0 00 00 {expected_length & 0xFF:02X}")
        self.assertEqual(len(data), expected_length)
        return data

    def fetch_announced(self, command):
        """A command answered with 61xx of any length, fetched as the driver does."""
        self.sent.append(normalized(command))
        data, sw = self.session.send(command)
        self.assertEqual(sw >> 8, 0x61, f"{command}: SW {sw:04X}, expected 61xx")
        return self.send(f"00 C0 00 00 {sw & 0xFF:02X}")

    def login(self, app):
        self.send(APPLICATIONS[app]["select"])
        for step in APPLICATIONS[app]["login"]:
            self.send(APPLICATIONS[app]["verify_right"] if step == "VERIFY" else step)

    def public_key(self):
        return serialization.load_pem_public_key(
            (self.card.export_dir / "public_key.pem").read_bytes())


class SigningTest(CardTest):
    def test_each_application_signs_a_digest_that_verifies_as_rsa_sha1(self):
        text = b"Payment 100.00 EUR to SK31 1200 0000 1987 4263 7541"
        digest = hashlib.sha1(text).hexdigest()
        for app in APPLICATIONS:
            with self.subTest(app=app):
                self.insert("--apps", app)
                self.login(app)
                for command in APPLICATIONS[app]["signing_env"]:
                    self.send(command)
                signature = self.fetch("00 2A 9E 9A 14" + digest, 128)
                self.public_key().verify(signature, text, padding.PKCS1v15(), hashes.SHA1())
                self.assertEqual(self.card.apdu_log(), self.sent)

    def test_other_inputs_get_plain_pkcs1_padding(self):
        self.insert("--apps", "x509v2")
        self.login("x509v2")
        self.send(APPLICATIONS["x509v2"]["signing_env"][0])
        # A whole DigestInfo is signed as it is: the result is again an RSA-SHA1 signature.
        text = b"login challenge 4711"
        digest_info = "3021300906052B0E03021A05000414" + hashlib.sha1(text).hexdigest()
        signature = self.fetch("00 2A 9E 9A 23" + digest_info, 128)
        self.public_key().verify(signature, text, padding.PKCS1v15(), hashes.SHA1())
        # Any other length: block type 1 padding around the bytes themselves.
        signature = self.fetch("00 2A 9E 9A 03 AB CD EF", 128)
        numbers = self.public_key().public_numbers()
        block = pow(int.from_bytes(signature, "big"), numbers.e, numbers.n).to_bytes(128, "big")
        self.assertEqual(block, b"\x00\x01" + b"\xFF" * 122 + b"\x00\xAB\xCD\xEF")
        self.send("00 2A 9E 9A 76" + "00" * 118, 0x6700)  # more than 117 bytes do not fit

    def test_signature_needs_pin_and_environment_in_the_key_directory(self):
        self.insert("--apps", "x509v2")
        self.send(APPLICATIONS["x509v2"]["select"])
        self.send("00 22 41 B6 07 80 01 11 81 02 32 00", 0x6A88)  # not in DF 5015 yet
        self.send("00 A4 01 0C 02 50 15")
        self.send("00 22 41 B6 07 80 01 11 81 02 30 00", 0x6A80)  # the other application's key
        self.send("00 2A 9E 9A 14" + "00" * 20, 0x6982)  # no PIN yet
        self.send(APPLICATIONS["x509v2"]["verify_right"])
        self.send("00 2A 9E 9A 14" + "00" * 20, 0x6985)  # no security environment yet
        self.send("00 22 41 B6 07 80 01 11 81 02 32 00")
        self.fetch("00 2A 9E 9A 14" + "00" * 20, 128)

    def test_a_2048_bit_key_announces_256_bytes_with_6100(self):
        self.insert("--apps", "csp", "--key-bits", "2048")
        self.login("csp")
        self.send(APPLICATIONS["csp"]["signing_env"][0])
        self.send("00 2A 9E 9A 14" + "00" * 20, 0x6100)
        self.assertEqual(len(self.send("00 C0 00 00 00")), 256)


class CertificateFileTest(CardTest):
    def test_certificate_file_is_read_in_three_commands_with_its_size_in_the_fcp(self):
        for app in APPLICATIONS:
            with self.subTest(app=app):
                self.insert("--apps", app, "--cert-size", "700")
                for command in [APPLICATIONS[app]["select"]] + APPLICATIONS[app]["key_df"]:
                    self.send(command)
                *before, select_file = APPLICATIONS[app]["cert_select"]
                for command in before:
                    self.send(command)
                fcp = self.fetch_announced(select_file)
                self.assertEqual(fcp[0], 0x62, fcp.hex())
                offset = APPLICATIONS[app]["size_offset"]
                self.assertEqual(fcp[offset:offset + 2], b"\x02\xBC", fcp.hex())
                content = b"".join(self.send(c) for c in
                                   ("00 B0 00 00 FF", "00 B0 00 FF FF", "00 B0 01 FE BE"))
                self.assertEqual(content, (self.card.export_dir / "cert.der").read_bytes())
                self.send("00 B0 02 BC 01", 0x6B00)  # past the end

    def test_certificate_has_a_printable_string_locality(self):
        self.insert("--apps", "csp")
        der = (self.card.export_dir / "cert.der").read_bytes()
        self.assertIn(hex_bytes("55 04 07 13"), der)
        subject = x509.load_der_x509_certificate(der).subject
        self.assertEqual(subject.get_attributes_for_oid(x509.NameOID.LOCALITY_NAME)[0].value,
                         "Bratislava")

    def test_localities_of_other_string_types_and_issuer_are_as_asked(self):
        self.insert("--apps", "csp", "--issuer", "C=SK,L=Kosice,CN=Test CA",
                    "--subject", "C=SK,L:utf8=Zilina,L=Nitra,CN=Holder")
        der = (self.card.export_dir / "cert.der").read_bytes()
        self.assertIn(hex_bytes("55 04 07 13 06") + b"Kosice", der)
        self.assertIn(hex_bytes("55 04 07 0C 06") + b"Zilina", der)
        self.assertLess(der.index(b"Kosice"), der.index(b"Zilina"))


class PinTest(CardTest):
    def test_wrong_pins_count_down_and_block(self):
        for app in APPLICATIONS:
            with self.subTest(app=app):
                self.insert("--apps", app, "--retries", "3")
                for command in [APPLICATIONS[app]["select"]] + APPLICATIONS[app]["key_df"]:
                    self.send(command)
                wrong, right = APPLICATIONS[app]["verify_wrong"], APPLICATIONS[app]["verify_right"]
                self.send(wrong, 0x63C2)
                self.send(right)  # a right PIN restores the counter
                for left in (2, 1, 0):
                    self.send(wrong, 0x63C0 | left)
                self.send(right, 0x6983)
                self.send(wrong, 0x6983)

    def test_counter_and_pin_survive_power_cycles_but_verification_does_not(self):
        self.insert("--apps", "x509v2")
        self.send(APPLICATIONS["x509v2"]["select"])
        self.send(APPLICATIONS["x509v2"]["verify_wrong"], 0x63C2)
        self.session.close()
        self.session = CardSession(ENV.reader_name(0))  # the close unpowered the card
        self.send(APPLICATIONS["x509v2"]["select"])
        self.send("00 A4 01 0C 02 50 15")
        self.send("00 22 41 B6 07 80 01 11 81 02 32 00")
        self.send("00 2A 9E 9A 14" + "00" * 20, 0x6982)
        self.send(APPLICATIONS["x509v2"]["verify_wrong"], 0x63C1)

    def test_a_verified_pin_is_forgotten_at_power_off_and_at_reset(self):
        self.insert("--apps", "x509v2")
        signing_env = APPLICATIONS["x509v2"]["signing_env"][0]
        sign = "00 2A 9E 9A 14" + "00" * 20
        for disposition, event in ((scard.SCARD_UNPOWER_CARD, "OFF"),
                                   (scard.SCARD_RESET_CARD, "RESET")):
            with self.subTest(event=event):
                self.login("x509v2")
                self.send(signing_env)
                self.fetch(sign, 128)
                result, _ = scard.SCardReconnect(
                    self.session.card, scard.SCARD_SHARE_SHARED,
                    scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1, disposition)
                self.assertEqual(result, scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(result))
                self.assertIn((event, len(self.card.apdu_log())), self.card.power_log())
                for command in [APPLICATIONS["x509v2"]["select"], "00 A4 01 0C 02 50 15",
                                signing_env]:
                    self.send(command)
                self.send(sign, 0x6982)

    def test_change_reference_data_replaces_the_pin(self):
        for app in APPLICATIONS:
            with self.subTest(app=app):
                self.insert("--apps", app)
                self.send(APPLICATIONS[app]["select"])
                for command in APPLICATIONS[app]["key_df"][:1] if app == "long_aid" else []:
                    self.send(command)
                self.send(APPLICATIONS[app]["change_wrong"], 0x63C2)
                self.send(APPLICATIONS[app]["change"])
                self.send(APPLICATIONS[app]["verify_new"])
                self.send(APPLICATIONS[app]["verify_right"], 0x63C2)

    def test_pin_reference_and_format_are_checked(self):
        cases = [  # app, commands before, command, status
            ("long_aid", [], APPLICATIONS["long_aid"]["verify_right"], 0x6A88),
            ("long_aid", ["00 A4 08 0C 02 50 11"],
             "00 24 00 81 80" + ascii_pin("1234", 64) * 2, 0x6A88),
            ("csp", [], "00 20 00 80 08 04 12 34 FF FF FF FF FF", 0x6A80),
            ("csp", [], "00 24 00 80 10 04 12 34 FF FF FF FF FF 05 98 76 50 FF FF FF FF",
             0x6A80),
            ("x509v2", [], "00 20 00 80 08" + ascii_pin("1234", 8), 0x6700),
            ("x509v2", [], "00 20 00 81 0F" + ascii_pin("1234", 15), 0x6A88),
        ]
        for app, before, command, status in cases:
            with self.subTest(app=app, command=command):
                self.insert("--apps", app)
                self.send(APPLICATIONS[app]["select"])
                for step in before:
                    self.send(step)
                self.send(command, status)
                if app == "long_aid":
                    self.send("00 A4 08 0C 02 50 11")
                # A refused format is not a wrong PIN: the counter is still full.
                self.send(APPLICATIONS[app]["verify_wrong"], 0x63C2)


class CardShapeTest(CardTest):
    def test_applications_present_are_selectable_and_others_not(self):
        for apps in ("long_aid,csp", "x509v2", "none"):
            with self.subTest(apps=apps):
                self.insert("--apps", apps)
                for app in APPLICATIONS:
                    expected = SW_OK if app in apps.split(",") else 0x6A82
                    self.send(APPLICATIONS[app]["select"], expected)

    def test_protocol_follows_the_atr(self):
        for protocol, active in (("t0", scard.SCARD_PROTOCOL_T0), ("t1", scard.SCARD_PROTOCOL_T1)):
            with self.subTest(protocol=protocol):
                self.insert("--protocol", protocol)
                self.assertEqual(self.session.protocol, active)
                self.send(APPLICATIONS["x509v2"]["select"])

    def test_card_in_the_second_reader_only(self):
        ENV.insert_card(1, "--apps", "csp")
        self.addCleanup(ENV.remove_card, 1)
        ENV.remove_card(0)
        empty = CardSession(ENV.reader_name(0))
        self.addCleanup(empty.close)
        self.assertEqual(empty.connect_result & 0xFFFFFFFF, scard.SCARD_E_NO_SMARTCARD & 0xFFFFFFFF)
        session = CardSession(ENV.reader_name(1))
        self.addCleanup(session.close)
        self.assertEqual(session.send(APPLICATIONS["csp"]["select"])[1], SW_OK)


class FaultTest(CardTest):
    SELECT = APPLICATIONS["x509v2"]["select"]

    def test_removed_card_fails_the_transmission_and_leaves_the_reader(self):
        self.insert("--remove-after", "1")
        self.send(self.SELECT)
        result, answer = self.session.transmit(self.SELECT)
        self.assertTrue(result != scard.SCARD_S_SUCCESS or len(answer) < 2,
                        f"result {result:#x}, answer {answer.hex()}")
        pcsc_env.wait_until(lambda: not ENV.monitor.card_present(ENV.reader_name(0)), 5,
                            "pcscd saw the removal")

    def test_mute_card_answers_without_status_word(self):
        self.insert("--mute-after", "1")
        self.send(self.SELECT)
        self.assertEqual(self.session.transmit(self.SELECT), (scard.SCARD_S_SUCCESS, b"\x00"))

    def test_overlong_answers_carry_more_than_asked(self):
        self.insert("--overlong", "3")
        self.send(self.SELECT)
        self.send("00 A4 01 0C 02 50 15")
        self.send("00 A4 02 0C 02 34 00")
        self.assertEqual(len(self.send("00 B0 00 00 10")), 0x10 + 3)

    def test_status_override_answers_matching_commands(self):
        self.insert("--status", "002241=6A88", "--status", "00 A4 04=6F00")
        self.send(self.SELECT, 0x6F00)
        self.assertEqual(self.card.apdu_log(), [normalized(self.SELECT)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
