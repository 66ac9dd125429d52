/*
 * Asks the browser for an identifier for each script method name and the two property names, then
 * finds a name's position by comparing identifiers. Before the fill every slot is null, and a null
 * name is refused outright.
 */
#include "npapi/method_identifiers.h"

#include "npapi/browser.h"

NPIdentifier MethodIdentifiers[method_identifier_count] = {};

namespace {

// Positions below script_method_count index scriptMethods directly.
const char* identifierName(int position) {
    if (position == identifier_bar) return "bar";
    if (position == identifier_plugin_type) return "PluginType";
    return scriptMethods[position].name;
}

}  // namespace

void methodIdentifiersFill() {
    for (int position = 0; position < method_identifier_count; ++position) {
        MethodIdentifiers[position] = NPN_GetStringIdentifier(identifierName(position));
    }
}

// An identifier the browser could not give (null) matches nothing.
int methodIdentifierIndex(NPIdentifier name) {
    if (!name) return -1;
    for (int position = 0; position < method_identifier_count; ++position) {
        if (MethodIdentifiers[position] == name) return position;
    }
    return -1;
}
