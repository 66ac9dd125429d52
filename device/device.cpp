#include "device/device.h"

#include <cstring>

#include "device/dynamic_library.h"
#include "ui/messages.h"

int32_t device_type_mask = device_mask_both;
char device_name[device_name_size] = {};

namespace {

constexpr int token_library_unprobed = -1;

DeviceOps device_ops = {};
DeviceOps* current_ops = nullptr;
int token_library_state = token_library_unprobed;
DeviceFillFunction card_fill = card_init_ops;
DeviceFillFunction token_fill = token_init_ops;

// One device operation at a time, process-wide. A PIN dialog or a message box keeps the
// browser's thread inside an operation while page script still runs (timers, clicks, other
// instances, all on this same thread), and a call from there would select again, close the
// card or log out of the token under the running operation, or sign with the PIN typed for
// it. Such calls are answered at once with their no-device result.
bool operation_running = false;
// The slots of the running operation, taken at its selection: they finish it whatever page
// script does to the layer meanwhile, and give its last result code to a nested getLastError.
DeviceOps running_ops = {};

// Marks an operation from its selection to its end, on every path.
class RunningOperation {
public:
    RunningOperation() {
        operation_running = true;
        running_ops = {};
    }
    ~RunningOperation() { operation_running = false; }
    RunningOperation(const RunningOperation&) = delete;
    RunningOperation& operator=(const RunningOperation&) = delete;
};

void set_device_name(const char* name) {
    std::memset(device_name, 0, sizeof device_name);
    std::strncpy(device_name, name, sizeof device_name - 1);
}

bool try_card() {
    if (!(device_type_mask & device_mask_card)) return false;
    if (card_fill(&device_ops) != 1) return false;
    set_device_name("CARD");
    return true;
}

bool try_token() {
    if (dev_probe_token_library() != 1) return false;
    if (!(device_type_mask & device_mask_token)) return false;
    if (token_fill(&device_ops) != 1) return false;
    set_device_name("TOKEN");
    return true;
}

// The card is preferred whenever it is allowed and reachable.
bool dev_select() {
    set_device_name("");
    return try_card() || try_token();
}

bool select_for_call() {
    current_ops = &device_ops;
    if (dev_select()) return true;
    current_ops = nullptr;
    return false;
}

// The selection of a new operation; the chosen driver's slots are kept in running_ops.
bool select_operation() {
    if (!select_for_call()) return false;
    running_ops = *current_ops;
    return true;
}

// Copies a text into a caller's buffer of `size` bytes, zero-filled and always terminated.
void copy_text(char* output, int32_t size, const char* text) {
    if (!output || size <= 0) return;
    std::memset(output, 0, static_cast<size_t>(size));
    std::strncpy(output, text, static_cast<size_t>(size) - 1);
}

template <auto Slot, typename... Args>
int run_slot(int no_device_result, Args... args) {
    if (operation_running) return no_device_result;
    RunningOperation running;
    if (!select_operation()) return no_device_result;
    auto slot = running_ops.*Slot;
    return slot ? slot(args...) : 0;
}

// A signing slot is always followed by `finish`, which logs out or unpowers the device
// whatever the outcome.
template <auto Slot>
int run_signing(const char* text, int32_t length, char* output, int32_t* out_length) {
    if (operation_running) return 0;
    RunningOperation running;
    if (!select_operation()) return 0;
    auto slot = running_ops.*Slot;
    const int result = slot ? slot(text, length, output, out_length) : 0;
    if (running_ops.finish) running_ops.finish();
    return result;
}

}  // namespace

void dev_set_fill_functions(DeviceFillFunction card, DeviceFillFunction token) {
    card_fill = card ? card : card_init_ops;
    token_fill = token ? token : token_init_ops;
}

int dev_sign_text(const char* text, int32_t length, char* output, int32_t* out_length) {
    return run_signing<&DeviceOps::sign_text>(text, length, output, out_length);
}

int dev_sign_hash(const char* hash, int32_t length, char* output, int32_t* out_length) {
    return run_signing<&DeviceOps::sign_hash>(hash, length, output, out_length);
}

