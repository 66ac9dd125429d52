// The least an NPAPI plug-in can be: the Unix exports and instance functions that do
// nothing. What loading it costs is the floor of what loading rarazir2 costs.
#include "npapi/npapi.h"

namespace {

NPError newInstance(NPMIMEType, NPP, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    return NPERR_NO_ERROR;
}

NPError destroyInstance(NPP, NPSavedData**) { return NPERR_NO_ERROR; }

NPError getValue(NPP, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }

void fill(NPPluginFuncs* table) {
    table->newp = newInstance;
    table->destroy = destroyInstance;
    table->getvalue = getValue;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* table) {
    if (!table) return NPERR_INVALID_FUNCTABLE_ERROR;
    fill(table);
    return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browser,
                                                             NPPluginFuncs* table) {
    if (!browser || !table) return NPERR_INVALID_FUNCTABLE_ERROR;
    fill(table);
    return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Shutdown() { return NPERR_NO_ERROR; }

__attribute__((visibility("default"))) const char* NP_GetMIMEDescription() {
    return "application/x-empty-plugin::Empty";
}
}
