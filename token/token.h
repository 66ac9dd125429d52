// The token driver: a vendor's PKCS#11 module, the session on its first token, the
// certificates and keys found there, and the device operations built on them.
// Results: token_module_open and token_sign_raw return 0 on success and -1 on failure;
// every other routine 1 on success and 0 on failure, the reason in token_state.last_error.
#pragma once

#include "token/pkcs11.h"

#include <cstdint>
#include <memory>

// One certificate found on the token.
struct TokenCert {
    std::unique_ptr<uint8_t[]> id;  // CKA_ID
    int32_t id_length = 0;
    std::unique_ptr<uint8_t[]> der;  // CKA_VALUE
    int32_t der_length = 0;
    int32_t client_auth = 0;  // 1 when the certificate names clientAuth first
    std::unique_ptr<TokenCert> next;
};

// The token driver's process-wide state.
struct TokenState {
    CK_FUNCTION_LIST_PTR function_list = nullptr;  // of the module opened last
    // The list that opened `session`; the session is closed through it even after another
    // module has been tried.
    CK_FUNCTION_LIST_PTR session_functions = nullptr;
    CK_SESSION_HANDLE session = 0;  // 0: none open
    std::unique_ptr<CK_SLOT_ID[]> slot_list;
    CK_TOKEN_INFO token_info = {};
    std::unique_ptr<TokenCert> certs;  // as C_FindObjects returned them
    int32_t last_error = 0;            // ResultCode; 0 until an operation sets one
};

extern TokenState token_state;

// Closes an open session and forgets the module's function list, the token and the last
// result code. The module itself stays loaded: a vendor module is never unloaded, since
// it may still be in use.
void token_state_reset();

// Key kinds: the authentication key; any other number means the signing key.
inline constexpr int token_kind_authentication = 1;
inline constexpr int token_kind_signing = 0;

// No attribute of a sane token comes near this; larger lengths are taken as a failed read.
inline constexpr CK_ULONG token_attribute_max = 64 * 1024;
inline constexpr CK_ULONG token_signature_size = 256;
inline constexpr int32_t token_stored_signature_size = 1024;

// 0 when a session is open on a token, -1 when no library yields one.
int token_module_open();
void token_session_close();
// Tests and fuzzing hand in a function list source instead of the vendor libraries;
// null goes back to loading the libraries by name.
void token_module_set_source(CK_C_GetFunctionList source);

void token_certs_load();
void token_certs_discard();
CK_OBJECT_HANDLE token_find_key(const uint8_t* id, int32_t id_length);
CK_OBJECT_HANDLE token_key_for_kind(int kind);

int token_login();
int token_change_pin();
// Discards the certificates and logs out; 0 when there is no session.
int token_finish();

int token_sign_raw(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, const uint8_t* data,
                   CK_ULONG data_length, uint8_t* signature, CK_ULONG* signature_length);
int token_sign_text_hex(const char* text, int32_t length, char* output, int32_t* out_length,
                        int kind);
int token_sign_hash_b64(const char* hash, int32_t length, char* output, int32_t* out_length,
                        int kind);

// The signing slots.
int token_sign_text(const char* text, int32_t length, char* output, int32_t* out_length);
int token_sign_hash(const char* hash, int32_t length, char* output, int32_t* out_length);
int token_sign_login(const char* challenge, int32_t length, char* output, int32_t* out_length);
int token_sign_stored();
int token_sign_stored_hash();
