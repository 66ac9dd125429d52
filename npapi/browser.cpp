#include "npapi/browser.h"

#include <cstring>

namespace {

NPNetscapeFuncs browserFunctions = {};

// Calls a slot of the kept table, or answers `failure` when the slot is empty.
template <auto Slot, typename Result, typename... Args>
Result forward(Result failure, Args... args) {
    auto function = browserFunctions.*Slot;
    return function ? function(args...) : failure;
}

// Browsers dereference the object of a script call without a check. Page script that the
// plug-in's own calls run may destroy an instance and so empty the window-object slot
// that later calls of the same sequence read; such a call fails here instead.
template <auto Slot, typename Result, typename... Args>
Result forwardOnObject(Result failure, NPP npp, NPObject* object, Args... args) {
    return object ? forward<Slot, Result>(failure, npp, object, args...) : failure;
}

template <auto Slot, typename... Args>
void forwardVoid(Args... args) {
    auto function = browserFunctions.*Slot;
    if (function) function(args...);
}

}  // namespace

void browserTableKeep(const NPNetscapeFuncs* table) {
    std::memcpy(&browserFunctions, table, sizeof browserFunctions);
}

const char* NPN_UserAgent(NPP instance) {
    return forward<&NPNetscapeFuncs::uagent, const char*>(nullptr, instance);
}

void* NPN_MemAlloc(uint32_t size) {
    return forward<&NPNetscapeFuncs::memalloc, void*>(nullptr, size);
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
    return forward<&NPNetscapeFuncs::getvalue>(NPERR_GENERIC_ERROR, instance, variable, value);
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value) {
    return forward<&NPNetscapeFuncs::setvalue>(NPERR_GENERIC_ERROR, instance, variable, value);
}

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
    return forward<&NPNetscapeFuncs::getstringidentifier, NPIdentifier>(nullptr, name);
}

bool NPN_IdentifierIsString(NPIdentifier identifier) {
    return forward<&NPNetscapeFuncs::identifierisstring>(false, identifier);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
    return forward<&NPNetscapeFuncs::createobject, NPObject*>(nullptr, npp, aClass);
}

NPObject* NPN_RetainObject(NPObject* object) {
    return forward<&NPNetscapeFuncs::retainobject>(object, object);
}

void NPN_ReleaseObject(NPObject* object) { forwardVoid<&NPNetscapeFuncs::releaseobject>(object); }

bool NPN_InvokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t argCount,
                       NPVariant* result) {
    return forwardOnObject<&NPNetscapeFuncs::invokeDefault>(false, npp, object, args, argCount,
                                                            result);
}

bool NPN_Evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result) {
    return forwardOnObject<&NPNetscapeFuncs::evaluate>(false, npp, object, script, result);
}

bool NPN_GetProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result) {
    return forwardOnObject<&NPNetscapeFuncs::getproperty>(false, npp, object, name, result);
}

bool NPN_SetProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value) {
    return forwardOnObject<&NPNetscapeFuncs::setproperty>(false, npp, object, name, value);
}

void NPN_ReleaseVariantValue(NPVariant* variant) {
    forwardVoid<&NPNetscapeFuncs::releasevariantvalue>(variant);
}
