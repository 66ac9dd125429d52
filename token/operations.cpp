#include <cstring>

#include "device/device.h"
#include "signdata/encoding.h"
#include "signdata/string_list.h"
#include "token/token.h"

namespace {

constexpr int32_t serial_number_size = sizeof token_info.serialNumber;

int token_get_last_error() { return token_last_error; }

void token_set_last_error(int code) { token_last_error = code; }

int token_get_location(char* output, int32_t* out_length) {
    token_last_error = result_ok;
    if (session == 0) return 0;
    if (!output || !out_length || *out_length < serial_number_size + 1) {
        token_last_error = result_buffer_too_small;
        return 0;
    }
    // The blank padding belongs to the serial number: the page gets all 16 characters.
    std::memcpy(output, token_info.serialNumber, serial_number_size);
    output[serial_number_size] = '\0';
    *out_length = serial_number_size;
    return 1;
}

// Only certificates the token shows without log-in are found.
int token_get_certificate(int kind, char* output, int32_t* out_length) {
    if (session == 0 || !output || !out_length) return 0;
    token_certs_load();
    const TokenCert* cert = token_certs.get();
    while (cert && cert->client_auth != kind) cert = cert->next.get();
    if (cert) encode_base64(output, out_length, cert->der.get(), cert->der_length);
    token_certs_discard();
    return 0;
}

int token_add_text(const char* text) {
    token_last_error = result_ok;
    store_text(text ? text : "");
    return 1;
}

int token_get_nonstd_chars(char* output, int32_t capacity) {
    token_last_error = result_ok;
    if (!output || nonstd_take(output, capacity) != 0) {
        token_last_error = result_nonstd_buffer_too_small;
        return 0;
    }
    return 1;
}

int token_get_nonstd_chars_size() {
    token_last_error = result_ok;
    return nonstd_size();
}

// Copies a stored entry with its NUL; `too_small` is the code when it does not fit.
int copy_stored_entry(const StringList* list, int32_t index, char* output, int32_t capacity,
                      int too_small) {
    token_last_error = result_ok;
    const char* entry = string_list_get(index, list);
    if (!entry) {
        token_last_error = result_no_stored_entry;
        return 0;
    }
    const size_t size = std::strlen(entry) + 1;
    if (!output || capacity < 0 || size > static_cast<size_t>(capacity)) {
        token_last_error = too_small;
        return 0;
    }
    std::memcpy(output, entry, size);
    return 1;
}

int token_get_signature(int32_t index, char* output, int32_t capacity) {
    return copy_stored_entry(&stored_signatures, index, output, capacity, result_buffer_too_small);
}

int token_get_nonstd_stored(int32_t index, char* output, int32_t capacity) {
    return copy_stored_entry(&stored_nonstd, index, output, capacity,
                             result_nonstd_buffer_too_small);
}

int token_get_nonstd_stored_len(int32_t index) {
    token_last_error = result_ok;
    const char* entry = string_list_get(index, &stored_nonstd);
    if (!entry) {
        token_last_error = result_no_stored_entry;
        return -1;
    }
    return static_cast<int>(std::strlen(entry));
}

int token_clear_stored() {
    token_last_error = result_ok;
    string_lists_clear();
    return 1;
}

const DeviceOps token_ops = {
    token_sign_text,
    token_sign_hash,
    token_sign_login,
    token_finish,
    token_get_location,
    token_get_last_error,
    nullptr,
    token_change_pin,
    token_add_text,
    token_get_nonstd_chars,
    token_get_nonstd_chars_size,
    token_sign_stored,
    token_sign_stored_hash,
    token_get_signature,
    token_get_nonstd_stored,
    token_get_nonstd_stored_len,
    token_clear_stored,
    nullptr,
    token_set_last_error,
    token_get_certificate,
};

}  // namespace

int token_finish() {
    if (session == 0) return 0;
    token_certs_discard();
    function_list->C_Logout(session);
    return 1;
}

int token_init_ops(DeviceOps* ops) {
    *ops = DeviceOps{};
    if (token_module_open() != 0) return 0;
    *ops = token_ops;
    return 1;
}
