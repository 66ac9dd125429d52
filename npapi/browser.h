// The browser's functions, reached through the copy of its table that NP_Initialize
// keeps. A slot the browser left empty (or a call before NP_Initialize) answers as a
// failed call instead of jumping to null.
#pragma once

#include "npapi/npapi.h"

// Keeps the browser's table (size, version and the entries through `setexception`).
void browserTableKeep(const NPNetscapeFuncs* table);

const char* NPN_UserAgent(NPP instance);
void* NPN_MemAlloc(uint32_t size);
NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value);
NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name);
bool NPN_IdentifierIsString(NPIdentifier identifier);
NPObject* NPN_CreateObject(NPP npp, NPClass* aClass);
NPObject* NPN_RetainObject(NPObject* object);
void NPN_ReleaseObject(NPObject* object);
bool NPN_InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t argCount,
                       NPVariant* result);
bool NPN_Evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result);
bool NPN_GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result);
bool NPN_SetProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value);
void NPN_ReleaseVariantValue(NPVariant* variant);
