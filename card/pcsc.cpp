#include "card/pcsc.h"

#include <cstring>

#include "card/state.h"

namespace {

const PcscPlatform* installed_calls = nullptr;
CardState& state = card_state;
CardConnection& connection = card_state.connection;

// Header (CLA INS P1 P2), Lc, up to 255 data bytes and a trailing Le.
constexpr int32_t apdu_header_size = 4;
constexpr int32_t apdu_lc_offset = 4;
constexpr int32_t apdu_max_size = 5 + 255 + 1;
constexpr int32_t status_word_size = 2;

const PcscPlatform& calls() { return installed_calls ? *installed_calls : *pcsc_platform_calls(); }

// ATR through the attribute first; the vpcd driver offers no ATR attribute, so the ATR
// that the card status reports is taken where the attribute cannot be read.
void read_atr() {
    std::memset(state.atr_buffer, 0, sizeof state.atr_buffer);
    state.atr_length = 0;
    uint32_t length = 0;
    if (calls().get_atr_attribute(connection.card, nullptr, &length) == pcsc_success) {
        if (length == 0 || length >= static_cast<uint32_t>(atr_buffer_size)) return;
        uint32_t capacity = length + 1;
        if (calls().get_atr_attribute(connection.card, state.atr_buffer, &capacity) !=
                pcsc_success ||
            capacity > length + 1)
            return;
        state.atr_length = static_cast<int32_t>(capacity);
        return;
    }
    // The same bound as the attribute path: an ATR of the buffer's size or more is none.
    uint32_t capacity = atr_buffer_size;
    if (calls().status_atr(connection.card, state.atr_buffer, &capacity) != pcsc_success ||
        capacity >= static_cast<uint32_t>(atr_buffer_size)) {
        std::memset(state.atr_buffer, 0, sizeof state.atr_buffer);
        return;
    }
    state.atr_length = static_cast<int32_t>(capacity);
}

// The names of the reader multi-string, each bounded by the list's end.
const char* next_reader_name(const char* name) {
    const char* end = state.reader_list + reader_list_size;
    size_t length = strnlen(name, static_cast<size_t>(end - name));
    const char* next = name + length + 1;
    return next < end ? next : nullptr;
}

void remember_reader(const char* name) {
    std::memset(connection.reader_name, 0, sizeof connection.reader_name);
    size_t room = sizeof connection.reader_name - 1;
    std::memcpy(connection.reader_name, name, strnlen(name, room));
}

int connect_and_select() { return pcsc_connect_reader() && card_select_application(); }

}  // namespace

void pcsc_set_platform(const PcscPlatform* replacement) { installed_calls = replacement; }

PcscResult pcsc_open_context() {
    connection.context_open = 0;
    PcscResult result = calls().establish_context(&connection.context);
    if (result == pcsc_success) connection.context_open = 1;
    return result;
}

int pcsc_list_readers() {
    if (connection.context_open) pcsc_close();
    connection = CardConnection{};
    state.card_connected = false;
    std::memset(state.reader_list, 0, sizeof state.reader_list);
    if (pcsc_open_context() != pcsc_success) {
        state.last_error = result_service_failed;
        return 0;
    }
    uint32_t length = reader_list_size;
    PcscResult result = calls().list_readers(connection.context, state.reader_list, &length);
    // Whatever the service wrote, the multi-string ends inside the buffer.
    state.reader_list[reader_list_size - 1] = 0;
    state.reader_list[reader_list_size - 2] = 0;
    if (result == pcsc_no_readers_available) {
        state.last_error = result_no_reader;
        return 0;
    }
    if (result != pcsc_success || length > static_cast<uint32_t>(reader_list_size)) {
        state.last_error = result_reader_list_failed;
        return 0;
    }
    return 1;
}

int pcsc_connect_reader() {
    if (connection.context_open) pcsc_close();
    if (pcsc_open_context() != pcsc_success) {
        state.last_error = result_service_failed;
        return 0;
    }
    std::memset(state.atr_buffer, 0, sizeof state.atr_buffer);
    state.atr_length = 0;
    uint32_t protocol = 0;
    if (calls().connect(connection.context, connection.reader_name, &connection.card, &protocol) !=
        pcsc_success)
        return 0;
    state.card_connected = true;
    connection.active_protocol = protocol;
    read_atr();
    if (state.atr_length <= 0) return 0;
    calls().query_reader_state(connection.context, connection.reader_name);
    return 1;
}

// ISO 7816-3 framing: a command that carries data never states Le; the card announces
// its data with 61xx instead, so the receive capacity is Le + 2.
PcscResult pcsc_transmit(const uint8_t* command, int32_t* length, uint8_t* response,
                         int32_t response_capacity) {
    if (!command || !length || !response) return pcsc_invalid_parameter;
    int32_t n = *length;
    if (n <= apdu_header_size || n > apdu_max_size) return pcsc_invalid_parameter;
    int32_t lc = command[apdu_lc_offset];
    int32_t send = n;
    int32_t le = 0;
    if (n == apdu_header_size + 1) {
        le = command[n - 1];
        if (le == 0 && connection.active_protocol == pcsc_protocol_t0) send = n - 1;
    } else if (n > lc + apdu_header_size + 1) {
        le = command[n - 1];
        send = n - 1;
    }
    int32_t capacity = le + status_word_size;
    if (capacity > response_capacity) return pcsc_insufficient_buffer;
    uint32_t received = static_cast<uint32_t>(capacity);
    PcscResult result = calls().transmit(connection.card, connection.active_protocol, command,
                                         static_cast<uint32_t>(send), response, &received);
    if (result != pcsc_success) return result;
    // A card that vanishes mid-command can leave pcsc-lite reporting success with 0 bytes.
    if (received < static_cast<uint32_t>(status_word_size) ||
        received > static_cast<uint32_t>(capacity))
        return pcsc_comm_error;
    *length = static_cast<int32_t>(received);
    return pcsc_success;
}

void pcsc_unpower_card() {
    if (!state.card_connected) return;
    calls().disconnect(connection.card);
    state.card_connected = false;
}

void pcsc_close() {
    pcsc_unpower_card();
    if (!connection.context_open) return;
    connection.context_open = 0;
    calls().release_context(connection.context);
}

int card_find() {
    if (connection.reader_name[0] && connect_and_select()) return 1;
    if (!pcsc_list_readers()) return 0;
    state.last_error = result_no_card;
    for (const char* name = state.reader_list; name && *name; name = next_reader_name(name)) {
        if (connection.context_open) pcsc_close();
        remember_reader(name);
        if (connect_and_select()) return 1;
        pcsc_unpower_card();
    }
    return 0;
}
