// The nineteen methods that the page calls, in the order in which their identifiers
// are compared. Every host reaches them through this table, by name or by position.
#pragma once

#include <cstdint>

#include "script/value.h"

// The host hands over the page's arguments and passes the result back to the page.
using ScriptMethodFunction = ScriptResult (*)(const ScriptValue* args, uint32_t argCount);

struct ScriptMethod {
    const char* name;
    ScriptMethodFunction run;
};

inline constexpr int script_method_count = 19;
extern const ScriptMethod scriptMethods[script_method_count];
