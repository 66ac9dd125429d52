// The chip card's DeviceOps: every operation reconnects to the card, and every one
// leaves it unpowered and the PC/SC context released, whatever the outcome.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "card/commands.h"
#include "card/envelope.h"
#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "device/shared_slots.h"
#include "signdata/encoding.h"
#include "signdata/sha1.h"
#include "signdata/stored_entries.h"
#include "signdata/string_list.h"
#include "signdata/wipe.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

CardState& state = card_state;

// DER content of the attribute type localityName (2.5.4.7) and the PrintableString tag.
constexpr uint8_t locality_marker[] = {0x55, 0x04, 0x07, 0x13};
constexpr uint8_t der_long_form = 0x80;
constexpr int32_t message_text_size = 2000;
constexpr int32_t hash_buffer_size = 256;
constexpr int32_t digits_only = 1;
constexpr int dialog_ok = 1;
constexpr int dialog_cancelled = -1;

using PinBuffer = SecretBuffer<char, pin_buffer_size>;

int card_finish() {
    pcsc_close();
    return 1;
}

int close_with(int result) {
    card_finish();
    return result;
}

int fail_with(int32_t code) {
    state.last_error = code;
    return 0;
}

const char* message_text(const char* key) {
    const char* text = message_lookup(key);
    return text ? text : "";
}

void show_bad_pin() {
    char text[message_text_size];
    std::snprintf(text, sizeof text, "%s\n%d%s", message_text("BAD_PIN"), state.attempts_left,
                  message_text("ATTEMPTS_LEFT"));
    message_box(text);
}

int card_pin_prompt() {
    PinBuffer pin;
    for (;;) {
        int answer = pin_dialog_enter(pin.bytes, pin_buffer_size, digits_only, DevicePicture::card);
        if (answer == dialog_cancelled) return fail_with(result_pin_cancelled);
        if (answer != dialog_ok) return 0;
        if (!pin.bytes[0]) continue;
        const int verified = card_verify_pin(pin.bytes);
        // The PIN is gone before any message box opens: a box keeps the process waiting on
        // the user, and its memory may be read (a core dump, a swap file) meanwhile.
        pin.wipe();
        if (verified) return 1;
        // No answer at all: the card is gone, asking again cannot help.
        if (state.last_status_word == 0) return 0;
        show_bad_pin();
    }
}

int card_login() {
    if (!card_find() || !card_select_application()) return close_with(0);
    bool ready = state.app_kind == APP_LONG_AID ? card_select_key_df() && card_pin_prompt()
                                                : card_pin_prompt() && card_select_key_df();
    return ready ? 1 : close_with(0);
}

int card_open_cert_file(CardBytes* file) {
    return card_find() && card_select_application() && card_select_key_df() &&
           card_read_cert_file(file);
}

// The card's signature of n bytes, checked against `capacity`, the caller's output.
int card_signature(const uint8_t* data, int32_t n, int32_t capacity, CardBytes* signature) {
    if (!card_compute_signature(data, n, signature)) return 0;
    if (signature->size() > static_cast<size_t>(capacity)) {
        return fail_with(result_buffer_too_small);
    }
    // An answer without data would be reported as an empty signature.
    if (signature->empty()) return fail_with(result_card_command_failed);
    return 1;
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
    CardBytes signature;
    if (!card_signature(digest, sha1_digest_size, capacity, &signature)) return close_with(0);
    // The envelope carries exactly one 1024-bit RSA signature; any other would be cut.
    if (signature.size() != envelope_signature_size) {
        return close_with(fail_with(result_card_command_failed));
    }
    card_build_envelope(signature.data(), digest);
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
    CardBytes signature;
    if (!card_signature(decoded, decoded_length, *out_length, &signature)) return 0;
    return encode_base64(output, out_length, signature.data(),
                         static_cast<int32_t>(signature.size())) == base64_ok;
}

using EntrySigner = int (*)(const char* entry, int32_t length, char* output, int32_t* out_length);

// One entry of a batch: the signing key is prepared before each signature, the first
// time with the directory selection that LONG_AID needs once per operation.
template <EntrySigner sign>
int sign_stored_entry(int32_t index, const char* entry, char* output, int32_t* out_length) {
    if (!card_set_signing_env(index == 0)) return 0;
    return sign(entry, static_cast<int32_t>(std::strlen(entry)), output, out_length);
}

// Logs in once and signs every stored entry up to the first empty one.
int sign_each_stored(StoredEntrySigner sign_one) {
    state.last_error = result_ok;
    const StoredBatch batch;
    if (!card_login()) return close_with(0);
    return close_with(stored_batch_sign_each(batch, sign_one));
}

enum class PinChange { skipped, mismatch, changed, refused, card_gone };

