// The card's command set: one send-and-check routine and the ISO 7816-4 command APDUs
// of the three card applications the driver supports. The last answer, the selected
// application and the certificate file live in card_state (card/state.h).
// Results: 1 on success, 0 on failure with the reason in card_state.last_error.
#pragma once

#include <cstdint>
#include <span>

// Card applications, by the value kept in card_state.app_kind.
inline constexpr int32_t APP_X509V2 = 0;
inline constexpr int32_t APP_CSP = 1;
inline constexpr int32_t APP_LONG_AID = 2;
inline constexpr int32_t app_count = 3;

// The largest answer the framing can ask for: 255 data bytes and the status word.
inline constexpr int32_t response_buffer_size = 257;
inline constexpr int32_t cert_file_size = 1024;
inline constexpr uint16_t status_ok = 0x9000;

// Bytes the card returned, viewed where the driver keeps them (valid until the next command).
using CardBytes = std::span<const uint8_t>;

int card_send(const uint8_t* command, int32_t n);
int card_select_application();
int card_select_key_df();
int card_verify_pin(const char* pin);
int card_change_pin_command(const char* old_pin, const char* new_pin);
int card_set_signing_env(int first);
// Has the card sign n bytes; *signature becomes the answer data (the status word excluded).
int card_compute_signature(const uint8_t* data, int32_t n, CardBytes* signature);
// Selects the certificate file and reads it whole; *file becomes the bytes read.
int card_read_cert_file(CardBytes* file);

// The CSP application's PIN format: control and digit count, then packed digits.
inline constexpr int32_t pin_block_size = 8;
void card_pin_block(const char* pin, uint8_t control, uint8_t block[pin_block_size]);
