// The arguments the page hands to a script method and the answer it gets back, in a
// form that no host's own types leak into: an NPAPI browser, a Windows plug-in DLL and a
// native-messaging host each convert at their own boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class ScriptValueType { Undefined, Null, Boolean, Integer, Double, Text };

// One argument. `Undefined` also stands for objects and any type a host does not map:
// the methods treat them all alike (the empty text, not convertible to an integer).
struct ScriptValue {
    ScriptValueType type = ScriptValueType::Undefined;
    bool boolean = false;
    int32_t integer = 0;
    double number = 0.0;
    // UTF-8 as the page wrote it, with its length: it may hold NUL bytes. The bytes
    // belong to the host and stay valid for the call.
    std::string_view text;
};

ScriptValue undefinedValue();
ScriptValue nullValue();
ScriptValue booleanValue(bool boolean);
ScriptValue integerValue(int32_t integer);
ScriptValue doubleValue(double number);
ScriptValue textValue(std::string_view utf8);

// Fails: the call fails in the page. Nothing: the call succeeds with no value. Text:
// the call succeeds with `text` (8-bit bytes as the device wrote them, no NUL inside).
enum class ScriptResultKind { Fails, Nothing, Text };

struct ScriptResult {
    ScriptResultKind kind = ScriptResultKind::Nothing;
    std::string text;
};

ScriptResult failedCall();
ScriptResult voidResult();
// A copy of `text`; a failed call when no memory is left for it, as a browser that
// gives no memory for the answer fails the call.
ScriptResult textResult(std::string_view text);
