"""A minimal PC/SC client for the simulator's tests: raw APDUs to one reader through pcscd."""
import pathlib
import sys

from smartcard import scard

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "pcsc_env"))
import pcsc_env  # noqa: E402,F401  (the harness, re-exported to the tests)


def hex_bytes(text):
    return bytes.fromhex(text.replace(" ", ""))


class CardSession:
    """One SCardConnect to a reader; send() returns (data, SW) of one command."""

    def __init__(self, reader_name):
        result, self.context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        assert result == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(result)
        result, self.card, self.protocol = scard.SCardConnect(
            self.context, reader_name, scard.SCARD_SHARE_SHARED,
            scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
        self.connect_result = result
        self.pci = scard.SCARD_PCI_T0 if self.protocol == scard.SCARD_PROTOCOL_T0 \
            else scard.SCARD_PCI_T1

    def transmit(self, command):
        """(PC/SC result, answer bytes) without any check."""
        result, answer = scard.SCardTransmit(self.card, self.pci, list(hex_bytes(command)))
        return result, bytes(answer)

    def send(self, command):
        result, answer = self.transmit(command)
        if result != scard.SCARD_S_SUCCESS or len(answer) < 2:
            raise AssertionError(f"{command}: PC/SC result {result:#x}, answer {answer.hex()}")
        return answer[:-2], answer[-2] << 8 | answer[-1]

    def atr(self):
        return bytes(scard.SCardStatus(self.card)[4])

    def close(self):
        if self.connect_result == scard.SCARD_S_SUCCESS:
            scard.SCardDisconnect(self.card, scard.SCARD_UNPOWER_CARD)
        scard.SCardReleaseContext(self.context)