// One confirmed PIN change dialog. All three PINs are wiped before the caller shows the
// outcome, as before every message box.
PinChange card_try_pin_change(PinBuffer& old_pin, PinBuffer& new_pin, PinBuffer& repeat) {
    PinChange outcome = PinChange::skipped;
    if (!old_pin.bytes[0] && !new_pin.bytes[0]) {
        outcome = PinChange::skipped;
    } else if (std::strncmp(repeat.bytes, new_pin.bytes, pin_change_size) != 0) {
        outcome = PinChange::mismatch;
    } else if (card_change_pin_command(old_pin.bytes, new_pin.bytes)) {
        outcome = PinChange::changed;
    } else {
        outcome = state.last_status_word == 0 ? PinChange::card_gone : PinChange::refused;
    }
    old_pin.wipe();
    new_pin.wipe();
    repeat.wipe();
    return outcome;
}

void show_pin_change_outcome(PinChange outcome) {
    switch (outcome) {
        case PinChange::mismatch:
            message_box(message_text("PIN_MISMATCH"));
            break;
        case PinChange::changed:
            message_box(message_text("PIN_CHANGE_OK"));
            break;
        case PinChange::refused:
            show_bad_pin();
            break;
        case PinChange::skipped:
        case PinChange::card_gone:
            break;
    }
}

// Where the first PrintableString localityName of the certificate file holds its value.
int32_t find_locality(CardBytes file, int32_t* value_length) {
    const uint8_t* begin = file.data();
    const uint8_t* end = begin + file.size();
    const uint8_t* found =
        std::search(begin, end, std::begin(locality_marker), std::end(locality_marker));
    // The marker must leave room for the length byte; only then is it addressed.
    if (end - found <= static_cast<std::ptrdiff_t>(sizeof locality_marker)) return -1;
    const uint8_t* length_byte = found + sizeof locality_marker;
    // Choice: a DER long-form length (a value of 128 bytes or more) counts as not found.
    if (*length_byte >= der_long_form || *length_byte > end - length_byte - 1) return -1;
    *value_length = *length_byte;
    return static_cast<int32_t>(length_byte + 1 - begin);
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
    state.last_error = result_ok;
    if (!output || !out_length) return 0;
    // The caller's capacity bounds the copy (the script API passes 1024).
    int32_t capacity = *out_length;
    *out_length = 0;
    CardBytes file;
    if (!card_open_cert_file(&file)) return close_with(0);
    int32_t value_length = 0;
    int32_t value = find_locality(file, &value_length);
    if (value < 0) return close_with(fail_with(result_no_certificate_value));
    if (value_length >= capacity) return close_with(fail_with(result_buffer_too_small));
    std::memcpy(output, file.data() + value, static_cast<size_t>(value_length));
    *out_length = value_length;
    return close_with(1);
}

int card_change_pin() {
    state.last_error = result_ok;
    if (!card_find() || !card_select_application()) return close_with(0);
    PinBuffer old_pin, new_pin, repeat;
    int result = 0;
    while (pin_dialog_change(old_pin.bytes, new_pin.bytes, repeat.bytes, pin_change_size,
                             digits_only, DevicePicture::card) == dialog_ok) {
        const PinChange outcome = card_try_pin_change(old_pin, new_pin, repeat);
        if (outcome == PinChange::changed) result = 1;
        show_pin_change_outcome(outcome);
        // No answer at all: the card is gone, so no PIN was refused and asking again
        // cannot help.
        if (outcome == PinChange::changed || outcome == PinChange::card_gone) break;
    }
    return close_with(result);
}

int card_sign_stored() { return sign_each_stored(sign_stored_entry<card_sign_digest_of_text>); }

int card_sign_stored_hash() { return sign_each_stored(sign_stored_entry<sign_decoded_hash>); }

// The card holds one certificate: the kind is not looked at. The result is 0 whatever
// happens; the caller reads the text.
int card_get_certificate(int, char* output, int32_t* out_length) {
    state.last_error = result_ok;
    CardBytes file;
    if (card_open_cert_file(&file) && output && out_length) {
        encode_base64(output, out_length, file.data(), static_cast<int32_t>(file.size()));
    }
    return close_with(0);
}

constexpr SharedSlotRules card_rules = {
    .last_error = &card_state.last_error,
    .list_slots_report_success = false,
    .nonstd_stored_too_small = result_buffer_too_small,
};

// The chip card signs a login challenge as it signs a text.
constexpr DeviceOps card_ops = dev_with_shared_slots<card_rules>({
    .sign_text = card_sign_text,
    .sign_hash = card_sign_hash,
    .sign_login = card_sign_text,
    .finish = card_finish,
    .get_location = card_get_location,
    .change_pin = card_change_pin,
    .sign_stored = card_sign_stored,
    .sign_stored_hash = card_sign_stored_hash,
    .get_certificate = card_get_certificate,
});

}  // namespace

// A selection that reaches the card leaves the last result code as the previous operation
// left it: the commands of the search report success, and getLastError after a failed
// operation (which selects the card again) must read that failure.
int card_init_ops(DeviceOps* ops) {
    *ops = DeviceOps{};
    const int32_t previous_result = state.last_error;
    int found = card_find();
    if (found != 1) return found;
    state.last_error = previous_result;
    *ops = card_ops;
    return 1;
}
