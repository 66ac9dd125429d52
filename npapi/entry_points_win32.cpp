// The module's exports on Windows, named by rarazir2_win32.def: the browser asks for the
// plug-in's table with NP_GetEntryPoints and hands its own to NP_Initialize.
#include "npapi/browser.h"
#include "npapi/npapi.h"
#include "npapi/plugin_functions.h"
#include "npapi/table_checks.h"

extern "C" {

NPError NP_EXPORT_CALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    const NPError checked = pluginTableCheck(pluginFuncs);
    if (checked != NPERR_NO_ERROR) return checked;
    pluginFunctionsFill(pluginFuncs);
    return NPERR_NO_ERROR;
}

NPError NP_EXPORT_CALL NP_Initialize(NPNetscapeFuncs* browserFuncs) {
    const NPError checked = browserTableCheck(browserFuncs);
    if (checked != NPERR_NO_ERROR) return checked;
    browserTableKeep(browserFuncs);
    return NPERR_NO_ERROR;
}

// The browser table stays until the module is unloaded.
NPError NP_EXPORT_CALL NP_Shutdown() { return NPERR_NO_ERROR; }
}
