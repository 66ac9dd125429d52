// The script methods' arguments and results across the NPAPI boundary: browser variants
// become script values on the way in, a script result becomes Invoke's answer and result
// variant on the way out.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "npapi/npapi.h"
#include "script/value.h"

// The argument as the script methods see it. The text points into the browser's string,
// which lives for the call.
ScriptValue scriptValueFromVariant(const NPVariant& variant);
// All of a call's arguments converted, or null when memory is short.
std::unique_ptr<ScriptValue[]> scriptValuesFromVariants(const NPVariant* args, uint32_t argCount);

// Hands `text` to the browser as a string result in memory from NPN_MemAlloc. False
// when the browser gives no memory; the result then stays void.
bool copyForBrowser(std::string_view text, NPVariant* result);

// Invoke's answer for a method's result: false for a failed call; true with a void
// result, or with the text copied for the browser (false when it gives no memory).
bool resultForBrowser(const ScriptResult& answer, NPVariant* result);
