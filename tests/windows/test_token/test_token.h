// A PKCS#11 module for the Windows token tests: tokens held in memory that log in with a PIN
// and sign with RSA keys from the committed fixtures (CKM_RSA_PKCS and CKM_SHA1_RSA_PKCS),
// standing in for SoftHSM2, which has no Windows build. Tests fill it through the calls below;
// the fault module forwards to it as it forwards to SoftHSM2 on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#include "token/pkcs11.h"

#ifdef RZ_TEST_TOKEN_BUILD
#define RZ_TEST_TOKEN_API __declspec(dllexport)
#else
#define RZ_TEST_TOKEN_API __declspec(dllimport)
#endif

extern "C" {
// Forgets every token and ends C_Initialize, as a fresh store does.
RZ_TEST_TOKEN_API void test_token_clear();
// Ends C_Initialize (sessions and log-ins with it); the tokens stay.
RZ_TEST_TOKEN_API void test_token_finalize();
// Adds an initialised token in the next slot; 0 when the label is taken.
RZ_TEST_TOKEN_API int test_token_add(const char* label, const char* user_pin);
// Puts a certificate (CKO_CERTIFICATE, its DER) or a private key (CKO_PRIVATE_KEY, PKCS#8
// DER) under `id` on the token with `label`; 0 when there is no such token or key.
RZ_TEST_TOKEN_API int test_token_put(const char* label, CK_OBJECT_CLASS kind, const uint8_t* id,
                                     size_t id_length, const uint8_t* der, size_t der_length);
// The 16-character serial number of the token with `label` (17 bytes with the NUL), or "".
RZ_TEST_TOKEN_API const char* test_token_serial(const char* label);
}
