/*
 * Signs caller text, a Base64 hash or a batch of stored texts with a key on the open token
 * session. Each public entry point clears the last result, logs in, runs one signing routine and
 * then calls token_finish. The routines look up the key by kind, sign through token_sign_raw and
 * write the signature as upper-case hex or as Base64 into the caller's buffer. Text passes through
 * nonstd_scan and nonstd_insert and is signed with SHA-1 RSA PKCS#1; a hash is decoded and signed
 * as given with plain RSA PKCS#1.
 */
#include <cstring>
#include <new>

#include "device/device.h"
#include "signdata/encoding.h"
#include "signdata/stored_entries.h"
#include "signdata/string_list.h"
#include "token/token.h"

namespace {

// The caller's text, never read beyond its terminating NUL.
int32_t text_length(const char* text, int32_t length) {
    // A non-positive length counts as empty text; otherwise strnlen stops at the first NUL or at
    // length, whichever comes first.
    if (length <= 0) return 0;
    return static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
}

bool has_room(const int32_t* out_length, int32_t needed) {
    // A null length pointer counts as no room at all.
    return out_length && *out_length >= needed;
}

// Decodes the page's Base64 hash; false for bad, empty or over-long input.
bool decode_hash(const char* hash, int32_t length, uint8_t* bytes, int32_t* count) {
    int32_t needed = 0;
    // The probe passes no buffer, so any answer other than base64_too_small ends the decode as a
    // failure.
    if (decode_base64(nullptr, &needed, hash, length) != base64_too_small) return false;
    *count = static_cast<int32_t>(token_signature_size);
    // count goes in as the capacity of bytes, token_signature_size, and comes back as the decoded
    // length, which must be nonzero.
    return decode_base64(bytes, count, hash, length) == base64_ok && *count > 0;
}

}  // namespace

int token_sign_raw(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, const uint8_t* data,
                   CK_ULONG data_length, uint8_t* signature, CK_ULONG* signature_length) {
    CK_MECHANISM sign_mechanism = {mechanism, nullptr, 0};
    // A failed C_SignInit returns -1 without setting last_error.
    if (token_state.function_list->C_SignInit(token_state.session, &sign_mechanism, key) != CKR_OK)
        return -1;
    // C_Sign overwrites *signature_length with the length it produced, so the buffer's capacity is
    // kept to check that length afterwards.
    const CK_ULONG capacity = *signature_length;
    const CK_RV result =
        token_state.function_list->C_Sign(token_state.session, const_cast<CK_BYTE_PTR>(data),
                                          data_length, signature, signature_length);
    // A length beyond the buffer, or none at all, is no signature.
    if (result != CKR_OK || *signature_length == 0 || *signature_length > capacity) {
        token_state.last_error = result_sign_refused;
        return -1;
    }
    return 0;
}

int token_sign_text_hex(const char* text, int32_t length, char* output, int32_t* out_length,
                        int kind) {
    if (!text || !output || !out_length) return 0;
    // nonstd_scan sees the text only up to its NUL or length; the string built by nonstd_insert is
    // what gets signed, and a null result stops here.
    nonstd_scan(reinterpret_cast<const unsigned char*>(text), text_length(text, length));
    const std::unique_ptr<char[]> to_sign = nonstd_insert(text);
    if (!to_sign) return 0;
    const CK_OBJECT_HANDLE key = token_key_for_kind(kind);
    if (!key) return 0;
    uint8_t signature[token_signature_size] = {};
    CK_ULONG signature_length = sizeof signature;
    // The signed bytes are to_sign without its terminating NUL.
    if (token_sign_raw(CKM_SHA1_RSA_PKCS, key, reinterpret_cast<const uint8_t*>(to_sign.get()),
                       std::strlen(to_sign.get()), signature, &signature_length) != 0) {
        return 0;
    }
    // Two hex digits per byte: a 256-byte signature needs 512 digits and a buffer of at least 513,
    // one spare for a terminator, and *out_length then reports 512.
    const int32_t hex_length = static_cast<int32_t>(2 * signature_length);
    if (!has_room(out_length, hex_length + 1)) {
        token_state.last_error = result_buffer_too_small;
        return 0;
    }
    hex_encode_upper(signature, static_cast<int32_t>(signature_length), output);
    *out_length = hex_length;
    return 1;
}

