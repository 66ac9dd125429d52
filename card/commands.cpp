#include "card/commands.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "card/pcsc.h"
#include "device/device.h"
#include "signdata/wipe.h"

int32_t app_kind = APP_X509V2;
uint16_t last_status_word = status_ok;
int32_t attempts_left = 0;
int32_t io_length = 0;
uint8_t response_buffer[response_buffer_size];
uint8_t cert_file[cert_file_size];
int32_t cert_file_length = 0;

namespace {

using Bytes = std::span<const uint8_t>;

// Command templates, in transmission order. Class byte 00 throughout; SELECT P2 0C asks
// for no answer data, P2 00 for the file control information.
constexpr uint8_t select_x509v2[] = {0x00, 0xA4, 0x04, 0x0C, 0x0E, 0xA0, 0x00, 0x00, 0x00, 0x77,
                                     'X',  '5',  '0',  '9',  '#',  'V',  '2',  '.',  '0'};
constexpr uint8_t select_long_aid[] = {0x00, 0xA4, 0x04, 0x0C, 0x10, 0xA0, 0x00,
                                       0x00, 0x00, 0x77, 0x01, 0x03, 0x03, 0x00,
                                       0x00, 0x00, 0xF1, 0x00, 0x00, 0x00, 0x02};
constexpr uint8_t select_csp[] = {0x00, 0xA4, 0x04, 0x0C, 0x08, 0xA0, 0x00,
                                  0x00, 0x00, 0x63, 'C',  'S',  'P'};

constexpr uint8_t x509v2_key_df[] = {0x00, 0xA4, 0x01, 0x0C, 0x02, 0x50, 0x15};
constexpr uint8_t long_aid_key_df[] = {0x00, 0xA4, 0x08, 0x0C, 0x02, 0x50, 0x11};

constexpr uint8_t x509v2_verify[] = {0x00, 0x20, 0x00, 0x80, 0x0F};
constexpr uint8_t long_aid_verify[] = {0x00, 0x20, 0x00, 0x81, 0x40};
constexpr uint8_t csp_verify[] = {0x00, 0x20, 0x00, 0x80, 0x08};

constexpr uint8_t x509v2_change[] = {0x00, 0x24, 0x00, 0x80, 0x1E};
constexpr uint8_t long_aid_change[] = {0x00, 0x24, 0x00, 0x01, 0x80};
constexpr uint8_t csp_change[] = {0x00, 0x24, 0x00, 0x80, 0x10};

constexpr uint8_t long_aid_signing_df[] = {0x00, 0xA4, 0x01, 0x0C, 0x02, 0x90, 0x02};

// ISO 7816-8 MSE SET 41 B6: tag 80 algorithm, 81 key file, 83 key reference.
constexpr uint8_t x509v2_mse_set[] = {0x00, 0x22, 0x41, 0xB6, 0x07, 0x80,
                                      0x01, 0x11, 0x81, 0x02, 0x32, 0x00};
constexpr uint8_t long_aid_mse_set[] = {0x00, 0x22, 0x41, 0xB6, 0x07, 0x80,
                                        0x01, 0x11, 0x81, 0x02, 0x30, 0x00};
constexpr uint8_t csp_mse_set[] = {0x00, 0x22, 0x41, 0xB6, 0x07, 0x83,
                                   0x02, 0x62, 0x01, 0x80, 0x01, 0x01};

constexpr uint8_t long_aid_cert_df[] = {0x00, 0xA4, 0x01, 0x0C, 0x02, 0x90, 0x01};
constexpr uint8_t x509v2_cert_file[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x34, 0x00};
constexpr uint8_t long_aid_cert_file[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x20, 0x00};
constexpr uint8_t csp_cert_file[] = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x63, 0x01};

// ISO 7816-8 PSO 9E 9A: compute a digital signature over the data field.
constexpr uint8_t compute_signature_header[] = {0x00, 0x2A, 0x9E, 0x9A};
constexpr uint8_t read_binary_header[] = {0x00, 0xB0};
constexpr uint8_t get_response_header[] = {0x00, 0xC0, 0x00, 0x00};

enum class PinFormat { ascii_padded, pin_block };

struct AppCommands {
    Bytes select_application;
    Bytes select_key_df;     // empty: the key sits in the application's own directory
    bool key_df_before_pin;  // VERIFY and CHANGE REFERENCE DATA need the key DF first
    Bytes verify;
    Bytes change;
    PinFormat pin_format;
    int32_t pin_field_size;
    Bytes select_signing_df;  // before the first MSE SET of an operation only
    Bytes mse_set;
    Bytes select_cert_df;
    Bytes select_cert_file;
    int32_t file_size_offset;  // of the size bytes in the file control information
};

