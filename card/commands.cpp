#include "card/commands.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "signdata/wipe.h"

namespace {

using Bytes = std::span<const uint8_t>;

CardState& state = card_state;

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

// The PIN fields: the ASCII PIN padded with FF to 15 or 64 bytes, or one pin_block.
// VERIFY carries one field and CHANGE REFERENCE DATA two, so their Lc comes from it.
constexpr uint8_t x509v2_pin_field = 15;
constexpr uint8_t long_aid_pin_field = 64;
constexpr uint8_t csp_pin_field = pin_block_size;

constexpr uint8_t x509v2_verify[] = {0x00, 0x20, 0x00, 0x80, x509v2_pin_field};
constexpr uint8_t long_aid_verify[] = {0x00, 0x20, 0x00, 0x81, long_aid_pin_field};
constexpr uint8_t csp_verify[] = {0x00, 0x20, 0x00, 0x80, csp_pin_field};

// LONG_AID changes its PIN under P2 01, not the 81 of its VERIFY.
constexpr uint8_t x509v2_change[] = {0x00, 0x24, 0x00, 0x80, 2 * x509v2_pin_field};
constexpr uint8_t long_aid_change[] = {0x00, 0x24, 0x00, 0x01, 2 * long_aid_pin_field};
constexpr uint8_t csp_change[] = {0x00, 0x24, 0x00, 0x80, 2 * csp_pin_field};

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
    int32_t kind;  // the state.app_kind this entry serves
    Bytes select_application;
    Bytes select_key_df = {};        // empty: the key sits in the application's own directory
    bool key_df_before_pin = false;  // VERIFY and CHANGE REFERENCE DATA need the key DF first
    Bytes verify;                    // header and Lc; the PIN field follows
    Bytes change;                    // header and Lc; the old and the new PIN field follow
    PinFormat pin_format;
    int32_t pin_field_size;
    Bytes select_signing_df = {};  // before the first MSE SET of an operation only
    Bytes mse_set;
    Bytes select_cert_df = {};
    Bytes select_cert_file;
    int32_t file_size_offset;  // of the size bytes in the file control information
};

constexpr AppCommands x509v2_commands = {
    .kind = APP_X509V2,
    .select_application = select_x509v2,
    .select_key_df = x509v2_key_df,
    .verify = x509v2_verify,
    .change = x509v2_change,
    .pin_format = PinFormat::ascii_padded,
    .pin_field_size = x509v2_pin_field,
    .mse_set = x509v2_mse_set,
    .select_cert_file = x509v2_cert_file,
    .file_size_offset = 4,
};

constexpr AppCommands csp_commands = {
    .kind = APP_CSP,
    .select_application = select_csp,
    .verify = csp_verify,
    .change = csp_change,
    .pin_format = PinFormat::pin_block,
    .pin_field_size = csp_pin_field,
    .mse_set = csp_mse_set,
    .select_cert_file = csp_cert_file,
    .file_size_offset = 12,
};

constexpr AppCommands long_aid_commands = {
    .kind = APP_LONG_AID,
    .select_application = select_long_aid,
    .select_key_df = long_aid_key_df,
    .key_df_before_pin = true,
    .verify = long_aid_verify,
    .change = long_aid_change,
    .pin_format = PinFormat::ascii_padded,
    .pin_field_size = long_aid_pin_field,
    .select_signing_df = long_aid_signing_df,
    .mse_set = long_aid_mse_set,
    .select_cert_df = long_aid_cert_df,
    .select_cert_file = long_aid_cert_file,
    .file_size_offset = 4,
};

// Indexed by state.app_kind.
constexpr const AppCommands* app_commands[app_count] = {&x509v2_commands, &csp_commands,
                                                        &long_aid_commands};

// Lc (byte 4) of a whole template states the number of data bytes after it.
constexpr bool lc_counts_data(Bytes command) {
    return command.empty() || command.size() == 5u + command[4];
}

// Every Lc of an application agrees with the bytes that follow it.
constexpr bool lengths_agree(const AppCommands& app) {
    return lc_counts_data(app.select_application) && lc_counts_data(app.select_key_df) &&
           lc_counts_data(app.select_signing_df) && lc_counts_data(app.mse_set) &&
           lc_counts_data(app.select_cert_df) && lc_counts_data(app.select_cert_file) &&
           app.verify.size() == 5 && app.verify[4] == app.pin_field_size &&
           app.change.size() == 5 && app.change[4] == 2 * app.pin_field_size;
}

constexpr bool table_sound() {
    for (int32_t kind = 0; kind < app_count; ++kind) {
        if (app_commands[kind]->kind != kind || !lengths_agree(*app_commands[kind])) return false;
    }
    return true;
}
static_assert(table_sound(), "an application's commands disagree with their Lc or state.app_kind");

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

    void append(Bytes data) {
        if (overflow_ || data.size() > static_cast<size_t>(capacity - length_)) {
            overflow_ = true;
            return;
        }
        std::copy(data.begin(), data.end(), bytes_.bytes + length_);
        length_ += static_cast<int32_t>(data.size());
    }
    void put(uint8_t byte) { append(Bytes(&byte, 1)); }
    void fill(uint8_t byte, int32_t count) {
        for (int32_t i = 0; i < count; ++i) put(byte);
    }
    int send() {
        if (overflow_) {
            state.last_error = result_card_command_failed;
            return 0;
        }
        return card_send(bytes_.bytes, length_);
    }

