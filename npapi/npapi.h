// The Netscape plug-in interface as this plug-in uses it: types, constants and the two
// function tables, declared from their published layouts. Unix flavour: `ws_info` in
// NPWindow, X events for NPP_HandleEvent, NP_Initialize taking both tables. Windows
// flavour (_WIN32): no `ws_info`, window messages for NPP_HandleEvent, the three exports
// with the WINAPI calling convention and NP_Initialize taking the browser's table only.
#pragma once

#include <cstddef>
#include <cstdint>

// Basic types.
using NPError = int16_t;
using NPReason = int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;
using NPUTF8 = char;
using NPIdentifier = void*;

struct NPP_t {
    void* pdata;  // the plug-in's instance record
    void* ndata;  // the browser's
};
using NPP = NPP_t*;

// NPError values.
inline constexpr NPError NPERR_NO_ERROR = 0;
inline constexpr NPError NPERR_GENERIC_ERROR = 1;
inline constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
inline constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
inline constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
inline constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
inline constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

// The major version sits in the high byte of a table's 16-bit version.
inline constexpr int NP_VERSION_MAJOR = 0;
inline constexpr int NP_VERSION_MINOR = 27;

// Variables the browser asks of the plug-in (NPP_GetValue, NPN_SetValue).
enum NPPVariable : int {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVpluginScriptableNPObject = 15,
};

// Variables the plug-in asks of the browser (NPN_GetValue).
enum NPNVariable : int {
    NPNVxDisplay = 1,
    NPNVxtAppContext = 2,
    NPNVnetscapeWindow = 3,
    NPNVjavascriptEnabledBool = 4,
    NPNVToolkit = 13,
    NPNVSupportsXEmbedBool = 14,
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16,
    NPNVSupportsWindowless = 17,
};

struct NPRect {
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
};

enum NPWindowType : int {
    NPWindowTypeWindow = 1,
    NPWindowTypeDrawable = 2,
};

struct NPWindow {
    void* window;  // X11: the Window of a windowed plug-in
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    NPRect clipRect;
#ifndef _WIN32
    void* ws_info;  // X11: NPSetWindowCallbackStruct
#endif
    NPWindowType type;
};

struct NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    uint32_t end;
    uint32_t lastmodified;
    void* notifyData;
    const char* headers;
};

struct NPSavedData {
    int32_t len;
    void* buf;
};

struct NPByteRange;
struct NPPrint;
using NPRegion = void*;

// Scripting.
struct NPClass;

struct NPObject {
    NPClass* _class;
    uint32_t referenceCount;
};

enum NPVariantType : int {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6,
};

struct NPString {
    const NPUTF8* UTF8Characters;
    uint32_t UTF8Length;
};

struct NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
};

inline void VOID_TO_NPVARIANT(NPVariant& v) {
    v.type = NPVariantType_Void;
    v.value.objectValue = nullptr;
}
inline void INT32_TO_NPVARIANT(int32_t i, NPVariant& v) {
    v.type = NPVariantType_Int32;
    v.value.intValue = i;
}
inline void STRINGN_TO_NPVARIANT(const NPUTF8* text, uint32_t length, NPVariant& v) {
    v.type = NPVariantType_String;
    v.value.stringValue = {text, length};
}
inline void OBJECT_TO_NPVARIANT(NPObject* object, NPVariant& v) {
    v.type = NPVariantType_Object;
    v.value.objectValue = object;
}

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args,
                                            uint32_t argCount, NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name,
                                          const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                        NPVariant* result);

inline constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The plug-in's functions, filled by NP_GetEntryPoints / NP_Initialize.
struct NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPError (*newp)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                    char* argv[], NPSavedData* saved);
    NPError (*destroy)(NPP instance, NPSavedData** save);
    NPError (*setwindow)(NPP instance, NPWindow* window);
    NPError (*newstream)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                         uint16_t* stype);
    NPError (*destroystream)(NPP instance, NPStream* stream, NPReason reason);
    void (*asfile)(NPP instance, NPStream* stream, const char* fname);
    int32_t (*writeready)(NPP instance, NPStream* stream);
    int32_t (*write)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
    void (*print)(NPP instance, NPPrint* platformPrint);
    int16_t (*event)(NPP instance, void* event);
    void (*urlnotify)(NPP instance, const char* url, NPReason reason, void* notifyData);
    void* javaClass;
    NPError (*getvalue)(NPP instance, NPPVariable variable, void* value);
    NPError (*setvalue)(NPP instance, NPNVariable variable, void* value);
    // Later entries: the plug-in leaves them as the browser set them.
    NPBool (*gotfocus)(NPP instance, int direction);
    void (*lostfocus)(NPP instance);
    void (*urlredirectnotify)(NPP instance, const char* url, int32_t status, void* notifyData);
    NPError (*clearsitedata)(const char* site, uint64_t flags, uint64_t maxAge);
    char** (*getsitesforclearing)();
};

