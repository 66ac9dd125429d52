// The script methods. Each takes the page's arguments and answers with the call's
// result: a failed call, no value, or a text.
#pragma once

#include <cstdint>

#include "script/value.h"

// Set at load and by every stored signing; the next addStrForSign then empties the
// stored lists before it queues its text.
extern bool startNewText;

ScriptResult showVersion(const ScriptValue* args, uint32_t argCount);
ScriptResult clear(const ScriptValue* args, uint32_t argCount);
ScriptResult getLocation(const ScriptValue* args, uint32_t argCount);
ScriptResult getLastError(const ScriptValue* args, uint32_t argCount);
ScriptResult makeSign(const ScriptValue* args, uint32_t argCount);
ScriptResult makeSignHash(const ScriptValue* args, uint32_t argCount);
ScriptResult login(const ScriptValue* args, uint32_t argCount);
ScriptResult setParam(const ScriptValue* args, uint32_t argCount);
ScriptResult changePin(const ScriptValue* args, uint32_t argCount);
ScriptResult getNonstandardChars(const ScriptValue* args, uint32_t argCount);
ScriptResult addStrForSign(const ScriptValue* args, uint32_t argCount);
ScriptResult signStored(const ScriptValue* args, uint32_t argCount);
ScriptResult signStoredHash(const ScriptValue* args, uint32_t argCount);
ScriptResult getSignature(const ScriptValue* args, uint32_t argCount);
ScriptResult getNonstandardStored(const ScriptValue* args, uint32_t argCount);
ScriptResult getVersion(const ScriptValue* args, uint32_t argCount);
ScriptResult getDeviceType(const ScriptValue* args, uint32_t argCount);
ScriptResult setDeviceType(const ScriptValue* args, uint32_t argCount);
ScriptResult getCertificateBase64(const ScriptValue* args, uint32_t argCount);
