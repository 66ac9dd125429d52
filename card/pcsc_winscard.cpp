// The smart-card service through the WinSCard interface, which both platforms offer:
// Windows as the A-suffixed (8-bit) calls, pcsc-lite under the plain names.
#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
#else
#include <winscard.h>
// reader.h relies on the types winscard.h declares.
#include <reader.h>
#endif

#include "card/pcsc.h"

namespace {

#ifdef _WIN32
const auto list_readers_call = &SCardListReadersA;
const auto connect_call = &SCardConnectA;
const auto status_call = &SCardStatusA;
const auto status_change_call = &SCardGetStatusChangeA;
using ReaderState = SCARD_READERSTATEA;
#else
const auto list_readers_call = &SCardListReaders;
const auto connect_call = &SCardConnect;
const auto status_call = &SCardStatus;
const auto status_change_call = &SCardGetStatusChange;
using ReaderState = SCARD_READERSTATE;
#endif

// The conversion to unsigned keeps the low 32 bits, so a service code such as 0x80100008 compares
// equal to pcsc_insufficient_buffer whether LONG is 32 or 64 bits wide.
PcscResult result_of(LONG result) { return static_cast<PcscResult>(result); }

// Both handle types fit in 64 bits, so narrowing here gives back exactly the value that was
// widened into PcscHandle.
SCARDCONTEXT context_of(PcscHandle handle) { return static_cast<SCARDCONTEXT>(handle); }
SCARDHANDLE card_of(PcscHandle handle) { return static_cast<SCARDHANDLE>(handle); }

// The handle is stored whatever the result, so a caller must check the result before it keeps the
// context.
PcscResult establish_context(PcscHandle* context) {
    SCARDCONTEXT handle = 0;
    LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle);
    *context = static_cast<PcscHandle>(handle);
    return result_of(result);
}

// The length goes in as the capacity of `list` and comes back as the bytes the service wrote or
// needs; a null group asks for the readers of every group.
PcscResult list_readers(PcscHandle context, char* list, uint32_t* length) {
    DWORD size = *length;
    LONG result = list_readers_call(context_of(context), nullptr, list, &size);
    *length = static_cast<uint32_t>(size);
    return result_of(result);
}

// The card is shared with other programs and may speak T=0 or T=1; the protocol the service chose
// is handed back for transmit.
PcscResult connect(PcscHandle context, const char* reader, PcscHandle* card, uint32_t* protocol) {
    SCARDHANDLE handle = 0;
    DWORD active = 0;
    LONG result = connect_call(context_of(context), reader, SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &active);
    *card = static_cast<PcscHandle>(handle);
    *protocol = static_cast<uint32_t>(active);
    return result_of(result);
}

PcscResult get_atr_attribute(PcscHandle card, uint8_t* atr, uint32_t* length) {
    DWORD size = *length;
    LONG result = SCardGetAttrib(card_of(card), SCARD_ATTR_ATR_STRING, atr, &size);
    *length = static_cast<uint32_t>(size);
    return result_of(result);
}

// Only the ATR is wanted: the reader name is not asked for, and the state and protocol are
// dropped.
PcscResult status_atr(PcscHandle card, uint8_t* atr, uint32_t* length) {
    DWORD name_length = 0;
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD size = *length;
    LONG result = status_call(card_of(card), nullptr, &name_length, &state, &protocol, atr, &size);
    *length = static_cast<uint32_t>(size);
    return result_of(result);
}

// A timeout of 0 and the UNAWARE state make the service answer at once with the reader's present
// state; only the result code is passed on.
PcscResult query_reader_state(PcscHandle context, const char* reader) {
    ReaderState state{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    return result_of(status_change_call(context_of(context), 0, &state, 1));
}

PcscResult transmit(PcscHandle card, uint32_t protocol, const uint8_t* command,
                    uint32_t command_length, uint8_t* response, uint32_t* response_length) {
    // Any protocol other than T=0 is sent with the T=1 header.
    const SCARD_IO_REQUEST* pci = protocol == pcsc_protocol_t0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    DWORD size = *response_length;
    LONG result =
        SCardTransmit(card_of(card), pci, command, command_length, nullptr, response, &size);
    *response_length = static_cast<uint32_t>(size);
    return result_of(result);
}

PcscResult disconnect(PcscHandle card) {
    return result_of(SCardDisconnect(card_of(card), SCARD_UNPOWER_CARD));
}

PcscResult release_context(PcscHandle context) {
    return result_of(SCardReleaseContext(context_of(context)));
}

// The initialisers name the slots in the order PcscPlatform declares them, which designated
// initialisers require.
const PcscPlatform winscard_calls = {
    .establish_context = establish_context,
    .list_readers = list_readers,
    .connect = connect,
    .get_atr_attribute = get_atr_attribute,
    .status_atr = status_atr,
    .query_reader_state = query_reader_state,
    .transmit = transmit,
    .disconnect = disconnect,
    .release_context = release_context,
};

}  // namespace

// The table has static storage, so the pointer stays valid for the life of the program.
const PcscPlatform* pcsc_platform_calls() { return &winscard_calls; }