private:
    SecretBuffer<uint8_t, capacity> bytes_;
    int32_t length_ = 0;
    bool overflow_ = false;
};

const AppCommands* current_app() {
    if (state.app_kind < 0 || state.app_kind >= app_count) return nullptr;
    return app_commands[state.app_kind];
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
    SecretBuffer<uint8_t, pin_block_size> block;
    card_pin_block(text, control, block.bytes);
    command.append(block.bytes);
}

// One exchange: the answer lands in response_buffer and its status word is recorded.
bool exchange(const uint8_t* command, int32_t n) {
    uint8_t* answer = state.response_buffer;
    std::memset(answer, 0, sizeof state.response_buffer);
    state.io_length = n;
    PcscResult result = pcsc_transmit(command, &state.io_length, answer, response_buffer_size);
    state.last_status_word = 0;
    if (result != pcsc_success) {
        state.io_length = 0;
        return false;
    }
    const int32_t end = state.io_length;
    state.last_status_word = static_cast<uint16_t>(answer[end - 2] << 8 | answer[end - 1]);
    return true;
}

int fail_with_status() {
    state.last_error = result_card_command_failed;
    if (state.last_status_word >> 8 == sw1_wrong_pin)
        state.attempts_left = state.last_status_word & 0x0F;
    return 0;
}

// The last answer's data, without its status word.
CardBytes answer_data() {
    return CardBytes(state.response_buffer,
                     static_cast<size_t>(std::max(state.io_length - status_word_size, 0)));
}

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
            state.last_error = result_card_command_failed;
            return 0;
        }
        if (state.last_status_word >> 8 != sw1_more_data) break;
        if (fetches == max_get_response_chain) return fail_with_status();
        get_response[sizeof get_response_header] = static_cast<uint8_t>(state.last_status_word);
        next = get_response;
        next_length = sizeof get_response;
    }
    if (state.last_status_word != status_ok) return fail_with_status();
    state.last_error = result_ok;
    return 1;
}

int card_select_application() {
    state.app_kind = APP_X509V2;
    for (int32_t kind : selection_order) {
        if (send_template(app_commands[kind]->select_application)) {
            state.app_kind = kind;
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

// A signing key that cannot be prepared ends the operation: the card is closed here.
int card_set_signing_env(int first) {
    const AppCommands* app = current_app();
    bool ready =
        app && (!first || app->select_signing_df.empty() || send_template(app->select_signing_df));
    if (ready && send_template(app->mse_set)) return 1;
    if (!app) fail_with_status();
    pcsc_close();
    return 0;
}

int card_compute_signature(const uint8_t* data, int32_t n, CardBytes* signature) {
    // Lc is one byte: 1 to 255 data bytes can be carried.
    if (!data || n < 1 || n > max_data_length) {
        state.last_error = result_card_command_failed;
        return 0;
    }
    CommandBuffer command;
    command.append(compute_signature_header);
    command.put(static_cast<uint8_t>(n));
    command.append(Bytes(data, static_cast<size_t>(n)));
    if (!command.send()) return 0;
    if (signature) *signature = answer_data();
    return 1;
}

namespace {

int32_t announced_file_size(const AppCommands& app) {
    const CardBytes answer = answer_data();
    const size_t offset = static_cast<size_t>(app.file_size_offset);
    if (answer.size() < offset + 2) return -1;
    return answer[offset] << 8 | answer[offset + 1];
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

int card_read_cert_file(CardBytes* file) {
    uint8_t* const content = state.cert_file;
    int32_t& length = state.cert_file_length;
    std::memset(content, 0, sizeof state.cert_file);
    length = 0;
    const AppCommands* app = current_app();
    if (!app) return fail_with_status();
    if (!app->select_cert_df.empty() && !send_template(app->select_cert_df)) return 0;
    if (!send_template(app->select_cert_file)) return 0;
    int32_t remaining = announced_file_size(*app);
    // Choice: a file that does not fit cert_file, or an answer without the size, is refused.
    if (remaining < 0 || remaining > cert_file_size) return fail_with_status();
    while (remaining > 0) {
        if (!read_binary(length, std::min(remaining, max_data_length))) return 0;
        const CardBytes received = answer_data();
        const int32_t count = static_cast<int32_t>(received.size());
        // An empty answer would never finish; a longer one than asked would overrun.
        if (count <= 0 || count > remaining) return fail_with_status();
        std::memcpy(content + length, received.data(), received.size());
        length += count;
        remaining -= count;
    }
    if (file) *file = CardBytes(content, static_cast<size_t>(length));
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
