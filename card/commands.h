// The card's command set: one send-and-check routine and the ISO 7816-4 command APDUs
// of the three card applications the driver supports.
#pragma once

#include <cstdint>

// Card applications, by the value kept in app_kind.
inline constexpr int32_t APP_X509V2 = 0;
inline constexpr int32_t APP_CSP = 1;
inline constexpr int32_t APP_LONG_AID = 2;
inline constexpr int32_t app_count = 3;

// The largest answer the framing can ask for: 255 data bytes and the status word.
inline constexpr int32_t response_buffer_size = 257;
inline constexpr int32_t cert_file_size = 1024;
inline constexpr uint16_t status_ok = 0x9000;

extern int32_t app_kind;
extern uint16_t last_status_word;  // 0 after a transmission failure
extern int32_t attempts_left;
extern int32_t io_length;
extern uint8_t response_buffer[response_buffer_size];
extern uint8_t cert_file[cert_file_size];
extern int32_t cert_file_length;

// Every routine returns 1 on success and 0 on failure and records the outcome in
// card_last_error.
int card_send(const uint8_t* command, int32_t n);
int card_select_application();
int card_select_key_df();
int card_verify_pin(const char* pin);
int card_change_pin_command(const char* old_pin, const char* new_pin);
int card_set_signing_env(int first);
// The signature is the answer data in response_buffer, io_length - 2 bytes.
int card_compute_signature(const uint8_t* data, int32_t n);
int card_read_cert_file();

// The CSP application's PIN format: control and digit count, then packed digits.
inline constexpr int32_t pin_block_size = 8;
void card_pin_block(const char* pin, uint8_t control, uint8_t block[pin_block_size]);
