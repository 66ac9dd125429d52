/*
 * Binds each page-visible method name to the function that runs it.
 */
#include "script/method_table.h"

#include "script/methods.h"

// Invoke indexes this array with methodIdentifierIndex's position, so moving an entry changes
// which function a name runs unless the identifier order moves with it.
const ScriptMethod scriptMethods[script_method_count] = {
    {"showVersion", showVersion},
    {"clear", clear},
    {"getLocation", getLocation},
    {"getLastError", getLastError},
    {"makeSign", makeSign},
    {"makeSignHash", makeSignHash},
    {"login", login},
    {"setParam", setParam},
    {"changePin", changePin},
    {"getNonstandardChars", getNonstandardChars},
    {"addStrForSign", addStrForSign},
    {"signStored", signStored},
    {"signStoredHash", signStoredHash},
    {"getSignature", getSignature},
    {"getNonstandardStored", getNonstandardStored},
    {"getVersion", getVersion},
    {"getDeviceType", getDeviceType},
    {"setDeviceType", setDeviceType},
    {"getCertificateBase64", getCertificateBase64},
};
