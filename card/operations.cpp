// The chip card's DeviceOps: every operation reconnects to the card, and every one
// leaves it unpowered and the PC/SC context released, whatever the outcome.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "card/commands.h"
#include "card/envelope.h"
#include "card/pcsc.h"
#include "device/device.h"
#include "signdata/encoding.h"
#include "signdata/sha1.h"
#include "signdata/string_list.h"
#include "signdata/wipe.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

// DER content of the attribute type localityName (2.5.4.7) and the PrintableString tag.
constexpr uint8_t locality_marker[] = {0x55, 0x04, 0x07, 0x13};
constexpr uint8_t der_long_form = 0x80;
constexpr int32_t message_text_size = 2000;
constexpr int32_t stored_output_size = 1024;
constexpr int32_t hash_buffer_size = 256;
constexpr int32_t digits_only = 1;
constexpr int dialog_ok = 1;
constexpr int dialog_cancelled = -1;

// A PIN held for one operation, wiped when it goes out of scope on every path.
struct PinBuffer {
    char text[pin_buffer_size] = {};
    PinBuffer() = default;
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;
    ~PinBuffer() { secure_wipe(text, sizeof text); }
};

int card_finish() {
    pcsc_close();
    return 1;
}

int close_with(int result) {
    card_finish();
    return result;
}

int fail_with(int32_t code) {
    card_last_error = code;
    return 0;
}

const char* message_text(const char* key) {
    const char* text = message_lookup(key);
    return text ? text : "";
}

void show_bad_pin() {
    char text[message_text_size];
    std::snprintf(text, sizeof text, "%s\n%d%s", message_text("BAD_PIN"), attempts_left,
                  message_text("ATTEMPTS_LEFT"));
    message_box(text);
}

int card_pin_prompt() {
    PinBuffer pin;
    for (;;) {
        int answer = pin_dialog_enter(pin.text, pin_buffer_size, digits_only, DevicePicture::card);
        if (answer == dialog_cancelled) return fail_with(result_pin_cancelled);
        if (answer != dialog_ok) return 0;
        if (!pin.text[0]) continue;
        if (card_verify_pin(pin.text)) return 1;
        // No answer at all: the card is gone, asking again cannot help.
        if (last_status_word == 0) return 0;
        show_bad_pin();
    }
}

int card_login() {
    if (!card_find() || !card_select_application()) return close_with(0);
    bool ready = app_kind == APP_LONG_AID ? card_select_key_df() && card_pin_prompt()
                                          : card_pin_prompt() && card_select_key_df();
    return ready ? 1 : close_with(0);
}

int card_open_cert_file() {
    return card_find() && card_select_application() && card_select_key_df() &&
           card_read_cert_file();
}

// Moves the pending nonstandard-character list of the text just signed into stored_nonstd.
void store_pending_nonstd() {
    int32_t size = nonstd_size();
    if (size <= 0) return;
    std::vector<char> list(static_cast<size_t>(size));
    if (nonstd_take(list.data(), size) == 0) store_nonstd(list.data());
}

// The card's answer data as the signature; `capacity` is the caller's output.
int32_t checked_signature_length(int32_t capacity) {
    int32_t length = io_length - 2;
    if (length > capacity) {
        card_last_error = result_buffer_too_small;
        return -1;
    }
    // An answer without data would be reported as an empty signature.
    if (length <= 0) {
        card_last_error = result_card_command_failed;
        return -1;
    }
    return length;
}

int card_sign_digest_of_text(const char* text, int32_t length, char* output, int32_t* out_length) {
    if (!text || !output || !out_length || length < 0) return close_with(0);
    int32_t capacity = *out_length;
    nonstd_scan(reinterpret_cast<const unsigned char*>(text), length);
    std::unique_ptr<char[]> marked = nonstd_insert(text);
    if (!marked) return close_with(0);
    uint8_t digest[sha1_digest_size];
    digest_sha1(marked.get(), std::strlen(marked.get()), digest);
    marked.reset();
    if (!card_compute_signature(digest, sha1_digest_size)) return close_with(0);
    int32_t signature_length = checked_signature_length(capacity);
    if (signature_length < 0) return close_with(0);
    // The envelope carries exactly one 1024-bit RSA signature; any other would be cut.
    if (signature_length != envelope_signature_size) {
        return close_with(fail_with(result_card_command_failed));
    }
    card_build_envelope(response_buffer, digest);
    int32_t written = capacity;
    int encoded = card_envelope_base64(output, &written);
    card_envelope_clear();
    if (encoded != 1) return close_with(fail_with(result_buffer_too_small));
    *out_length = written;
    return 1;
}