int dev_sign_login(const char* challenge, int32_t length, char* output, int32_t* out_length) {
    return run_signing<&DeviceOps::sign_login>(challenge, length, output, out_length);
}

int dev_get_location(char* output, int32_t* out_length) {
    return run_slot<&DeviceOps::get_location>(0, output, out_length);
}

bool dev_operation_running() { return operation_running; }

// During an operation: its driver's code as it stands, without a selection of its own.
int dev_get_last_error() {
    if (operation_running) {
        return running_ops.get_last_error ? running_ops.get_last_error() : result_no_device;
    }
    return run_slot<&DeviceOps::get_last_error>(result_no_device);
}

int dev_change_pin() { return run_slot<&DeviceOps::change_pin>(0); }

int dev_add_text(const char* text) { return run_slot<&DeviceOps::add_text>(0, text); }

int dev_get_nonstd_chars(char* output, int32_t capacity) {
    if (operation_running) return 0;
    RunningOperation running;
    if (!select_operation()) return 0;
    if (output && capacity > 0) output[0] = '\0';
    auto slot = running_ops.get_nonstd_chars;
    return slot ? slot(output, capacity) : 0;
}

int dev_get_nonstd_chars_size() { return run_slot<&DeviceOps::get_nonstd_chars_size>(0); }

int dev_sign_stored() { return run_slot<&DeviceOps::sign_stored>(0); }

int dev_sign_stored_hash() { return run_slot<&DeviceOps::sign_stored_hash>(0); }

int dev_get_signature(int32_t index, char* output, int32_t capacity) {
    return run_slot<&DeviceOps::get_signature>(0, index, output, capacity);
}

int dev_get_nonstd_stored(int32_t index, char* output, int32_t capacity) {
    return run_slot<&DeviceOps::get_nonstd_stored>(0, index, output, capacity);
}

int dev_get_nonstd_stored_len(int32_t index) {
    return run_slot<&DeviceOps::get_nonstd_stored_len>(0, index);
}

int dev_clear_stored() { return run_slot<&DeviceOps::clear_stored>(0); }

int dev_get_certificate(int kind, char* output, int32_t* out_length) {
    return run_slot<&DeviceOps::get_certificate>(0, kind, output, out_length);
}

// During an operation: the device it runs on, without a selection of its own.
void dev_get_type(char* output, int32_t size) {
    copy_text(output, size, "");
    if (!operation_running) {
        RunningOperation running;
        select_for_call();
    }
    copy_text(output, size, device_name);
}

void dev_get_version(char* output, int32_t size) { copy_text(output, size, device_version); }

// Refused during an operation, like every call that changes what the page configured.
int dev_set_type(const char* text) {
    if (operation_running) return 0;
    static const struct {
        const char* text;
        int32_t mask;
    } kinds[] = {{"", device_mask_both}, {"CARD", device_mask_card}, {"TOKEN", device_mask_token}};
    const char* wanted = text ? text : "";
    for (const auto& kind : kinds) {
        if (std::strcmp(wanted, kind.text) == 0) {
            device_type_mask = kind.mask;
            return 1;
        }
    }
    return 0;
}

// Refused during an operation: page script must not reword the messages of the dialog
// the user is answering.
int dev_set_param(const char* key, const char* value) {
    if (operation_running) return 0;
    return message_table_set(key, value);
}

// Driver state is kept, and a running operation goes on with the slots it selected: page
// script can drop its last object while an operation's PIN dialog runs.
void dev_reset() {
    if (current_ops && current_ops->release) current_ops->release();
    current_ops = nullptr;
    set_device_name("");
    device_type_mask = device_mask_both;
}

// Only checks that a vendor library can be loaded; the token driver loads it for real.
int dev_probe_token_library() {
    if (token_library_state != token_library_unprobed) return token_library_state;
    token_library_state = 0;
    for (const char* name : token_library_names) {
        void* library = library_open(name);
        if (!library) continue;
        library_close(library);
        token_library_state = 1;
        break;
    }
    return token_library_state;
}
