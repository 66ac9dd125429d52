// A winscard.dll for tests under Wine (whose own winscard is a stub): one reader, "Virtual
// PCD 00 00", that plays pcscd's vpcd reader driver. It listens on 127.0.0.1 port
// RZ_VPCD_PORT for tools/card_simulator, which connects as the card, and speaks the vpcd
// protocol with it: every message a 2-byte big-endian length and a payload; a 1-byte payload
// is a control (0x00 power off, 0x01 power on, 0x04 send the ATR), anything longer an APDU.
// This module defines the data that winscard.h (also reached through windows.h) declares
// as imports.
#define WINSCARDDATA
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h comes first: windows.h would pull in the older winsock.h.
#include <windows.h>
#include <winscard.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
}

namespace {

constexpr char reader_name[] = "Virtual PCD 00 00";
constexpr char reader_list[] = "Virtual PCD 00 00\0";  // a multi-string: names, then an empty one
constexpr SCARDCONTEXT the_context = 0x5C01;
constexpr SCARDHANDLE the_card = 0x5C02;
constexpr int card_wait_ms = 15000;  // the simulator retries its connection for 10 s
constexpr uint8_t power_off = 0x00;
constexpr uint8_t power_on = 0x01;
constexpr uint8_t send_atr = 0x04;
constexpr int largest_message = 0x10000;

SOCKET listener = INVALID_SOCKET;
SOCKET card = INVALID_SOCKET;
uint8_t atr[64];
int atr_length = 0;

bool start_listening() {
    if (listener != INVALID_SOCKET) return true;
    const char* port = std::getenv("RZ_VPCD_PORT");
    WSADATA data;
    if (!port || WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof reuse);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        closesocket(listener);
        listener = INVALID_SOCKET;
        return false;
    }
    return true;
}

bool send_all(const uint8_t* bytes, int length) {
    while (length > 0) {
        const int sent = send(card, reinterpret_cast<const char*>(bytes), length, 0);
        if (sent <= 0) return false;
        bytes += sent;
        length -= sent;
    }
    return true;
}

bool receive_all(uint8_t* bytes, int length) {
    while (length > 0) {
        const int received = recv(card, reinterpret_cast<char*>(bytes), length, 0);
        if (received <= 0) return false;
        bytes += received;
        length -= received;
    }
    return true;
}

void drop_card() {
    if (card != INVALID_SOCKET) closesocket(card);
    card = INVALID_SOCKET;
    atr_length = 0;
}

