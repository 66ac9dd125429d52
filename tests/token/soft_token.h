// SoftHSM2 tokens made for one test: a private token folder and configuration, tokens
// initialised with softhsm2-util and filled with pkcs11-tool from the committed fixtures
// (make_fixtures.sh), and OpenSSL checks of what the driver signed.
#pragma once

#include <string>
#include <vector>

inline constexpr char soft_token_pin[] = "1234";

class SoftTokenStore {
public:
    // Points SOFTHSM2_CONF at a new empty store and makes a loaded SoftHSM2 read it again.
    SoftTokenStore();
    ~SoftTokenStore();
    SoftTokenStore(const SoftTokenStore&) = delete;
    SoftTokenStore& operator=(const SoftTokenStore&) = delete;

    void add_token(const std::string& label);
    // Writes fixture NAME's certificate (NAME.der) or private key (NAME.key.der) under `id`
    // (hex) onto the token with `label`.
    void put_certificate(const std::string& label, const std::string& name, const std::string& id);
    void put_key(const std::string& label, const std::string& name, const std::string& id);
    // The 16-character serial number SoftHSM2 gave the token.
    std::string serial(const std::string& label) const;

private:
    void run(const std::string& command) const;
    std::string dir_;
};

// Finalises SoftHSM2 if this process has it loaded, so it reads its configuration again.
void softhsm_finalize_if_loaded();

// The committed certificates and keys of the token tests (tests/token/fixtures).
std::string fixture_path(const std::string& file);
std::vector<unsigned char> fixture_bytes(const std::string& file);
std::vector<unsigned char> from_hex(const std::string& hex);
std::vector<unsigned char> from_base64(const std::string& text);
std::string to_base64(const std::vector<unsigned char>& bytes);
// Whether `signature` is the PKCS#1 v1.5 SHA-1 signature of `text` by fixture NAME's key.
bool verifies_sha1(const std::string& name, const std::string& text,
                   const std::vector<unsigned char>& signature);
// The bytes that fixture NAME's key signed raw (PKCS#1 v1.5 type 1 padding removed).
std::vector<unsigned char> recovered(const std::string& name,
                                     const std::vector<unsigned char>& signature);
