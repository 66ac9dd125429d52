#include "npapi/plugin_functions.h"

#include <new>

#include "npapi/plugin_instance.h"
#include "npapi/product.h"

namespace {

constexpr int32_t write_ready_bytes = 0x0FFFFFFF;

PluginInstance* instanceOf(NPP instance) { return static_cast<PluginInstance*>(instance->pdata); }

// An instance without `pdata` may be one whose probes run now: it gives its references
// back at once, as a destroyed instance does, and NPP_New deletes it.
void markDestroyedDuringCreation(NPP instance) {
    PluginInstance* creating = PluginInstance::find(instance);
    if (!creating) return;
    creating->markDestroyedDuringCreation();
    creating->releaseObjects();
}

// Streams are accepted and ignored: the plug-in opens none and reads none.
NPError acceptStream(NPP instance) {
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

}  // namespace

void pluginFunctionsFill(NPPluginFuncs* table) {
    table->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    table->newp = NPP_New;
    table->destroy = NPP_Destroy;
    table->setwindow = NPP_SetWindow;
    table->newstream = NPP_NewStream;
    table->destroystream = NPP_DestroyStream;
    table->asfile = NPP_StreamAsFile;
    table->writeready = NPP_WriteReady;
    table->write = NPP_Write;
    table->print = NPP_Print;
    table->event = NPP_HandleEvent;
    table->urlnotify = NPP_URLNotify;
    table->javaClass = nullptr;
    table->getvalue = NPP_GetValue;
    table->setvalue = NPP_SetValue;
}

// `pdata` is set only after the probes: page script that calls back into the plug-in
// while they run finds no instance yet. Page script that destroys the instance meanwhile
// leaves nothing to hand over, and the browser's handle is not written after that.
NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* plugin = new (std::nothrow) PluginInstance(instance);
    if (!plugin) return NPERR_OUT_OF_MEMORY_ERROR;
    plugin->startInPage();
    if (plugin->wasDestroyedDuringCreation()) {
        delete plugin;
        return NPERR_GENERIC_ERROR;
    }
    instance->pdata = plugin;
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* plugin = instanceOf(instance);
    if (!plugin) {
        markDestroyedDuringCreation(instance);
        return NPERR_NO_ERROR;
    }
    plugin->detachWindow();
    plugin->releaseObjects();
    instance->pdata = nullptr;
    delete plugin;
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    if (!window) return NPERR_GENERIC_ERROR;
    PluginInstance* plugin = instanceOf(instance);
    if (!plugin) return NPERR_GENERIC_ERROR;
    if (!plugin->isAttached()) plugin->attachWindow(window);
    return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
    return acceptStream(instance);
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) { return acceptStream(instance); }

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

int32_t NPP_WriteReady(NPP instance, NPStream*) {
    return instance ? write_ready_bytes : NPERR_INVALID_INSTANCE_ERROR;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
    return instance ? len : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_Print(NPP, NPPrint*) {}

// X11 windowless drawing: the browser hands the paint event here, and a painted
// GraphicsExpose is reported as handled.
int16_t NPP_HandleEvent(NPP instance, void* event) {
    if (!instance || !event) return 0;
    PluginInstance* plugin = instanceOf(instance);
    return plugin && plugin->handleEvent(event) ? 1 : 0;
}

void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

NPError productValue(NPPVariable variable, void* value) {
    if (!value) return NPERR_GENERIC_ERROR;
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = product_plugin_name;
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = product_plugin_description;
            return NPERR_NO_ERROR;
        default:
            return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* plugin = instanceOf(instance);
    if (!plugin || !value) return NPERR_GENERIC_ERROR;
    if (variable != NPPVpluginScriptableNPObject) return productValue(variable, value);
    *static_cast<NPObject**>(value) = plugin->getScriptableObject();
    return NPERR_NO_ERROR;
}

NPError NPP_SetValue(NPP instance, NPNVariable, void*) {
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}
