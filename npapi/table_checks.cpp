/*
 * Validates the function tables exchanged at plug-in initialization and returns the NPAPI error
 * for the first problem found.
 */
#include "npapi/table_checks.h"

namespace {

// The high byte, e.g. 0x011B gives 1.
int majorVersion(uint16_t version) { return version >> 8; }

}  // namespace

NPError pluginTableCheck(const NPPluginFuncs* table) {
    if (!table || table->size < plugin_table_min_size) return NPERR_INVALID_FUNCTABLE_ERROR;
    return NPERR_NO_ERROR;
}

NPError browserTableCheck(const NPNetscapeFuncs* table) {
    if (!table) return NPERR_INVALID_FUNCTABLE_ERROR;
    if (majorVersion(table->version) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (table->size < browser_table_min_size) return NPERR_INVALID_FUNCTABLE_ERROR;
    return NPERR_NO_ERROR;
}
