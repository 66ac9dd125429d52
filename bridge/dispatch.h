// The host's one job: a page's request in, the script method's answer out. Requests are
// JSON objects {"id": n, "origin": "...", "method": "...", "args": [...]}; the origin is
// the one the browser reported to the extension. Answers are {"id": n} for a method
// without a result, {"id": n, "result": "..."} with one, {"id": n, "error": "..."} where
// the plug-in's call fails in the page or the request is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct BridgeSettings {
    std::vector<std::string> origin_files;  // see origin_allowed
    std::string lock_path;                  // see DeviceLock
};

// The settings of an installed host: the system's and the user's origin lists, the
// session's lock file.
BridgeSettings bridge_settings_default();

// Why a request got no method's answer; each has the text the page's Error carries.
enum class BridgeError {
    not_json,
    too_long,
    not_a_request,
    origin_not_allowed,
    unknown_method,
    wrong_arguments,
    device_lock_failed,
    out_of_memory,
};

// Answers one request. The origin is checked before anything else: a refused request
// reaches no method, no device, no dialog and no stored list.
std::string bridge_answer(std::string_view request, const BridgeSettings& settings);

// The answer to a request that could not be read as one (no id is known).
std::string bridge_refusal(BridgeError error);
