/*
 * Converts values between the browser's NPVariants and the script layer. Arguments become
 * ScriptValues whose text points into the browser's strings. A ScriptResult becomes a variant,
 * with text copied into NPN_MemAlloc memory that the browser frees.
 */
#include "npapi/script_values.h"

#include <cstring>
#include <limits>
#include <new>

#include "npapi/browser.h"

// Object and Void variants, like any other unlisted type, become undefined.
ScriptValue scriptValueFromVariant(const NPVariant& variant) {
    switch (variant.type) {
        case NPVariantType_Null:
            return nullValue();
        case NPVariantType_Bool:
            return booleanValue(variant.value.boolValue);
        case NPVariantType_Int32:
            return integerValue(variant.value.intValue);
        case NPVariantType_Double:
            return doubleValue(variant.value.doubleValue);
        case NPVariantType_String: {
            // A browser may pass no characters at all for the empty string.
            const NPString& string = variant.value.stringValue;
            if (!string.UTF8Characters) return textValue({});
            return textValue({string.UTF8Characters, string.UTF8Length});
        }
        default:
            return undefinedValue();
    }
}

std::unique_ptr<ScriptValue[]> scriptValuesFromVariants(const NPVariant* args, uint32_t argCount) {
    std::unique_ptr<ScriptValue[]> values(new (std::nothrow) ScriptValue[argCount]);
    if (!values) return nullptr;
    for (uint32_t i = 0; i < argCount; ++i) values[i] = scriptValueFromVariant(args[i]);
    return values;
}

bool copyForBrowser(std::string_view text, NPVariant* result) {
    const size_t length = text.size();
    // The buffer size is length plus one as a uint32_t. A length of 4294967295 would wrap that
    // size to 0, so it is refused.
    if (length >= std::numeric_limits<uint32_t>::max()) return false;
    char* copy = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return false;
    // Zeroing the block leaves a NUL after the copied bytes, although the variant's length leaves
    // it out.
    std::memset(copy, 0, length + 1);
    std::memcpy(copy, text.data(), length);
    STRINGN_TO_NPVARIANT(copy, static_cast<uint32_t>(length), *result);
    return true;
}

bool resultForBrowser(const ScriptResult& answer, NPVariant* result) {
    switch (answer.kind) {
        case ScriptResultKind::Nothing:
            VOID_TO_NPVARIANT(*result);
            return true;
        case ScriptResultKind::Text:
            return copyForBrowser(answer.text, result);
        // Any other kind, such as a failed call, answers false and leaves `result` unwritten.
        default:
            return false;
    }
}
