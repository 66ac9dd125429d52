// The nineteen methods that the page calls, in the order in which their identifiers
// are compared.
#pragma once

#include <cstdint>

#include "npapi/npapi.h"

// A method answers what Invoke answers: false fails the call in the page.
using ScriptMethodFunction = bool (*)(const NPVariant* args, uint32_t argCount, NPVariant* result);

struct ScriptMethod {
    const char* name;
    ScriptMethodFunction run;
};

inline constexpr int script_method_count = 19;
extern const ScriptMethod scriptMethods[script_method_count];
