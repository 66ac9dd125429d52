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

bool showVersion(const NPVariant*, uint32_t, NPVariant*) { return true; }

bool getVersion(const NPVariant*, uint32_t, NPVariant* result) {
    char output[name_buffer_size] = {};
    dev_get_version(output, name_buffer_size - 1);
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

bool getDeviceType(const NPVariant*, uint32_t, NPVariant* result) {
    char output[name_buffer_size] = {};
    dev_get_type(output, name_buffer_size - 1);
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

// Never fails as a call: a wrong argument leaves the setting and the result void.
bool setDeviceType(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    if (argCount != 1 || args[0].type != NPVariantType_String) return true;
    const std::string text = utf8ToLatin2(args[0]);
    return copyForBrowser(dev_set_type(text.c_str()) == 1 ? "1" : "0", result);
}

bool getCertificateBase64(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    if (argCount != 1) return false;
    const std::optional<int32_t> kind = toInteger(args[0]);
    if (!kind) return false;
    char output[certificate_buffer_size] = {};
    int32_t length = certificate_buffer_size;
    dev_get_certificate(*kind, output, &length);
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

bool getLocation(const NPVariant*, uint32_t, NPVariant* result) {
    char output[location_buffer_size] = {};
    int32_t length = location_buffer_size;
    if (!dev_get_location(output, &length)) return copyForBrowser("", result);
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

bool getLastError(const NPVariant*, uint32_t, NPVariant* result) {
    char output[last_error_buffer_size] = {};
    std::snprintf(output, sizeof output, "%d", dev_get_last_error());
    return copyForBrowser(textInBuffer(output, sizeof output), result);
}

// An empty value leaves the message table as it is.
bool setParam(const NPVariant* args, uint32_t argCount, NPVariant*) {
    if (argCount != 2) return false;
    const std::string key = utf8ToLatin2(args[0]);
    const std::string value = utf8ToLatin2(args[1]);
    if (!value.empty()) dev_set_param(key.c_str(), value.c_str());
    return true;
}

bool changePin(const NPVariant*, uint32_t, NPVariant*) {
    dev_change_pin();
    return true;
}

bool getNonstandardChars(const NPVariant*, uint32_t, NPVariant* result) {
    const int size = dev_get_nonstd_chars_size();
    if (size <= 0) return copyForBrowser("", result);
    const std::unique_ptr<char[]> output = zeroedBuffer(size);
    if (!output) return copyForBrowser("", result);
    dev_get_nonstd_chars(output.get(), size);
    return copyForBrowser(textInBuffer(output.get(), static_cast<size_t>(size) + 1), result);
}

bool getNonstandardStored(const NPVariant* args, uint32_t argCount, NPVariant* result) {
    if (argCount != 1) return false;
    const std::optional<int32_t> index = toInteger(args[0]);
    if (!index) return false;
    const int length = dev_get_nonstd_stored_len(*index);
    if (length <= 0 || length == std::numeric_limits<int32_t>::max())
        return copyForBrowser("", result);
    const std::unique_ptr<char[]> output = zeroedBuffer(length);
    if (!output) return copyForBrowser("", result);
    const size_t capacity = static_cast<size_t>(length) + 1;
    if (!dev_get_nonstd_stored(*index, output.get(), static_cast<int32_t>(capacity))) return true;
    return copyForBrowser(textInBuffer(output.get(), capacity), result);
}
