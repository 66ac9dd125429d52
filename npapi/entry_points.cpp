// The module's exports: the only symbols a browser sees.
#include "npapi/browser.h"
#include "npapi/npapi.h"
#include "npapi/plugin_functions.h"
#include "npapi/product.h"

namespace {

// The major version is the high byte: 0x001B (0.27) gives 0, which passes; 0x0100 gives 1 and is
// refused.
int majorVersion(uint16_t version) { return version >> 8; }

NPError checkPluginTable(const NPPluginFuncs* table) {
    // A null or too-short plug-in table is refused before pluginFunctionsFill writes to it.
    if (!table || table->size < plugin_table_min_size) return NPERR_INVALID_FUNCTABLE_ERROR;
    return NPERR_NO_ERROR;
}

NPError checkBrowserTable(const NPNetscapeFuncs* table) {
    if (!table) return NPERR_INVALID_FUNCTABLE_ERROR;
    // Version is checked before size, so a table with a newer major version is refused as
    // incompatible however large it is.
    if (majorVersion(table->version) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // browserTableKeep copies the whole NPNetscapeFuncs struct from this table.
    if (table->size < browser_table_min_size) return NPERR_INVALID_FUNCTABLE_ERROR;
    return NPERR_NO_ERROR;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    const NPError checked = checkPluginTable(pluginFuncs);
    if (checked != NPERR_NO_ERROR) return checked;
    pluginFunctionsFill(pluginFuncs);
    return NPERR_NO_ERROR;
}

// Unix browsers hand both tables here; nothing is kept or filled unless both pass.
__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browserFuncs,
                                                             NPPluginFuncs* pluginFuncs) {
    NPError checked = checkBrowserTable(browserFuncs);
    // The plug-in table is checked only when the browser's passed, so the browser table's error is
    // the one reported.
    if (checked == NPERR_NO_ERROR) checked = checkPluginTable(pluginFuncs);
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
    // The first argument is ignored.
    return productValue(variable, value);
}
}
