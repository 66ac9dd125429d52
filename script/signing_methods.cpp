// login, makeSign, makeSignHash, the batch (addStrForSign, signStored, signStoredHash,
// getSignature) and clear.
#include <cstdint>

#include "device/device.h"
#include "script/conversion.h"
#include "script/methods.h"

bool startNewText = true;

namespace {

constexpr int32_t signature_buffer_size = 1024;
constexpr int32_t stored_signature_buffer_size = 513;

using SigningEntry = int (*)(const char* text, int32_t length, char* output, int32_t* out_length);

bool signOneText(SigningEntry entry, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    if (argCount != 1) return false;
    const std::string text = utf8ToLatin2(args[0]);
    char output[signature_buffer_size] = {};
    int32_t length = signature_buffer_size;
    entry(text.c_str(), static_cast<int32_t>(text.size()), output, &length);
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

bool signQueue(int (*entry)(), NPVariant* result) {
    const int signedAll = entry();
    startNewText = true;
    return copyForBrowser(signedAll ? "1" : "0", result);
}

}  // namespace

bool login(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return signOneText(dev_sign_login, args, argCount, result);
}

bool makeSign(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return signOneText(dev_sign_text, args, argCount, result);
}

bool makeSignHash(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return signOneText(dev_sign_hash, args, argCount, result);
}

bool addStrForSign(const NPVariant* args, uint32_t argCount, NPVariant*) {
    if (argCount != 1) return false;
    const std::string text = utf8ToLatin2(args[0]);
    if (startNewText) {
        startNewText = false;
        dev_clear_stored();
    }
    dev_add_text(text.c_str());
    return true;
}

bool signStored(const NPVariant*, uint32_t, NPVariant* result) {
    return signQueue(dev_sign_stored, result);
}

bool signStoredHash(const NPVariant*, uint32_t, NPVariant* result) {
    return signQueue(dev_sign_stored_hash, result);
}

bool getSignature(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    if (argCount != 1) return false;
    const std::optional<int32_t> index = toInteger(args[0]);
    if (!index) return false;
    char output[stored_signature_buffer_size] = {};
    if (!dev_get_signature(*index, output, stored_signature_buffer_size)) return true;
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

bool clear(const NPVariant*, uint32_t, NPVariant*) { return true; }