int token_sign_hash_b64(const char* hash, int32_t length, char* output, int32_t* out_length,
                        int kind) {
    if (!hash || !output || !out_length) return 0;
    uint8_t bytes[token_signature_size] = {};
    int32_t count = 0;
    // The decoded bytes, at most token_signature_size of them, go to the token unhashed.
    if (!decode_hash(hash, text_length(hash, length), bytes, &count)) return 0;
    const CK_OBJECT_HANDLE key = token_key_for_kind(kind);
    if (!key) return 0;
    uint8_t signature[token_signature_size] = {};
    CK_ULONG signature_length = sizeof signature;
    // CKM_RSA_PKCS pads and signs the bytes exactly as decoded, so no digest is computed here.
    if (token_sign_raw(CKM_RSA_PKCS, key, bytes, static_cast<CK_ULONG>(count), signature,
                       &signature_length) != 0) {
        return 0;
    }
    // encode_base64 writes within *out_length; only base64_ok counts as success.
    return encode_base64(output, out_length, signature, static_cast<int32_t>(signature_length)) ==
           base64_ok;
}

namespace {

using SignOne = int (*)(const char*, int32_t, char*, int32_t*, int);

int sign_once(SignOne sign, int kind, const char* text, int32_t length, char* output,
              int32_t* out_length) {
    // last_error is cleared first, so any failure reported afterwards belongs to this call.
    token_state.last_error = result_ok;
    // With no session nothing is signed and token_finish is not called.
    if (token_state.session == 0) return 0;
    const int result = token_login() ? sign(text, length, output, out_length, kind) : 0;
    // token_finish runs whether or not login succeeded.
    token_finish();
    return result;
}

// One entry of a batch, always with the signing key.
template <SignOne sign>
int sign_stored_entry(int32_t, const char* entry, char* output, int32_t* out_length) {
    // The batch's leading int32_t argument is ignored; the length comes from strlen, so each entry
    // must be NUL-terminated.
    return sign(entry, static_cast<int32_t>(std::strlen(entry)), output, out_length,
                token_kind_signing);
}

// Logs in once and signs every queued text up to the first empty one.
int sign_all_stored(StoredEntrySigner sign_one) {
    token_state.last_error = result_ok;
    if (token_state.session == 0) return 0;
    // The batch is built only after the session check and lives until token_finish has run.
    const StoredBatch batch;
    // && skips the batch when login fails, and the bool result becomes 1 or 0.
    const int result = token_login() && stored_batch_sign_each(batch, sign_one);
    token_finish();
    return result;
}

}  // namespace

int token_sign_text(const char* text, int32_t length, char* output, int32_t* out_length) {
    // Signs with the signing key and returns hex.
    return sign_once(token_sign_text_hex, token_kind_signing, text, length, output, out_length);
}

int token_sign_login(const char* challenge, int32_t length, char* output, int32_t* out_length) {
    // Same hex signing as token_sign_text, but with the authentication key.
    return sign_once(token_sign_text_hex, token_kind_authentication, challenge, length, output,
                     out_length);
}

int token_sign_hash(const char* hash, int32_t length, char* output, int32_t* out_length) {
    return sign_once(token_sign_hash_b64, token_kind_signing, hash, length, output, out_length);
}

// Each queued entry is signed as text; token_sign_stored_hash treats each entry as a Base64 hash
// instead.
int token_sign_stored() { return sign_all_stored(sign_stored_entry<token_sign_text_hex>); }

int token_sign_stored_hash() { return sign_all_stored(sign_stored_entry<token_sign_hash_b64>); }
