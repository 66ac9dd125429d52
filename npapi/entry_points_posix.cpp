// The module's exports on Unix: the only symbols a browser sees.
#include "npapi/browser.h"
#include "npapi/npapi.h"
#include "npapi/plugin_functions.h"
#include "npapi/product.h"
#include "npapi/table_checks.h"

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    const NPError checked = pluginTableCheck(pluginFuncs);
    if (checked != NPERR_NO_ERROR) return checked;
    pluginFunctionsFill(pluginFuncs);
    return NPERR_NO_ERROR;
}

// Unix browsers hand both tables here; nothing is kept or filled unless both pass.
__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browserFuncs,
                                                             NPPluginFuncs* pluginFuncs) {
    NPError checked = browserTableCheck(browserFuncs);
    if (checked == NPERR_NO_ERROR) checked = pluginTableCheck(pluginFuncs);
    if (checked != NPERR_NO_ERROR) return checked;
    browserTableKeep(browserFuncs);
    pluginFunctionsFill(pluginFuncs);
    return NPERR_NO_ERROR;
}

// The browser table stays until the module is unloaded.
__attribute__((visibility("default"))) NPError NP_Shutdown() { return NPERR_NO_ERROR; }

__attribute__((visibility("default"))) const char* NP_GetMIMEDescription() {
    return product_mime_description;
}

__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable,
                                                           void* value) {
    return productValue(variable, value);
}
}
