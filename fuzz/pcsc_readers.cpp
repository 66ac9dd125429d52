// The smart-card service as the card driver meets it when it looks for a card: any reader
// list (with or without its terminators, longer than the buffer, its length reported
// truthfully or not), any connect result and protocol, and any ATR, on the
// SCARD_ATTR_ATR_STRING path and on the SCardStatus path. The fake defines pcsc-lite's own
// functions, so the calls go through the driver's platform file as they do in the browser.
//
// Beyond the sanitizers: every reader name the driver connects to is terminated within its
// 60-byte field, no call uses a handle the service never gave or already took back, and
// after the driver's close no card is left powered and no context open.
#include <winscard.h>
// reader.h relies on the types winscard.h declares.
#include <reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"

namespace {

// The fuzz input, read from the front; an exhausted input reads zeros.
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t byte() { return size ? (--size, *data++) : 0; }
    uint32_t word() { return static_cast<uint32_t>(byte()) << 8 | byte(); }
    // Copies up to `count` input bytes into `out`, never more than `capacity`; the number
    // of input bytes consumed is the number the service claims to have.
    size_t copy(void* out, size_t count, size_t capacity) {
        if (count > size) count = size;
        if (out) std::memcpy(out, data, count < capacity ? count : capacity);
        data += count;
        size -= count;
        return count;
    }
};

Input input;
std::set<SCARDCONTEXT> contexts;
std::set<SCARDHANDLE> cards;
SCARDCONTEXT next_context = 0x100;
SCARDHANDLE next_card = 0x10000;

constexpr LONG failures[] = {SCARD_E_NO_SMARTCARD,        SCARD_E_READER_UNAVAILABLE,
                             SCARD_E_INSUFFICIENT_BUFFER, SCARD_E_NOT_TRANSACTED,
                             SCARD_F_COMM_ERROR,          SCARD_W_REMOVED_CARD};

// Mostly success; otherwise one of the failures a service gives.
LONG outcome() {
    const uint8_t choice = input.byte();
    return choice < 192 ? SCARD_S_SUCCESS : failures[choice % std::size(failures)];
}

// The length the service reports: the true one, or any other.
DWORD reported(size_t written) {
    const uint8_t choice = input.byte();
    if (choice < 160) return static_cast<DWORD>(written);
    if (choice < 224) return input.word();
    return choice & 1 ? 0 : static_cast<DWORD>(-1);
}

void check_context(SCARDCONTEXT context) {
    if (!contexts.count(context)) std::abort();
}

void check_card(SCARDHANDLE card) {
    if (!cards.count(card)) std::abort();
}

}  // namespace

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    const LONG result = input.byte() < 240 ? SCARD_S_SUCCESS : SCARD_E_NO_SERVICE;
    if (result != SCARD_S_SUCCESS) return result;
    *context = next_context++;
    contexts.insert(*context);
    return result;
}

LONG SCardReleaseContext(SCARDCONTEXT context) {
    check_context(context);
    contexts.erase(context);
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT context, LPCSTR, LPSTR list, LPDWORD length) {
    check_context(context);
    const uint8_t choice = input.byte();
    if (choice < 8) return SCARD_E_NO_READERS_AVAILABLE;
    if (choice < 16) return SCARD_E_NO_SERVICE;
    const size_t written = input.copy(list, input.word() & 0xFFF, *length);
    *length = reported(written);
    return choice < 24 ? SCARD_E_INSUFFICIENT_BUFFER : SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE card,
                  LPDWORD protocol) {
    check_context(context);
    if (!reader || strnlen(reader, reader_name_size) >= static_cast<size_t>(reader_name_size))
        std::abort();
    const LONG result = outcome();
    if (result != SCARD_S_SUCCESS) return result;
    *card = next_card++;
    cards.insert(*card);
    static const DWORD protocols[] = {SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1, SCARD_PROTOCOL_RAW, 0};
    *protocol = protocols[input.byte() % std::size(protocols)];
    return result;
}

LONG SCardDisconnect(SCARDHANDLE card, DWORD) {
    check_card(card);
    cards.erase(card);
    return SCARD_S_SUCCESS;
}

LONG SCardGetAttrib(SCARDHANDLE card, DWORD attribute, LPBYTE out, LPDWORD length) {
    check_card(card);
    if (attribute != SCARD_ATTR_ATR_STRING) std::abort();
    const LONG result = outcome();
    if (result != SCARD_S_SUCCESS) return result;
    // Without a buffer the service says how long the ATR is.
    const size_t written = out ? input.copy(out, input.byte() + (input.byte() & 0x3) * 256, *length)
                               : input.byte() + (input.byte() & 0x7) * 256;
    *length = reported(written);
    return result;
}

LONG SCardStatus(SCARDHANDLE card, LPSTR name, LPDWORD name_length, LPDWORD state, LPDWORD protocol,
                 LPBYTE atr, LPDWORD atr_length) {
    check_card(card);
    const LONG result = outcome();
    if (result != SCARD_S_SUCCESS) return result;
    if (name && name_length && *name_length) name[0] = 0;
    if (name_length) *name_length = 1;
    if (state) *state = SCARD_PRESENT | SCARD_POWERED;
    if (protocol) *protocol = SCARD_PROTOCOL_T1;
    const size_t written =
        input.copy(atr, input.byte() + (input.byte() & 0x7) * 256, atr ? *atr_length : 0);
    *atr_length = reported(written);
    return result;
}

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD, SCARD_READERSTATE* states, DWORD count) {
    check_context(context);
    for (DWORD i = 0; i < count; ++i) {
        if (strnlen(states[i].szReader, reader_name_size) >= static_cast<size_t>(reader_name_size))
            std::abort();
        states[i].dwEventState = SCARD_STATE_PRESENT;
    }
    return outcome();
}

// The applications' SELECTs: accepted or refused; anything else the driver does not send.
LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*,
                   LPBYTE response, LPDWORD response_length) {
    check_card(card);
    static const uint8_t answers[][2] = {{0x90, 0x00}, {0x6A, 0x82}, {0x61, 0x10}, {0x90, 0x00}};
    const uint8_t choice = input.byte();
    if (choice >= 248) {  // a card gone mid-command: success with nothing received
        *response_length = choice & 1;
        return SCARD_S_SUCCESS;
    }
    if (*response_length < 2) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(response, answers[choice % std::size(answers)], 2);
    *response_length = 2;
    return SCARD_S_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input = {data, size};
    pcsc_set_platform(nullptr);  // pcsc-lite's calls, which are the ones above
    card_state_reset();
    // Twice: the second search first tries the reader the first one remembered.
    for (int search = 0; search < 2; ++search) {
        card_find();
        pcsc_close();
        if (!cards.empty() || !contexts.empty()) std::abort();
    }
    DeviceOps ops;
    if (card_init_ops(&ops) == 1) ops.get_last_error();
    pcsc_close();
    if (!cards.empty() || !contexts.empty()) std::abort();
    card_state_reset();
    return 0;
}
