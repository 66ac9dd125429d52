#include "npapi/plugin_instance.h"

#include <cstring>
#include <string_view>

#include "npapi/browser.h"
#include "npapi/method_identifiers.h"
#include "npapi/scriptable_object.h"
#include "ui/dialogs.h"

NPObject* windowScriptObject = nullptr;

namespace {

PluginInstance* liveInstances = nullptr;

constexpr int32_t foof_value = 46;
constexpr char identifier_test_script[] = "alert('NPN_IdentifierIsString() test failed!');";
constexpr char document_test_script[] =
    "document.getElementById('result').innerHTML += '<p>' + 'NPN_Evaluate() test, document = ' "
    "+ this + '</p>';";

// QtWebKit crashes on NPN_Evaluate without a result variant, so every evaluation takes
// one and gives it back.
void evaluate(NPP npp, NPObject* object, std::string_view script) {
    NPString text = {script.data(), static_cast<uint32_t>(script.size())};
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    NPN_Evaluate(npp, object, &text, &result);
    NPN_ReleaseVariantValue(&result);
}

NPVariant objectVariant(NPObject* object) {
    NPVariant value;
    OBJECT_TO_NPVARIANT(object, value);
    return value;
}

bool isObject(const NPVariant& value) {
    return value.type == NPVariantType_Object && value.value.objectValue;
}

// The probes run page script in nearly every call they make (a getter, a setter, an
// evaluation, a page function), and that script may destroy this instance or another one.
// Each probe asks `gone` after such a call: the browser must not get back a handle it has
// let go, nor the window object slot once a destroy emptied it.
struct ProbeRun {
    NPP npp;
    NPIdentifier foof;
    const bool* destroyed;  // this instance's destroyedDuringCreation
    bool gone() const { return *destroyed || !windowScriptObject; }
};

void probeFoof(const ProbeRun& run) {
    NPVariant value;
    INT32_TO_NPVARIANT(foof_value, value);
    NPN_SetProperty(run.npp, windowScriptObject, run.foof, &value);
    if (run.gone()) return;
    NPVariant readBack;
    VOID_TO_NPVARIANT(readBack);
    NPN_GetProperty(run.npp, windowScriptObject, run.foof, &readBack);
    NPN_ReleaseVariantValue(&readBack);  // a page's getter may hand back anything
}

void probeIdentifier(const ProbeRun& run) {
    NPIdentifier document = NPN_GetStringIdentifier("document");
    if (!NPN_IdentifierIsString(document)) {
        evaluate(run.npp, windowScriptObject, identifier_test_script);
    }
}

void probeDocumentObject(const ProbeRun& run, NPObject* document) {
    NPVariant title;
    VOID_TO_NPVARIANT(title);
    NPN_GetProperty(run.npp, document, NPN_GetStringIdentifier("title"), &title);
    NPN_ReleaseVariantValue(&title);
    if (run.gone()) return;
    const NPVariant value = objectVariant(document);
    NPN_SetProperty(run.npp, windowScriptObject, NPN_GetStringIdentifier("plugindoc"), &value);
    if (run.gone()) return;
    evaluate(run.npp, document, document_test_script);
}

void probeDocument(const ProbeRun& run) {
    NPVariant document;
    VOID_TO_NPVARIANT(document);
    NPN_GetProperty(run.npp, windowScriptObject, NPN_GetStringIdentifier("document"), &document);
    if (!isObject(document)) {
        NPN_ReleaseVariantValue(&document);
        return;
    }
    if (!run.gone()) probeDocumentObject(run, document.value.objectValue);
    NPN_ReleaseObject(document.value.objectValue);
}

void probeBar(const ProbeRun& run) {
    NPVariant bar;
    VOID_TO_NPVARIANT(bar);
    NPN_GetProperty(run.npp, windowScriptObject, NPN_GetStringIdentifier("bar"), &bar);
    if (isObject(bar) && !run.gone()) {
        const NPVariant argument = objectVariant(windowScriptObject);
        NPVariant result;
        VOID_TO_NPVARIANT(result);
        NPN_InvokeDefault(run.npp, bar.value.objectValue, &argument, 1, &result);
        NPN_ReleaseVariantValue(&result);
    }
    NPN_ReleaseVariantValue(&bar);
}

void probePluginObject(const ProbeRun& run) {
    NPObject* object = NPN_CreateObject(run.npp, &scriptableObjectClass);
    if (!object) return;
    const NPIdentifier name = NPN_GetStringIdentifier("pluginobj");
    const NPVariant value = objectVariant(object);
    NPN_SetProperty(run.npp, windowScriptObject, name, &value);
    if (!run.gone()) {
        NPVariant readBack;
        VOID_TO_NPVARIANT(readBack);
        NPN_GetProperty(run.npp, windowScriptObject, name, &readBack);
        NPN_ReleaseVariantValue(&readBack);
    }
    NPN_ReleaseObject(object);
}

}  // namespace