// Indexed by app_kind.
constexpr AppCommands app_commands[app_count] = {
    {select_x509v2,
     x509v2_key_df,
     false,
     x509v2_verify,
     x509v2_change,
     PinFormat::ascii_padded,
     15,
     {},
     x509v2_mse_set,
     {},
     x509v2_cert_file,
     4},
    {select_csp,
     {},
     false,
     csp_verify,
     csp_change,
     PinFormat::pin_block,
     pin_block_size,
     {},
     csp_mse_set,
     {},
     csp_cert_file,
     12},
    {select_long_aid, long_aid_key_df, true, long_aid_verify, long_aid_change,
     PinFormat::ascii_padded, 64, long_aid_signing_df, long_aid_mse_set, long_aid_cert_df,
     long_aid_cert_file, 4},
};

// A card holding several applications is driven as the first one found in this order.
constexpr int32_t selection_order[app_count] = {APP_X509V2, APP_LONG_AID, APP_CSP};

constexpr uint8_t pin_control_verify = 2;
constexpr uint8_t pin_control_old = 0;
constexpr uint8_t pin_control_new = 1;
constexpr int32_t pin_block_max_digits = 2 * (pin_block_size - 1);
constexpr uint8_t pin_padding = 0xFF;

constexpr int32_t status_word_size = 2;
constexpr uint8_t sw1_more_data = 0x61;
constexpr uint8_t sw1_wrong_pin = 0x63;
constexpr int32_t max_data_length = 255;
// Choice: a card that keeps announcing more data is given up on after this many fetches.
constexpr int32_t max_get_response_chain = 8;

// A command being built: every append is bounded by the buffer, and the bytes (which may
// hold a PIN) are wiped when it goes out of scope, whatever the path.
class CommandBuffer {
public:
    static constexpr int32_t capacity = 5 + max_data_length;

    CommandBuffer() = default;
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;
    ~CommandBuffer() { secure_wipe(bytes_, sizeof bytes_); }

    void append(Bytes data) {
        if (overflow_ || data.size() > static_cast<size_t>(capacity - length_)) {
            overflow_ = true;
            return;
        }
        std::copy(data.begin(), data.end(), bytes_ + length_);
        length_ += static_cast<int32_t>(data.size());
    }
    void put(uint8_t byte) { append(Bytes(&byte, 1)); }
    void fill(uint8_t byte, int32_t count) {
        for (int32_t i = 0; i < count; ++i) put(byte);
    }
    int send() {
        if (overflow_) {
            card_last_error = result_card_command_failed;
            return 0;
        }
        return card_send(bytes_, length_);
    }

private:
    uint8_t bytes_[capacity] = {};
    int32_t length_ = 0;
    bool overflow_ = false;
};

const AppCommands* current_app() {
    if (app_kind < 0 || app_kind >= app_count) return nullptr;
    return &app_commands[app_kind];
}

int send_template(Bytes command) {
    return card_send(command.data(), static_cast<int32_t>(command.size()));
}

// PIN(k): the PIN's first k characters as ASCII, then FF up to k bytes.
void append_padded_pin(CommandBuffer& command, const char* pin, int32_t field_size) {
    int32_t length = static_cast<int32_t>(strnlen(pin, static_cast<size_t>(field_size)));
    command.append(Bytes(reinterpret_cast<const uint8_t*>(pin), static_cast<size_t>(length)));
    command.fill(pin_padding, field_size - length);
}

void append_pin(CommandBuffer& command, const AppCommands& app, const char* pin, uint8_t control) {
    const char* text = pin ? pin : "";
    if (app.pin_format == PinFormat::ascii_padded) {
        append_padded_pin(command, text, app.pin_field_size);
        return;
    }
    uint8_t block[pin_block_size];
    card_pin_block(text, control, block);
    command.append(block);
    secure_wipe(block, sizeof block);
}

// One exchange: the answer lands in response_buffer and its status word is recorded.
bool exchange(const uint8_t* command, int32_t n) {
    std::memset(response_buffer, 0, sizeof response_buffer);
    io_length = n;
    PcscResult result = pcsc_transmit(command, &io_length, response_buffer, response_buffer_size);
    last_status_word = 0;
    if (result != pcsc_success) {
        io_length = 0;
        return false;
    }
    last_status_word =
        static_cast<uint16_t>(response_buffer[io_length - 2] << 8 | response_buffer[io_length - 1]);
    return true;
}

int fail_with_status() {
    card_last_error = result_card_command_failed;
    if (last_status_word >> 8 == sw1_wrong_pin) attempts_left = last_status_word & 0x0F;
    return 0;
}

int32_t answer_data_length() { return io_length - status_word_size; }

}  // namespace

