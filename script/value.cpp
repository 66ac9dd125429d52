/*
 * Builds ScriptValue arguments and ScriptResult answers. Each sets only the type or kind and the
 * one field that goes with it.
 */
#include "script/value.h"

#include <new>

namespace {

// Every other field keeps its default from the struct: zero, false, or an empty view.
ScriptValue valueOfType(ScriptValueType type) {
    ScriptValue value;
    value.type = type;
    return value;
}

ScriptResult resultOfKind(ScriptResultKind kind) {
    ScriptResult result;
    result.kind = kind;
    return result;
}

}  // namespace

ScriptValue undefinedValue() { return valueOfType(ScriptValueType::Undefined); }

ScriptValue nullValue() { return valueOfType(ScriptValueType::Null); }

ScriptValue booleanValue(bool boolean) {
    ScriptValue value = valueOfType(ScriptValueType::Boolean);
    value.boolean = boolean;
    return value;
}

ScriptValue integerValue(int32_t integer) {
    ScriptValue value = valueOfType(ScriptValueType::Integer);
    value.integer = integer;
    return value;
}

ScriptValue doubleValue(double number) {
    ScriptValue value = valueOfType(ScriptValueType::Double);
    value.number = number;
    return value;
}

ScriptValue textValue(std::string_view utf8) {
    ScriptValue value = valueOfType(ScriptValueType::Text);
    value.text = utf8;
    return value;
}

ScriptResult failedCall() { return resultOfKind(ScriptResultKind::Fails); }

ScriptResult voidResult() { return resultOfKind(ScriptResultKind::Nothing); }

// No exception may reach a host: some of them are C interfaces.
ScriptResult textResult(std::string_view text) {
    // Only copying into result.text can throw here. Its bad_alloc becomes a failed call; any other
    // exception is not caught at this point.
    try {
        ScriptResult result = resultOfKind(ScriptResultKind::Text);
        result.text.assign(text);
        return result;
    } catch (const std::bad_alloc&) {
        return failedCall();
    }
}