// The browser's functions, from `geturl` through `setexception`: the part of the table
// that the plug-in keeps. Newer browsers append more entries, which are never read.
struct NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    NPError (*geturl)(NPP instance, const char* url, const char* window);
    NPError (*posturl)(NPP instance, const char* url, const char* window, uint32_t len,
                       const char* buf, NPBool file);
    NPError (*requestread)(NPStream* stream, NPByteRange* rangeList);
    NPError (*newstream)(NPP instance, NPMIMEType type, const char* window, NPStream** stream);
    int32_t (*write)(NPP instance, NPStream* stream, int32_t len, void* buffer);
    NPError (*destroystream)(NPP instance, NPStream* stream, NPReason reason);
    void (*status)(NPP instance, const char* message);
    const char* (*uagent)(NPP instance);
    void* (*memalloc)(uint32_t size);
    void (*memfree)(void* ptr);
    uint32_t (*memflush)(uint32_t size);
    void (*reloadplugins)(NPBool reloadPages);
    void* (*getJavaEnv)();
    void* (*getJavaPeer)(NPP instance);
    NPError (*geturlnotify)(NPP instance, const char* url, const char* target, void* notifyData);
    NPError (*posturlnotify)(NPP instance, const char* url, const char* target, uint32_t len,
                             const char* buf, NPBool file, void* notifyData);
    NPError (*getvalue)(NPP instance, NPNVariable variable, void* value);
    NPError (*setvalue)(NPP instance, NPPVariable variable, void* value);
    void (*invalidaterect)(NPP instance, NPRect* rect);
    void (*invalidateregion)(NPP instance, NPRegion region);
    void (*forceredraw)(NPP instance);
    NPIdentifier (*getstringidentifier)(const NPUTF8* name);
    void (*getstringidentifiers)(const NPUTF8** names, int32_t nameCount,
                                 NPIdentifier* identifiers);
    NPIdentifier (*getintidentifier)(int32_t intid);
    bool (*identifierisstring)(NPIdentifier identifier);
    NPUTF8* (*utf8fromidentifier)(NPIdentifier identifier);
    int32_t (*intfromidentifier)(NPIdentifier identifier);
    NPObject* (*createobject)(NPP npp, NPClass* aClass);
    NPObject* (*retainobject)(NPObject* obj);
    void (*releaseobject)(NPObject* obj);
    bool (*invoke)(NPP npp, NPObject* obj, NPIdentifier methodName, const NPVariant* args,
                   uint32_t argCount, NPVariant* result);
    bool (*invokeDefault)(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                          NPVariant* result);
    bool (*evaluate)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
    bool (*getproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result);
    bool (*setproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, const NPVariant* value);
    bool (*removeproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName);
    bool (*hasproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName);
    bool (*hasmethod)(NPP npp, NPObject* obj, NPIdentifier propertyName);
    void (*releasevariantvalue)(NPVariant* variant);
    void (*setexception)(NPObject* obj, const NPUTF8* message);
};

#if defined(_WIN32) && !defined(_WIN64)
// 32-bit Windows browsers are held to the sizes of their tables of that time: 84 bytes for
// the plug-in's table, 236 for the browser's.
inline constexpr uint16_t plugin_table_min_size = 84;
inline constexpr uint16_t browser_table_min_size = 236;
#else
// A table is big enough when it reaches to the end of the last entry that the plug-in
// fills (its own table) or keeps (the browser's); the sizes follow this platform's layout.
inline constexpr uint16_t plugin_table_min_size =
    offsetof(NPPluginFuncs, setvalue) + sizeof(NPPluginFuncs::setvalue);
inline constexpr uint16_t browser_table_min_size =
    offsetof(NPNetscapeFuncs, setexception) + sizeof(NPNetscapeFuncs::setexception);
#endif

// The exports (extern "C", the only symbols of the module).
extern "C" {
#ifdef _WIN32
#define NP_EXPORT_CALL __stdcall  // WINAPI
NPError NP_EXPORT_CALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
NPError NP_EXPORT_CALL NP_Initialize(NPNetscapeFuncs* browserFuncs);
NPError NP_EXPORT_CALL NP_Shutdown();
#else
NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
NPError NP_Shutdown();
const char* NP_GetMIMEDescription();
NPError NP_GetValue(void* future, NPPVariable variable, void* value);
#endif
}
