// The identifiers by which the page's method and property names are recognised:
// compared by value only, never as text.
#pragma once

#include "npapi/npapi.h"
#include "script/method_table.h"

// Positions in MethodIdentifiers: the nineteen methods in the order of scriptMethods,
// then the two property names.
inline constexpr int identifier_bar = script_method_count;
inline constexpr int identifier_plugin_type = script_method_count + 1;
inline constexpr int method_identifier_count = script_method_count + 2;

extern NPIdentifier MethodIdentifiers[method_identifier_count];

// Asks the browser for every identifier again (at each instance creation).
void methodIdentifiersFill();

// The position of `name` in MethodIdentifiers, or -1.
int methodIdentifierIndex(NPIdentifier name);
