#!/usr/bin/python3
"""Prints how long the simulated card takes through pcscd: setup, one APDU, one signature.

    /usr/bin/python3 tools/card_simulator/measure_round_trip.py [COUNT]
A figure to watch, not a test: tests never assert on time.
"""
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "pcsc_env"))
import pcsc_env  # noqa: E402
from smartcard import scard  # noqa: E402

SELECT_X509V2 = bytes.fromhex("00A4040C0EA000000077") + b"X509#V2.0"
SELECT_KEY_DF = bytes.fromhex("00A4010C025015")
VERIFY_1234 = bytes.fromhex("002000800F31323334") + b"\xFF" * 11
MSE_SET = bytes.fromhex("002241B60780011181023200")
SIGN_DIGEST = bytes.fromhex("002A9E9A14") + bytes(20)
GET_RESPONSE = bytes.fromhex("00C0000080")


def timed(action):
    started = time.perf_counter()
    action()
    return time.perf_counter() - started


def transmitter(card, protocol):
    pci = scard.SCARD_PCI_T0 if protocol == scard.SCARD_PROTOCOL_T0 else scard.SCARD_PCI_T1

    def transmit(apdu):
        result, answer = scard.SCardTransmit(card, pci, list(apdu))
        if result != scard.SCARD_S_SUCCESS or len(answer) < 2:
            raise SystemExit(f"{apdu.hex()}: result {result:#x}")
        return answer
    return transmit


def report(name, seconds):
    seconds = sorted(seconds)
    p95 = seconds[int(len(seconds) * 0.95) - 1]
    print(f"{name:<34} median {statistics.median(seconds) * 1e3:7.3f} ms   "
          f"p95 {p95 * 1e3:7.3f} ms   n={len(seconds)}")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    environment = pcsc_env.PcscEnvironment()
    print(f"{'pcscd up with two vpcd readers':<34} {timed(environment.start) * 1e3:7.1f} ms")
    try:
        inserted = timed(lambda: environment.insert_card(0, "--apps", "x509v2"))
        print(f"{'card inserted and seen by pcscd':<34} {inserted * 1e3:7.1f} ms")
        _, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        _, card, protocol = scard.SCardConnect(context, environment.reader_name(0),
                                               scard.SCARD_SHARE_SHARED, 3)
        transmit = transmitter(card, protocol)
        for apdu in (SELECT_X509V2, VERIFY_1234, SELECT_KEY_DF, MSE_SET):
            transmit(apdu)
        report("one APDU (SELECT DF, 9000)", [timed(lambda: transmit(SELECT_KEY_DF))
                                              for _ in range(count)])
        report("signature (MSE, PSO, GET RESPONSE)",
               [timed(lambda: [transmit(a) for a in (MSE_SET, SIGN_DIGEST, GET_RESPONSE)])
                for _ in range(count // 10)])
        scard.SCardDisconnect(card, scard.SCARD_UNPOWER_CARD)
        scard.SCardReleaseContext(context)
    finally:
        environment.stop()


if __name__ == "__main__":
    main()
