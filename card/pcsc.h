// The chip-card driver's one connection to a PC/SC reader: context, reader choice,
// connecting to the card, the exchange of one command APDU, and closing. The connection
// and its buffers live in card_state (card/state.h).
// Results: 1 on success, 0 on failure with the reason in card_state.last_error; the calls
// that hand on a service result (pcsc_open_context, pcsc_transmit) return that instead.
#pragma once

#include <cstdint>

// Handles of the smart-card service, wide enough for both pcsc-lite and WinSCard.
using PcscHandle = uint64_t;
// A PC/SC result code (SCARD_S_SUCCESS, SCARD_E_...), the same values on every platform.
using PcscResult = uint32_t;

inline constexpr PcscResult pcsc_success = 0;
inline constexpr PcscResult pcsc_invalid_parameter = 0x80100004;     // SCARD_E_INVALID_PARAMETER
inline constexpr PcscResult pcsc_insufficient_buffer = 0x80100008;   // SCARD_E_INSUFFICIENT_BUFFER
inline constexpr PcscResult pcsc_comm_error = 0x80100013;            // SCARD_F_COMM_ERROR
inline constexpr PcscResult pcsc_no_readers_available = 0x8010002E;  // SCARD_E_NO_READERS_AVAILABLE

inline constexpr uint32_t pcsc_protocol_t0 = 1;
inline constexpr uint32_t pcsc_protocol_t1 = 2;

inline constexpr int32_t reader_name_size = 60;  // at most 59 characters and a NUL
inline constexpr int32_t reader_list_size = 2048;
inline constexpr int32_t atr_buffer_size = 1024;

struct CardConnection {
    PcscHandle context;
    PcscHandle card;
    char reader_name[reader_name_size];
    int32_t context_open;
    uint32_t active_protocol;
};

// The calls into the smart-card service. The product uses the platform's own
// (pcsc_platform_calls); tests and fuzzing install a fake with pcsc_set_platform.
// Lengths carry a capacity in and the bytes written out.
struct PcscPlatform {
    PcscResult (*establish_context)(PcscHandle* context);
    PcscResult (*list_readers)(PcscHandle context, char* list, uint32_t* length);
    PcscResult (*connect)(PcscHandle context, const char* reader, PcscHandle* card,
                          uint32_t* protocol);
    // SCARD_ATTR_ATR_STRING; a null `atr` asks for the length only.
    PcscResult (*get_atr_attribute)(PcscHandle card, uint8_t* atr, uint32_t* length);
    // The ATR as the card status reports it.
    PcscResult (*status_atr)(PcscHandle card, uint8_t* atr, uint32_t* length);
    // One look at the reader's state, without waiting.
    PcscResult (*query_reader_state)(PcscHandle context, const char* reader);
    PcscResult (*transmit)(PcscHandle card, uint32_t protocol, const uint8_t* command,
                           uint32_t command_length, uint8_t* response, uint32_t* response_length);
    // Disconnects and unpowers the card.
    PcscResult (*disconnect)(PcscHandle card);
    PcscResult (*release_context)(PcscHandle context);
};

const PcscPlatform* pcsc_platform_calls();
// Installs other calls; null restores the platform's own.
void pcsc_set_platform(const PcscPlatform* calls);

PcscResult pcsc_open_context();
int pcsc_list_readers();
int pcsc_connect_reader();
// Sends one command APDU of *length bytes and receives the answer into `response`,
// which holds `response_capacity` bytes. On success *length is the number of bytes
// received (data and the two status bytes, never fewer than 2).
PcscResult pcsc_transmit(const uint8_t* command, int32_t* length, uint8_t* response,
                         int32_t response_capacity);
void pcsc_unpower_card();
void pcsc_close();
int card_find();
