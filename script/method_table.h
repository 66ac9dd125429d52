// The nineteen methods that the page calls, in the order in which their identifiers
// are compared.
#pragma once

#include <cstdint>

#include "script/value.h"

using ScriptMethodFunction = ScriptResult (*)(const ScriptValue* args, uint32_t argCount);

struct ScriptMethod {
    const char* name;
    ScriptMethodFunction run;
};

inline constexpr int script_method_count = 19;
extern const ScriptMethod scriptMethods[script_method_count];
