// OpenSSL as the independent judge of the card's text signatures.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "tests/card/fake_pcsc.h"

// The bytes of a Base64 text, without the ones its padding stands for.
ByteVector decode_base64_text(const std::string& text);

// Checks the envelope 30 81 99 04 14 digest 04 81 80 signature: the digest is SHA-1 of
// `signed_text`, and the signature verifies for that text with `key` (RSA-SHA1).
void verify_envelope(const std::string& base64, const std::string& signed_text, EVP_PKEY* key);
