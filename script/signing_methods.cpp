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

ScriptResult signOneText(SigningEntry entry, const ScriptValue* args, uint32_t argCount) {
    if (argCount != 1) return failedCall();
    const std::optional<std::string> text = textToSign(args[0]);
    if (!text) return textResult("");
    char output[signature_buffer_size] = {};
    int32_t length = signature_buffer_size;
    entry(text->c_str(), static_cast<int32_t>(text->size()), output, &length);
    return textResult(textInBuffer(output, sizeof output));
}

// A call made while another operation runs leaves the batch as it is: the running
// operation may be the signing of that very batch.
ScriptResult signQueue(int (*entry)()) {
    if (dev_operation_running()) return textResult("0");
    const int signedAll = entry();
    startNewText = true;
    return textResult(signedAll ? "1" : "0");
}

// A new batch starts only when a device can take its texts; otherwise the next
// addStrForSign would queue behind the texts of the batch signed before.
void startBatchIfDue() {
    if (!startNewText || !dev_clear_stored()) return;
    startNewText = false;
}

}  // namespace

ScriptResult login(const ScriptValue* args, uint32_t argCount) {
    return signOneText(dev_sign_login, args, argCount);
}

ScriptResult makeSign(const ScriptValue* args, uint32_t argCount) {
    return signOneText(dev_sign_text, args, argCount);
}

ScriptResult makeSignHash(const ScriptValue* args, uint32_t argCount) {
    return signOneText(dev_sign_hash, args, argCount);
}

ScriptResult addStrForSign(const ScriptValue* args, uint32_t argCount) {
    if (argCount != 1) return failedCall();
    const std::optional<std::string> text = textToSign(args[0]);
    if (!text || dev_operation_running()) return voidResult();
    startBatchIfDue();
    if (!startNewText) dev_add_text(text->c_str());
    return voidResult();
}

ScriptResult signStored(const ScriptValue*, uint32_t) { return signQueue(dev_sign_stored); }

ScriptResult signStoredHash(const ScriptValue*, uint32_t) {
    return signQueue(dev_sign_stored_hash);
}

ScriptResult getSignature(const ScriptValue* args, uint32_t argCount) {
    if (argCount != 1) return failedCall();
    const std::optional<int32_t> index = toInteger(args[0]);
    if (!index) return failedCall();
    char output[stored_signature_buffer_size] = {};
    // No entry gives no value, which pages tell apart from the list's closing empty entry.
    if (!dev_get_signature(*index, output, stored_signature_buffer_size)) return voidResult();
    return textResult(textInBuffer(output, sizeof output));
}

// Does nothing: kept for pages that call it. The stored lists are emptied by the next
// addStrForSign after a stored signing.
ScriptResult clear(const ScriptValue*, uint32_t) { return voidResult(); }
