// The chip-card driver's process-wide state in one record, and the one reset that puts
// it back to its values at load.
#pragma once

#include <cstdint>

#include "card/commands.h"
#include "card/envelope.h"
#include "card/pcsc.h"
#include "device/device.h"

struct CardState {
    // The connection to one reader and the buffers of the smart-card service.
    CardConnection connection = {};
    bool card_connected = false;  // connection.card holds a handle still to disconnect
    char reader_list[reader_list_size] = {};
    uint8_t atr_buffer[atr_buffer_size] = {};
    int32_t atr_length = 0;

    // The card application and the last command's answer.
    int32_t app_kind = APP_X509V2;
    uint16_t last_status_word = status_ok;  // 0 after a transmission failure
    int32_t attempts_left = 0;              // from the last 63xx answer, kept until the next
    uint8_t response_buffer[response_buffer_size] = {};
    int32_t io_length = 0;  // bytes in response_buffer: data and the status word
    uint8_t cert_file[cert_file_size] = {};
    int32_t cert_file_length = 0;

    // The work area of a text signature's envelope and its Base64 text.
    uint8_t envelope_buffer[envelope_buffer_size] = {};
    int32_t envelope_length = 0;

    // The driver's last result code (ResultCode), read by the page with getLastError.
    int32_t last_error = result_ok;
};

extern CardState card_state;

// Closes an open card and context, then forgets everything: the remembered reader, the
// last answer, the attempts left and the last result code.
void card_state_reset();
