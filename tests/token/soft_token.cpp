/*
 * Test helpers for a SoftHSM2 software token. SoftTokenStore makes a fresh temporary token
 * directory and configuration, points SOFTHSM2_CONF at it, and fills tokens by running
 * softhsm2-util and pkcs11-tool as shell commands that must succeed. Any SoftHSM2 already loaded
 * in the process is finalized when a store is made and when it goes away. The free functions
 * convert base64 and check signatures with OpenSSL against the public key of a fixture
 * certificate.
 */
#include "tests/token/soft_token.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

constexpr char softhsm_module[] = "/usr/lib/softhsm/libsofthsm2.so";

// The leading space lets it be appended directly after the tool name.
std::string module_option() { return std::string(" --module ") + softhsm_module; }

// Collects all of standard output and ignores the exit status; it throws only when popen fails.
std::string read_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

// The certificate is freed on return. X509_get_pubkey hands back its own reference, which the
// caller must free, or null when there is no key.
EVP_PKEY* fixture_public_key(const std::string& name) {
    const std::vector<unsigned char> der = fixture_bytes(name + ".der");
    const unsigned char* at = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &at, static_cast<long>(der.size())), X509_free);
    if (!cert) throw std::runtime_error("fixture " + name + " is no certificate");
    return X509_get_pubkey(cert.get());
}

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPointer = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

SoftTokenStore::SoftTokenStore() {
    // mkdtemp replaces the XXXXXX in pattern in place.
    char pattern[] = "/tmp/rz_token_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    run("mkdir -p " + dir_ + "/tokens");
    std::ofstream(dir_ + "/softhsm2.conf") << "directories.tokendir = " << dir_
                                           << "/tokens\nobjectstore.backend = file\n"
                                              "log.level = ERROR\n";
    // Overwrites any earlier value, so the latest store decides for the whole process; the
    // destructor does not restore it.
    setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
    softhsm_finalize_if_loaded();
}

SoftTokenStore::~SoftTokenStore() {
    softhsm_finalize_if_loaded();
    run("rm -rf " + dir_);
}

void SoftTokenStore::run(const std::string& command) const {
    // Output is discarded, and any nonzero status throws with the command in the message.
    // Arguments are pasted in unquoted, so labels, ids and paths must be single shell words.
    if (std::system((command + " >/dev/null").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

void SoftTokenStore::add_token(const std::string& label) {
    // --free takes the first free slot; the user PIN is soft_token_pin.
    run("softhsm2-util --init-token --free --label " + label + " --pin " + soft_token_pin +
        " --so-pin 5678");
}

void SoftTokenStore::put_certificate(const std::string& label, const std::string& name,
                                     const std::string& id) {
    // The certificate comes from name.der, while put_key reads name.key.der; both come from
    // fixture_path.
    run("pkcs11-tool" + module_option() + " --token-label " + label + " --login --pin " +
        soft_token_pin + " --write-object " + fixture_path(name + ".der") + " --type cert --id " +
        id);
}

void SoftTokenStore::put_key(const std::string& label, const std::string& name,
                             const std::string& id) {
    run("pkcs11-tool" + module_option() + " --token-label " + label + " --login --pin " +
        soft_token_pin + " --write-object " + fixture_path(name + ".key.der") +
        " --type privkey --id " + id);
}

std::string SoftTokenStore::serial(const std::string& label) const {
    const std::string listing = read_command("softhsm2-util --show-slots");
    // Finds the label's line, then the nearest "Serial number:" before it. The label match is a
    // prefix match, so "a" also matches a token labelled "ab". Returns empty when either line is
    // missing. The offset 14 is the length of "Serial number:", after which the spaces are
    // skipped.
    const size_t at = listing.find("Label:            " + label);
    const size_t serial = listing.rfind("Serial number:", at);
    if (at == std::string::npos || serial == std::string::npos) return "";
    const size_t start = listing.find_first_not_of(' ', serial + 14);
    return listing.substr(start, listing.find('\n', start) - start);
}

void softhsm_finalize_if_loaded() {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so nothing happens
    // otherwise. The extra reference it takes is dropped by dlclose.
    void* library = dlopen(softhsm_module, RTLD_NOW | RTLD_NOLOAD);
    if (!library) return;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (get && get(&list) == CKR_OK && list) list->C_Finalize(nullptr);
    dlclose(library);
}

std::vector<unsigned char> from_base64(const std::string& text) {
    // Decoded output is never longer than the input, so text.size() bytes is enough.
    std::vector<unsigned char> bytes(text.size());
    const int count =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (count < 0) return {};
    // EVP_DecodeBlock counts whole 3-byte groups, padding included, so trailing '=' are
    // subtracted. For example, "QQ==" gives a count of 3 and 2 pads, leaving 1 byte. Invalid input
    // (negative count) gives an empty vector.
    size_t pads = 0;
    while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    bytes.resize(static_cast<size_t>(count) - pads);
    return bytes;
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
    // Four characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock writes;
    // resizing to the count drops it. For example, 5 bytes need 8 characters plus 1.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int count = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(count));
    return text;
}

bool verifies_sha1(const std::string& name, const std::string& text,
                   const std::vector<unsigned char>& signature) {
    KeyPointer key(fixture_public_key(name), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // Any failure in set-up or verification gives false.
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

std::vector<unsigned char> recovered(const std::string& name,
                                     const std::vector<unsigned char>& signature) {
    KeyPointer key(fixture_public_key(name), EVP_PKEY_free);
    ContextPointer context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    // 512 bytes holds a block from a 4096-bit modulus. length goes in as the capacity and comes
    // back as the recovered size. With PKCS#1 padding the padding is stripped, and any failure
    // gives an empty vector.
    std::vector<unsigned char> bytes(512);
    size_t length = bytes.size();
    if (EVP_PKEY_verify_recover_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_verify_recover(context.get(), bytes.data(), &length, signature.data(),
                                signature.size()) != 1) {
        return {};
    }
    bytes.resize(length);
    return bytes;
}