// Steps shared by sign_hash and sign_stored_hash: decode, sign, encode; the caller closes.
int sign_decoded_hash(const char* hash, int32_t length, char* output, int32_t* out_length) {
    if (!hash || !output || !out_length) return 0;
    uint8_t decoded[hash_buffer_size];
    int32_t decoded_length = hash_buffer_size;
    if (decode_base64(decoded, &decoded_length, hash, length) != base64_ok) return 0;
    // An empty text leaves the length at the capacity; no hash of 0 or 256 bytes fits Lc.
    if (!card_compute_signature(decoded, decoded_length)) return 0;
    int32_t signature_length = checked_signature_length(*out_length);
    if (signature_length < 0) return 0;
    return encode_base64(output, out_length, response_buffer, signature_length) == base64_ok;
}

int sign_stored_text(const char* text, char* output, int32_t* out_length) {
    return card_sign_digest_of_text(text, static_cast<int32_t>(std::strlen(text)), output,
                                    out_length);
}

int sign_stored_hash_entry(const char* hash, char* output, int32_t* out_length) {
    return sign_decoded_hash(hash, static_cast<int32_t>(std::strlen(hash)), output, out_length);
}

// Logs in once and signs every stored entry up to the first empty one.
int sign_each_stored(int (*sign_one)(const char* entry, char* output, int32_t* out_length)) {
    card_last_error = result_ok;
    if (!card_login()) return close_with(0);
    char output[stored_output_size];
    for (int32_t index = 0;; ++index) {
        const char* entry = string_list_get(index, &stored_texts);
        if (!entry || !*entry) break;
        if (!card_set_signing_env(index == 0)) return close_with(0);
        std::memset(output, 0, sizeof output);
        int32_t length = stored_output_size;
        if (!sign_one(entry, output, &length)) return close_with(0);
        store_signature(output);
        store_pending_nonstd();
    }
    return close_with(1);
}

int copy_stored(const StringList* list, int32_t index, char* output, int32_t capacity) {
    const char* entry = string_list_get(index, list);
    if (!entry) return fail_with(result_no_stored_entry);
    size_t size = std::strlen(entry) + 1;
    if (!output || capacity < 0 || size > static_cast<size_t>(capacity)) {
        return fail_with(result_buffer_too_small);
    }
    std::memcpy(output, entry, size);
    return 1;
}

// Where the first PrintableString localityName of the certificate file holds its value.
int32_t find_locality(int32_t* value_length) {
    const uint8_t* begin = cert_file;
    const uint8_t* end = begin + cert_file_length;
    const uint8_t* found =
        std::search(begin, end, std::begin(locality_marker), std::end(locality_marker));
    // The marker must leave room for the length byte; only then is it addressed.
    if (end - found <= static_cast<std::ptrdiff_t>(sizeof locality_marker)) return -1;
    const uint8_t* length_byte = found + sizeof locality_marker;
    // Choice: a DER long-form length (a value of 128 bytes or more) counts as not found.
    if (*length_byte >= der_long_form || *length_byte > end - length_byte - 1) return -1;
    *value_length = *length_byte;
    return static_cast<int32_t>(length_byte + 1 - cert_file);
}

// ---- the slots ----

int card_sign_text(const char* text, int32_t length, char* output, int32_t* out_length) {
    if (!card_login() || !card_set_signing_env(1)) return close_with(0);
    return close_with(card_sign_digest_of_text(text, length, output, out_length));
}

int card_sign_hash(const char* hash, int32_t length, char* output, int32_t* out_length) {
    if (!card_login() || !card_set_signing_env(1)) return close_with(0);
    return close_with(sign_decoded_hash(hash, length, output, out_length));
}

