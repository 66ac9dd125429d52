// The token tests' store on Windows: the project's test token (tests/windows/test_token)
// instead of SoftHSM2, which has no Windows build, and its RSA and Windows' CryptoAPI
// instead of OpenSSL, which mingw-w64 lacks. The certificates and keys are the same fixtures.
#include <windows.h>

#include <stdexcept>

#include "tests/token/soft_token.h"
#include "tests/windows/test_token/test_rsa.h"
#include "tests/windows/test_token/test_token.h"

namespace {

// Decodes the hex id into raw bytes (for example "02" becomes the single byte 0x02) and stores the
// fixture's DER bytes under it; the object class tells the test token whether it holds a
// certificate or a private key. A refused put throws, naming the file and the token.
void put(const std::string& label, CK_OBJECT_CLASS kind, const std::string& file,
         const std::string& id) {
    const std::vector<unsigned char> der = fixture_bytes(file);
    const std::vector<unsigned char> id_bytes = from_hex(id);
    if (!test_token_put(label.c_str(), kind, id_bytes.data(), id_bytes.size(), der.data(),
                        der.size())) {
        throw std::runtime_error("cannot put " + file + " on token " + label);
    }
}

// Reads the public key out of the certificate NAME.der, the only key material the checks below
// need; a certificate without an RSA key throws rather than letting a check fail quietly.
TestRsaKey fixture_public_key(const std::string& name) {
    TestRsaKey key;
    if (!test_rsa_certificate_key(fixture_bytes(name + ".der"), &key)) {
        throw std::runtime_error("fixture " + name + " has no RSA key");
    }
    return key;
}

}  // namespace

// Clears the test token's contents, so each store starts with no tokens; no folder is made here,
// so dir_ stays empty.
SoftTokenStore::SoftTokenStore() { test_token_clear(); }

SoftTokenStore::~SoftTokenStore() { test_token_finalize(); }

// Every token gets soft_token_pin; a label the test token rejects is taken to exist already and
// throws.
void SoftTokenStore::add_token(const std::string& label) {
    if (!test_token_add(label.c_str(), soft_token_pin)) {
        throw std::runtime_error("token " + label + " exists");
    }
}

void SoftTokenStore::put_certificate(const std::string& label, const std::string& name,
                                     const std::string& id) {
    put(label, CKO_CERTIFICATE, name + ".der", id);
}

void SoftTokenStore::put_key(const std::string& label, const std::string& name,
                             const std::string& id) {
    put(label, CKO_PRIVATE_KEY, name + ".key.der", id);
}

std::string SoftTokenStore::serial(const std::string& label) const {
    return test_token_serial(label.c_str());
}

// Does the same as the store's destructor.
void softhsm_finalize_if_loaded() { test_token_finalize(); }

// Two calls: the first, with no buffer, asks for the decoded size; the second fills the buffer and
// reports the size it wrote, which the resize keeps. Either call failing gives an empty vector.
std::vector<unsigned char> from_base64(const std::string& text) {
    DWORD size = 0;
    const DWORD flags = CRYPT_STRING_BASE64;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags, nullptr, &size,
                              nullptr, nullptr)) {
        return {};
    }
    std::vector<unsigned char> bytes(size);
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), flags, bytes.data(),
                              &size, nullptr, nullptr)) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

// Empty input returns "" without calling CryptoAPI. The first call's size counts the terminating
// NUL and the second's does not, so the resize drops that NUL; CRYPT_STRING_NOCRLF keeps the text
// on one line.
std::string to_base64(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return "";
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    const auto size_of = static_cast<DWORD>(bytes.size());
    if (!CryptBinaryToStringA(bytes.data(), size_of, flags, nullptr, &size)) return "";
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(bytes.data(), size_of, flags, text.data(), &size)) return "";
    text.resize(size);
    return text;
}

// A signature that cannot be recovered yields an empty vector, which never equals a DigestInfo, so
// it fails.
bool verifies_sha1(const std::string& name, const std::string& text,
                   const std::vector<unsigned char>& signature) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    return recovered(name, signature) == test_sha1_digest_info(data, text.size());
}

// The signature must be exactly as long as the modulus (256 bytes for a 512-hex-digit signature);
// any other length gives an empty vector. Otherwise it raises the signature to the public exponent
// modulo the modulus and strips the type 1 padding.
std::vector<unsigned char> recovered(const std::string& name,
                                     const std::vector<unsigned char>& signature) {
    const TestRsaKey key = fixture_public_key(name);
    if (signature.size() != key.modulus.size()) return {};
    return test_rsa_unpad(test_rsa_power(signature, key.public_exponent, key.modulus));
}
