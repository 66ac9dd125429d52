/*
 * Turns one JSON message from the browser extension into one JSON answer. bridge_answer parses the
 * message, id_of reads the id to echo, and answer_request checks the request's shape, its origin
 * and its method name before running the method on arguments converted to script values. Methods
 * outside device_free_methods run only while the machine-wide device lock is held, so calls from
 * different pages' host processes wait for one another. Each refusal is written as
 * {"id":…,"error":text}.
 */
#include "bridge/dispatch.h"

#include <cmath>
#include <limits>
#include <new>

#include "bridge/device_lock.h"
#include "bridge/json.h"
#include "bridge/origins.h"
#include "script/method_table.h"
#include "script/value.h"
#include "ui/dialogs.h"

namespace {

struct ErrorText {
    BridgeError error;
    const char* text;
};

constexpr ErrorText error_texts[] = {
    {BridgeError::not_json, "message is not JSON"},
    {BridgeError::too_long, "message longer than 1 MiB"},
    {BridgeError::not_a_request, "message is not a request"},
    {BridgeError::origin_not_allowed, "origin not allowed"},
    {BridgeError::unknown_method, "unknown method"},
    {BridgeError::wrong_arguments, "wrong arguments"},
    {BridgeError::device_lock_failed, "device lock unavailable"},
    {BridgeError::out_of_memory, "out of memory"},
};

// Methods that never reach a card or token, so they need not wait for another page's
// device operation (a PIN dialog can keep it for minutes).
constexpr std::string_view device_free_methods[] = {"showVersion", "clear", "getVersion",
                                                    "setParam", "setDeviceType"};

// JSON has no word for these doubles; the extension sends them as {"number": "NaN"}.
struct SpecialNumber {
    std::string_view name;
    double value;
};
constexpr SpecialNumber special_numbers[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
    {"Infinity", std::numeric_limits<double>::infinity()},
    {"-Infinity", -std::numeric_limits<double>::infinity()},
};

// A linear scan; a BridgeError with no entry in error_texts gets the plain text "error".
const char* error_text(BridgeError error) {
    for (const ErrorText& entry : error_texts)
        if (entry.error == error) return entry.text;
    return "error";
}

// The request's id, echoed so the extension can pair answers with calls; null unless an
// integer.
std::string id_of(const JsonValue* request) {
    const JsonValue* id = request ? json_member(*request, "id") : nullptr;
    // Only a JSON integer is echoed; a text id such as {"id":"7"} is answered with "id":null.
    if (!id || id->type != JsonType::Number || !id->is_integer) return "null";
    return std::to_string(id->integer);
}

std::string error_answer(const std::string& id, BridgeError error) {
    // The id is spliced in raw because it is already JSON text, either digits or null, so it needs
    // no quoting.
    std::string answer = "{\"id\":" + id + ",\"error\":";
    json_append_string(answer, error_text(error));
    return answer + "}";
}

std::string result_answer(const std::string& id, const ScriptResult& result) {
    // A failing method is reported as wrong_arguments, whatever made it fail.
    if (result.kind == ScriptResultKind::Fails)
        return error_answer(id, BridgeError::wrong_arguments);
    std::string answer = "{\"id\":" + id;
    // Any kind other than Fails and Text gives an answer holding only the id, with no result
    // member.
    if (result.kind == ScriptResultKind::Text) {
        answer += ",\"result\":";
        json_append_string(answer, result.text);
    }
    return answer + "}";
}

// A page's value as the NPAPI browser would have handed it: numbers that JSON writes as
// integers are integers, other numbers doubles; objects, arrays and undefined are none of
// the types a method reads.
ScriptValue script_value(const JsonValue& json) {
    switch (json.type) {
        case JsonType::Null:
            return nullValue();
        case JsonType::Boolean:
            return booleanValue(json.boolean);
        case JsonType::Number:
            return json.is_integer ? integerValue(json.integer) : doubleValue(json.number);
        case JsonType::Text:
            return textValue(json.text);
        case JsonType::Object: {
            const JsonValue* number = json_member(json, "number");
            // Only an object whose single member is "number" holding text qualifies;
            // {"number":"NaN","x":1} or {"number":1} falls through to undefined, as does an
            // unmatched name, which is compared case by case.
            if (!number || number->type != JsonType::Text || json.members.size() != 1) break;
            for (const SpecialNumber& special : special_numbers)
                if (special.name == number->text) return doubleValue(special.value);
            break;
        }
        case JsonType::Array:
            break;
    }
    return undefinedValue();
}

const ScriptMethod* find_method(std::string_view name) {
    for (const ScriptMethod& method : scriptMethods)
        if (name == method.name) return &method;
    return nullptr;
}

bool reaches_device(std::string_view name) {
    for (std::string_view free : device_free_methods)
        if (name == free) return false;
    return true;
}

struct Request {
    const JsonValue* origin;
    const JsonValue* method;
    const JsonValue* args;
};

bool read_request(const JsonValue& json, Request* request) {
    request->origin = json_member(json, "origin");
    request->method = json_member(json, "method");
    request->args = json_member(json, "args");
    // args may be absent, and the method then gets no arguments; when present it must be an array.
    // Origin and method must both be text.
    return request->origin && request->origin->type == JsonType::Text && request->method &&
           request->method->type == JsonType::Text &&
           (!request->args || request->args->type == JsonType::Array);
}

ScriptResult run_method(const ScriptMethod& method, const JsonValue* args) {
    std::vector<ScriptValue> values;
    if (args)
        for (const JsonValue& arg : args->items) values.push_back(script_value(arg));
    return method.run(values.data(), static_cast<uint32_t>(values.size()));
}

std::string answer_request(const JsonValue& json, const std::string& id,
                           const BridgeSettings& settings) {
    Request request{};
    // The checks run in this order, so an unknown method from a refused origin is answered with
    // origin_not_allowed.
    if (!read_request(json, &request)) return error_answer(id, BridgeError::not_a_request);
    if (!origin_allowed(request.origin->text, settings.origin_files))
        return error_answer(id, BridgeError::origin_not_allowed);
    const ScriptMethod* method = find_method(request.method->text);
    if (!method) return error_answer(id, BridgeError::unknown_method);
    // The requester is set before any method runs, including the device-free ones.
    dialog_set_requester(request.origin->text.c_str());
    if (!reaches_device(method->name)) return result_answer(id, run_method(*method, request.args));
    // The lock is taken only after the origin and method are accepted, so refused requests never
    // wait behind another page's device call. It is released when lock is destroyed, after the
    // answer below has been built.
    DeviceLock lock(settings.lock_path);
    if (!lock.held()) return error_answer(id, BridgeError::device_lock_failed);
    return result_answer(id, run_method(*method, request.args));
}

}  // namespace

BridgeSettings bridge_settings_default() {
    return BridgeSettings{origin_files_default(), device_lock_path_default()};
}

std::string bridge_answer(std::string_view message, const BridgeSettings& settings) {
    try {
        JsonValue json;
        // Text that cannot be parsed has no id to read, so the answer carries null.
        if (!json_parse(message, &json)) return bridge_refusal(BridgeError::not_json);
        const std::string id = id_of(&json);
        // This check comes after id_of, so the shape error is paired with whatever id could be
        // read.
        if (json.type != JsonType::Object) return error_answer(id, BridgeError::not_a_request);
        return answer_request(json, id, settings);
    } catch (const std::bad_alloc&) {
        return bridge_refusal(BridgeError::out_of_memory);
    }
}

// Used wherever no id is known.
std::string bridge_refusal(BridgeError error) { return error_answer("null", error); }