int card_get_location(char* output, int32_t* out_length) {
    card_last_error = result_ok;
    if (!output || !out_length) return 0;
    // The caller's capacity bounds the copy (the script API passes 1024).
    int32_t capacity = *out_length;
    *out_length = 0;
    if (!card_open_cert_file()) return close_with(0);
    int32_t value_length = 0;
    int32_t value = find_locality(&value_length);
    if (value < 0) return close_with(fail_with(result_no_certificate_value));
    if (value_length >= capacity) return close_with(fail_with(result_buffer_too_small));
    std::memcpy(output, cert_file + value, static_cast<size_t>(value_length));
    *out_length = value_length;
    return close_with(1);
}

int card_get_last_error() { return card_last_error; }

int card_change_pin() {
    card_last_error = result_ok;
    if (!card_find() || !card_select_application()) return close_with(0);
    PinBuffer old_pin, new_pin, repeat;
    int result = 0;
    while (pin_dialog_change(old_pin.text, new_pin.text, repeat.text, pin_change_size, digits_only,
                             DevicePicture::card) == dialog_ok) {
        if (!old_pin.text[0] && !new_pin.text[0]) continue;
        if (std::strncmp(repeat.text, new_pin.text, pin_change_size) != 0) {
            message_box(message_text("PIN_MISMATCH"));
            continue;
        }
        if (card_change_pin_command(old_pin.text, new_pin.text)) {
            message_box(message_text("PIN_CHANGE_OK"));
            result = 1;
            break;
        }
        // No answer at all: the card is gone, so no PIN was refused and asking again
        // cannot help.
        if (last_status_word == 0) break;
        show_bad_pin();
    }
    return close_with(result);
}

int card_add_text(const char* text) {
    store_text(text ? text : "");
    return 1;
}

int card_get_nonstd_chars(char* output, int32_t capacity) {
    if (!output || nonstd_take(output, capacity) == -1) {
        return fail_with(result_nonstd_buffer_too_small);
    }
    return 1;
}

int card_get_nonstd_chars_size() { return nonstd_size(); }

int card_sign_stored() { return sign_each_stored(sign_stored_text); }

int card_sign_stored_hash() { return sign_each_stored(sign_stored_hash_entry); }

int card_get_signature(int32_t index, char* output, int32_t capacity) {
    return copy_stored(&stored_signatures, index, output, capacity);
}

int card_get_nonstd_stored(int32_t index, char* output, int32_t capacity) {
    return copy_stored(&stored_nonstd, index, output, capacity);
}

int card_get_nonstd_stored_len(int32_t index) {
    const char* entry = string_list_get(index, &stored_nonstd);
    if (!entry) {
        card_last_error = result_no_stored_entry;
        return -1;
    }
    return static_cast<int>(std::strlen(entry));
}

int card_clear_stored() {
    string_lists_clear();
    return 1;
}

void card_set_last_error(int code) { card_last_error = code; }

// The card holds one certificate: the kind is not looked at. The result is 0 whatever
// happens; the caller reads the text.
int card_get_certificate(int, char* output, int32_t* out_length) {
    card_last_error = result_ok;
    if (card_open_cert_file() && output && out_length) {
        encode_base64(output, out_length, cert_file, cert_file_length);
    }
    return close_with(0);
}

}  // namespace

int card_init_ops(DeviceOps* ops) {
    *ops = DeviceOps{};
    int found = card_find();
    if (found != 1) return found;
    ops->sign_text = card_sign_text;
    ops->sign_hash = card_sign_hash;
    ops->sign_login = card_sign_text;
    ops->finish = card_finish;
    ops->get_location = card_get_location;
    ops->get_last_error = card_get_last_error;
    ops->change_pin = card_change_pin;
    ops->add_text = card_add_text;
    ops->get_nonstd_chars = card_get_nonstd_chars;
    ops->get_nonstd_chars_size = card_get_nonstd_chars_size;
    ops->sign_stored = card_sign_stored;
    ops->sign_stored_hash = card_sign_stored_hash;
    ops->get_signature = card_get_signature;
    ops->get_nonstd_stored = card_get_nonstd_stored;
    ops->get_nonstd_stored_len = card_get_nonstd_stored_len;
    ops->clear_stored = card_clear_stored;
    ops->set_last_error = card_set_last_error;
    ops->get_certificate = card_get_certificate;
    return 1;
}