PluginInstance::PluginInstance(NPP npp) : npp(npp), nextLive(liveInstances) {
    liveInstances = this;
}

PluginInstance::~PluginInstance() {
    for (PluginInstance** link = &liveInstances; *link; link = &(*link)->nextLive) {
        if (*link == this) {
            *link = nextLive;
            break;
        }
    }
}

PluginInstance* PluginInstance::find(NPP npp) {
    if (!npp) return nullptr;
    for (PluginInstance* instance = liveInstances; instance; instance = instance->nextLive) {
        if (instance->npp == npp) return instance;
    }
    return nullptr;
}

void PluginInstance::startInPage() {
    requestWindowMode();
    // A second instance takes the slot over; the reference of the first is given back
    // so that it is not lost.
    if (windowScriptObject) NPN_ReleaseObject(windowScriptObject);
    windowScriptObject = nullptr;
    NPN_GetValue(npp, NPNVWindowNPObject, &windowScriptObject);
    const NPIdentifier foof = NPN_GetStringIdentifier("foof");
    methodIdentifiersFill();
    if (windowScriptObject) probePage(foof);
    // The browser's handle is no longer valid once page script destroyed the instance.
    if (destroyedDuringCreation) return;
    setText(NPN_UserAgent(npp));
    takeOwnerWindow();
}

void PluginInstance::probePage(NPIdentifier foof) {
    void (*const probes[])(const ProbeRun&) = {probeFoof, probeIdentifier, probeDocument,
                                                probeBar, probePluginObject};
    const ProbeRun run = {npp, foof, &destroyedDuringCreation};
    for (auto probe : probes) {
        if (run.gone()) return;
        probe(run);
    }
}

// The PIN dialogs stay above the browser when they know its window. The browser may
// refuse the question; the dialogs then have no owner.
void PluginInstance::takeOwnerWindow() {
    uintptr_t browserWindow = 0;
    if (NPN_GetValue(npp, NPNVnetscapeWindow, &browserWindow) == NPERR_NO_ERROR && browserWindow) {
        ownerWindow = browserWindow;
        owner_window_set(browserWindow);
    }
}

void PluginInstance::setText(const char* text) {
    std::memset(displayText, 0, sizeof displayText);
    if (text) std::strncpy(displayText, text, sizeof displayText - 1);
}

void PluginInstance::releaseObjects() {
    if (windowScriptObject) NPN_ReleaseObject(windowScriptObject);
    if (scriptableObject) NPN_ReleaseObject(scriptableObject);
    windowScriptObject = nullptr;
    scriptableObject = nullptr;
}

NPObject* PluginInstance::getScriptableObject() {
    if (!scriptableObject) scriptableObject = NPN_CreateObject(npp, &scriptableObjectClass);
    if (scriptableObject) NPN_RetainObject(scriptableObject);
    return scriptableObject;
}