// ISO 7816-4: 61xx announces xx bytes to be fetched with GET RESPONSE, which replaces the
// answer; any status other than 9000 after that is a failure.
int card_send(const uint8_t* command, int32_t n) {
    uint8_t get_response[sizeof get_response_header + 1];
    std::memcpy(get_response, get_response_header, sizeof get_response_header);
    const uint8_t* next = command;
    int32_t next_length = n;
    for (int32_t fetches = 0;; ++fetches) {
        if (!exchange(next, next_length)) {
            card_last_error = result_card_command_failed;
            return 0;
        }
        if (last_status_word >> 8 != sw1_more_data) break;
        if (fetches == max_get_response_chain) return fail_with_status();
        get_response[sizeof get_response_header] = static_cast<uint8_t>(last_status_word);
        next = get_response;
        next_length = sizeof get_response;
    }
    if (last_status_word != status_ok) return fail_with_status();
    card_last_error = result_ok;
    return 1;
}

int card_select_application() {
    app_kind = APP_X509V2;
    for (int32_t kind : selection_order) {
        if (send_template(app_commands[kind].select_application)) {
            app_kind = kind;
            return 1;
        }
    }
    return 0;
}

int card_select_key_df() {
    const AppCommands* app = current_app();
    if (!app) return fail_with_status();
    return app->select_key_df.empty() ? 1 : send_template(app->select_key_df);
}

int card_verify_pin(const char* pin) {
    const AppCommands* app = current_app();
    if (!app) return fail_with_status();
    if (app->key_df_before_pin && !card_select_key_df()) return 0;
    CommandBuffer command;
    command.append(app->verify);
    append_pin(command, *app, pin, pin_control_verify);
    return command.send();
}

int card_change_pin_command(const char* old_pin, const char* new_pin) {
    const AppCommands* app = current_app();
    if (!app) return fail_with_status();
    if (app->key_df_before_pin && !card_select_key_df()) return 0;
    CommandBuffer command;
    command.append(app->change);
    append_pin(command, *app, old_pin, pin_control_old);
    append_pin(command, *app, new_pin, pin_control_new);
    return command.send();
}

int card_set_signing_env(int first) {
    const AppCommands* app = current_app();
    bool ready =
        app && (!first || app->select_signing_df.empty() || send_template(app->select_signing_df));
    if (ready && send_template(app->mse_set)) return 1;
    if (!app) fail_with_status();
    pcsc_close();
    return 0;
}

int card_compute_signature(const uint8_t* data, int32_t n) {
    // Lc is one byte: 1 to 255 data bytes can be carried.
    if (!data || n < 1 || n > max_data_length) {
        card_last_error = result_card_command_failed;
        return 0;
    }
    CommandBuffer command;
    command.append(compute_signature_header);
    command.put(static_cast<uint8_t>(n));
    command.append(Bytes(data, static_cast<size_t>(n)));
    return command.send();
}

namespace {

int32_t announced_file_size(const AppCommands& app) {
    int32_t offset = app.file_size_offset;
    if (answer_data_length() < offset + 2) return -1;
    return response_buffer[offset] << 8 | response_buffer[offset + 1];
}

int read_binary(int32_t offset, int32_t le) {
    CommandBuffer command;
    command.append(read_binary_header);
    command.put(static_cast<uint8_t>(offset >> 8));
    command.put(static_cast<uint8_t>(offset & 0xFF));
    command.put(static_cast<uint8_t>(le));
    return command.send();
}

}  // namespace

int card_read_cert_file() {
    std::memset(cert_file, 0, sizeof cert_file);
    cert_file_length = 0;
    const AppCommands* app = current_app();
    if (!app) return fail_with_status();
    if (!app->select_cert_df.empty() && !send_template(app->select_cert_df)) return 0;
    if (!send_template(app->select_cert_file)) return 0;
    int32_t remaining = announced_file_size(*app);
    // Choice: a file that does not fit cert_file, or an answer without the size, is refused.
    if (remaining < 0 || remaining > cert_file_size) return fail_with_status();
    while (remaining > 0) {
        if (!read_binary(cert_file_length, std::min(remaining, max_data_length))) return 0;
        int32_t received = answer_data_length();
        // An empty answer would never finish; a longer one than asked would overrun.
        if (received <= 0 || received > remaining) return fail_with_status();
        std::memcpy(cert_file + cert_file_length, response_buffer, static_cast<size_t>(received));
        cert_file_length += received;
        remaining -= received;
    }
    return 1;
}

void card_pin_block(const char* pin, uint8_t control, uint8_t block[pin_block_size]) {
    std::memset(block, pin_padding, pin_block_size);
    int32_t taken = 0;
    while (pin && pin[taken] >= '0' && pin[taken] <= '9') ++taken;
    block[0] = static_cast<uint8_t>(control << 4 | (taken & 0x0F));
    int32_t packed = std::min(taken, pin_block_max_digits);
    for (int32_t i = 0; i < packed; ++i) {
        uint8_t digit = static_cast<uint8_t>(pin[i] - '0');
        uint8_t& byte = block[1 + i / 2];
        byte = i % 2 == 0 ? static_cast<uint8_t>(digit << 4) : static_cast<uint8_t>(byte | digit);
    }
}
