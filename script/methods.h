// The script methods. Each takes the page's arguments and the browser's result variant
// and answers what Invoke answers.
#pragma once

#include "npapi/npapi.h"

// Set at load and by every stored signing; the next addStrForSign then empties the
// stored lists before it queues its text.
extern bool startNewText;

bool showVersion(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool clear(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getLocation(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getLastError(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool makeSign(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool makeSignHash(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool login(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool setParam(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool changePin(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getNonstandardChars(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool addStrForSign(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool signStored(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool signStoredHash(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getSignature(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getNonstandardStored(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getVersion(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getDeviceType(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool setDeviceType(const NPVariant* args, uint32_t argCount, NPVariant* result);
bool getCertificateBase64(const NPVariant* args, uint32_t argCount, NPVariant* result);
