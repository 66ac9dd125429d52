// The checks both flavours of NP_GetEntryPoints / NP_Initialize make of the tables they are
// handed: NPERR_NO_ERROR, or the error to return.
#pragma once

#include "npapi/npapi.h"

NPError pluginTableCheck(const NPPluginFuncs* table);
// Null, then the major version, then the size, in this order.
NPError browserTableCheck(const NPNetscapeFuncs* table);
