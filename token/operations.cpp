/*
 * Provides the token's device operations: the serial number as its location, one certificate as
 * base64, a log-out, and the table that sets up the other operations. token_get_certificate loads
 * the certificate list, picks the first entry whose client_auth equals kind, encodes its DER and
 * drops the list again. token_init_ops hands out token_ops only after token_module_open has opened
 * a session; dev_with_shared_slots combines the listed functions with the shared slot rules.
 */
#include <cstring>

#include "device/device.h"
#include "device/shared_slots.h"
#include "signdata/encoding.h"
#include "token/token.h"

namespace {

// CK_TOKEN_INFO's serialNumber is a fixed blank-padded field without a terminating zero, so the
// output needs one byte more than this size.
constexpr int32_t serial_number_size = sizeof token_state.token_info.serialNumber;

int token_get_location(char* output, int32_t* out_length) {
    token_state.last_error = result_ok;
    // Without a session nothing is written and the result stays result_ok.
    if (token_state.session == 0) return 0;
    // With the 16-byte field, *out_length must be at least 17 on entry; on success it is set to
    // 16.
    if (!output || !out_length || *out_length < serial_number_size + 1) {
        token_state.last_error = result_buffer_too_small;
        return 0;
    }
    // The blank padding belongs to the serial number: the page gets all 16 characters.
    std::memcpy(output, token_state.token_info.serialNumber, serial_number_size);
    output[serial_number_size] = '\0';
    *out_length = serial_number_size;
    return 1;
}

// Only certificates the token shows without log-in are found.
int token_get_certificate(int kind, char* output, int32_t* out_length) {
    if (token_state.session == 0 || !output || !out_length) return 0;
    token_certs_load();
    const TokenCert* cert = token_state.certs.get();
    while (cert && cert->client_auth != kind) cert = cert->next.get();
    // kind is compared with client_auth, which is 1 for a certificate allowing client
    // authentication and 0 otherwise.
    if (cert) encode_base64(output, out_length, cert->der.get(), cert->der_length);
    token_certs_discard();
    return 0;
}

constexpr SharedSlotRules token_rules = {
    .last_error = &token_state.last_error,
    .list_slots_report_success = true,
    .nonstd_stored_too_small = result_nonstd_buffer_too_small,
};

constexpr DeviceOps token_ops = dev_with_shared_slots<token_rules>({
    .sign_text = token_sign_text,
    .sign_hash = token_sign_hash,
    .sign_login = token_sign_login,
    .finish = token_finish,
    .get_location = token_get_location,
    .change_pin = token_change_pin,
    .sign_stored = token_sign_stored,
    .sign_stored_hash = token_sign_stored_hash,
    .get_certificate = token_get_certificate,
});

}  // namespace

int token_finish() {
    if (token_state.session == 0) return 0;
    token_certs_discard();
    token_state.function_list->C_Logout(token_state.session);
    return 1;
}

// The table is cleared first so a failed open leaves the caller with no operations at all.
int token_init_ops(DeviceOps* ops) {
    *ops = DeviceOps{};
    if (token_module_open() != 0) return 0;
    *ops = token_ops;
    return 1;
}