// One vpcd exchange: the answer's length, or -1 when the card went away or it did not fit.
int exchange(const uint8_t* message, int length, uint8_t* answer, int capacity) {
    const uint8_t header[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    uint8_t answer_header[2];
    if (!send_all(header, 2) || !send_all(message, length) || !receive_all(answer_header, 2)) {
        drop_card();
        return -1;
    }
    const int answer_length = answer_header[0] << 8 | answer_header[1];
    static uint8_t scratch[largest_message];
    if (!receive_all(scratch, answer_length)) {
        drop_card();
        return -1;
    }
    if (answer_length > capacity) return -1;
    std::memcpy(answer, scratch, static_cast<size_t>(answer_length));
    return answer_length;
}

// Power controls are not answered.
bool control(uint8_t code) {
    const uint8_t message[3] = {0, 1, code};
    if (send_all(message, sizeof message)) return true;
    drop_card();
    return false;
}

// A card is there once the simulator has connected and given its ATR.
bool card_present() {
    if (card != INVALID_SOCKET) return true;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait = {card_wait_ms / 1000, 0};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
    card = accept(listener, nullptr, nullptr);
    if (card == INVALID_SOCKET) return false;
    BOOL no_delay = TRUE;
    setsockopt(card, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    const uint8_t ask = send_atr;
    atr_length = exchange(&ask, 1, atr, sizeof atr);
    if (atr_length <= 0) drop_card();
    return atr_length > 0;
}

// ISO 7816-3: the first TD byte names the protocol; without one the card speaks T=0.
DWORD protocol_of_atr() {
    if (atr_length < 2 || !(atr[1] & 0x80)) return SCARD_PROTOCOL_T0;
    int position = 2;
    for (int bit = 0x10; bit <= 0x40; bit <<= 1) {
        if (atr[1] & bit) ++position;
    }
    if (position >= atr_length) return SCARD_PROTOCOL_T0;
    return (atr[position] & 0x0F) == 1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
}

LONG copy_out(const void* source, DWORD length, void* destination, DWORD* capacity) {
    if (!capacity) return SCARD_E_INVALID_PARAMETER;
    if (!destination) {
        *capacity = length;
        return SCARD_S_SUCCESS;
    }
    if (*capacity < length) {
        *capacity = length;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(destination, source, length);
    *capacity = length;
    return SCARD_S_SUCCESS;
}

}  // namespace

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    if (!context) return SCARD_E_INVALID_PARAMETER;
    if (!start_listening()) return SCARD_E_NO_SERVICE;
    *context = the_context;
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT) { return SCARD_S_SUCCESS; }

LONG WINAPI SCardListReadersA(SCARDCONTEXT, LPCSTR, LPSTR readers, LPDWORD length) {
    return copy_out(reader_list, sizeof reader_list, readers, length);
}

LONG WINAPI SCardConnectA(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE handle,
                          LPDWORD protocol) {
    if (!reader || std::strcmp(reader, reader_name) != 0) return SCARD_E_UNKNOWN_READER;
    if (!card_present()) return SCARD_E_NO_SMARTCARD;
    if (!control(power_on)) return SCARD_W_REMOVED_CARD;
    *handle = the_card;
    *protocol = protocol_of_atr();
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardDisconnect(SCARDHANDLE, DWORD disposition) {
    if (card != INVALID_SOCKET && disposition == SCARD_UNPOWER_CARD) control(power_off);
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardGetAttrib(SCARDHANDLE, DWORD attribute, LPBYTE value, LPDWORD length) {
    if (attribute != SCARD_ATTR_ATR_STRING) return SCARD_E_UNSUPPORTED_FEATURE;
    if (card == INVALID_SOCKET) return SCARD_W_REMOVED_CARD;
    return copy_out(atr, static_cast<DWORD>(atr_length), value, length);
}

LONG WINAPI SCardStatusA(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD state, LPDWORD protocol,
                         LPBYTE atr_out, LPDWORD atr_capacity) {
    if (card == INVALID_SOCKET) return SCARD_W_REMOVED_CARD;
    if (state) *state = SCARD_SPECIFIC;
    if (protocol) *protocol = protocol_of_atr();
    return copy_out(atr, static_cast<DWORD>(atr_length), atr_out, atr_capacity);
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT, DWORD, LPSCARD_READERSTATEA states, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        states[i].dwEventState = SCARD_STATE_CHANGED |
                                 (card != INVALID_SOCKET ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
    }
    return SCARD_S_SUCCESS;
}

LONG WINAPI SCardTransmit(SCARDHANDLE, LPCSCARD_IO_REQUEST, LPCBYTE command, DWORD length,
                          LPSCARD_IO_REQUEST, LPBYTE response, LPDWORD response_length) {
    if (card == INVALID_SOCKET) return SCARD_W_REMOVED_CARD;
    if (!command || !response || !response_length || length > largest_message - 1)
        return SCARD_E_INVALID_PARAMETER;
    const int received =
        exchange(command, static_cast<int>(length), response, static_cast<int>(*response_length));
    if (received < 0)
        return card == INVALID_SOCKET ? SCARD_W_REMOVED_CARD : SCARD_E_INSUFFICIENT_BUFFER;
    *response_length = static_cast<DWORD>(received);
    return SCARD_S_SUCCESS;
}
}
