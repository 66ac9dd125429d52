// The methods that describe the plug-in and the device, and those that configure them.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "device/device.h"
#include "script/conversion.h"
#include "script/methods.h"

namespace {

constexpr int32_t name_buffer_size = 100;  // version and device name
constexpr int32_t location_buffer_size = 1024;
constexpr int32_t certificate_buffer_size = 2049;
constexpr size_t last_error_buffer_size = 20;

// A zero-filled buffer one byte longer than the device's `length`, so its text always
// ends inside it. Null when memory is short.
std::unique_ptr<char[]> zeroedBuffer(int32_t length) {
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(length) + 1]());
}

}  // namespace

ScriptResult showVersion(const ScriptValue*, uint32_t) { return voidResult(); }

ScriptResult getVersion(const ScriptValue*, uint32_t) {
    char output[name_buffer_size] = {};
    dev_get_version(output, name_buffer_size - 1);
    return textResult(textInBuffer(output, sizeof output));
}

ScriptResult getDeviceType(const ScriptValue*, uint32_t) {
    char output[name_buffer_size] = {};
    dev_get_type(output, name_buffer_size - 1);
    return textResult(textInBuffer(output, sizeof output));
}

// Never fails as a call: a wrong argument leaves the setting and the result void.
ScriptResult setDeviceType(const ScriptValue* args, uint32_t argCount) {
    if (argCount != 1 || args[0].type != ScriptValueType::Text) return voidResult();
    const std::string text = utf8ToLatin2(args[0]);
    return textResult(dev_set_type(text.c_str()) == 1 ? "1" : "0");
}

ScriptResult getCertificateBase64(const ScriptValue* args, uint32_t argCount) {
    if (argCount != 1) return failedCall();
    const std::optional<int32_t> kind = toInteger(args[0]);
    if (!kind) return failedCall();
    char output[certificate_buffer_size] = {};
    int32_t length = certificate_buffer_size;
    dev_get_certificate(*kind, output, &length);
    return textResult(textInBuffer(output, sizeof output));
}

ScriptResult getLocation(const ScriptValue*, uint32_t) {
    char output[location_buffer_size] = {};
    int32_t length = location_buffer_size;
    if (!dev_get_location(output, &length)) return textResult("");
    return textResult(textInBuffer(output, sizeof output));
}

// dev_get_last_error selects the device again: the code belongs to whichever device the
// selection picks now, not necessarily the one that failed.
ScriptResult getLastError(const ScriptValue*, uint32_t) {
    char output[last_error_buffer_size] = {};
    std::snprintf(output, sizeof output, "%d", dev_get_last_error());
    return textResult(textInBuffer(output, sizeof output));
}

// An empty value leaves the message table as it is.
ScriptResult setParam(const ScriptValue* args, uint32_t argCount) {
    if (argCount != 2) return failedCall();
    const std::string key = utf8ToLatin2(args[0]);
    const std::string value = utf8ToLatin2(args[1]);
    if (!value.empty()) dev_set_param(key.c_str(), value.c_str());
    return voidResult();
}

ScriptResult changePin(const ScriptValue*, uint32_t) {
    dev_change_pin();
    return voidResult();
}

ScriptResult getNonstandardChars(const ScriptValue*, uint32_t) {
    const int size = dev_get_nonstd_chars_size();
    if (size <= 0) return textResult("");
    const std::unique_ptr<char[]> output = zeroedBuffer(size);
    if (!output) return textResult("");
    dev_get_nonstd_chars(output.get(), size);
    return textResult(textInBuffer(output.get(), static_cast<size_t>(size) + 1));
}

ScriptResult getNonstandardStored(const ScriptValue* args, uint32_t argCount) {
    if (argCount != 1) return failedCall();
    const std::optional<int32_t> index = toInteger(args[0]);
    if (!index) return failedCall();
    const int length = dev_get_nonstd_stored_len(*index);
    if (length <= 0 || length == std::numeric_limits<int32_t>::max()) return textResult("");
    const std::unique_ptr<char[]> output = zeroedBuffer(length);
    if (!output) return textResult("");
    const size_t capacity = static_cast<size_t>(length) + 1;
    if (!dev_get_nonstd_stored(*index, output.get(), static_cast<int32_t>(capacity)))
        return voidResult();
    return textResult(textInBuffer(output.get(), capacity));
}
