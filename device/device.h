// The device layer: one table of twenty operations that the chip-card and the token
// driver fill, the allowed device kinds, and the entry functions the script API calls.
// Results: slots and entry functions return 1 (or a length) on success and 0 (or -1 where
// a length is expected) on failure; the reason is the chosen driver's last result code.
#pragma once

#include <cstdint>

// Result codes shared by both drivers (read by the page with getLastError).
enum ResultCode : int {
    result_ok = 1,
    result_no_reader = -1,
    result_service_failed = -2,  // card: PC/SC service; token: no session at PIN change
    result_reader_list_failed = -3,
    result_no_card = -4,
    result_card_command_failed = -5,
    result_buffer_too_small = -6,
    result_no_certificate_value = -7,  // card: no locality; token: no certificate of the kind
    result_nonstd_buffer_too_small = -8,
    result_no_stored_entry = -9,
    result_pin_cancelled = -10,
    result_no_private_key = -11,
    result_sign_refused = -12,
    result_token_search_failed = -13,
    result_no_device = -14,
};

// Certificate kinds of get_certificate.
inline constexpr int certificate_signing = 0;
inline constexpr int certificate_authentication = 1;

// The slots in their fixed order, empty unless a driver fills them. `get_signature` and
// `get_nonstd_stored` take the capacity of their output so that no stored entry can
// overrun it.
struct DeviceOps {
    int (*sign_text)(const char* text, int32_t length, char* output, int32_t* out_length) = nullptr;
    int (*sign_hash)(const char* hash, int32_t length, char* output, int32_t* out_length) = nullptr;
    int (*sign_login)(const char* challenge, int32_t length, char* output,
                      int32_t* out_length) = nullptr;
    int (*finish)() = nullptr;
    int (*get_location)(char* output, int32_t* out_length) = nullptr;
    int (*get_last_error)() = nullptr;
    void (*reserved)() = nullptr;
    int (*change_pin)() = nullptr;
    int (*add_text)(const char* text) = nullptr;
    int (*get_nonstd_chars)(char* output, int32_t capacity) = nullptr;
    int (*get_nonstd_chars_size)() = nullptr;
    int (*sign_stored)() = nullptr;
    int (*sign_stored_hash)() = nullptr;
    int (*get_signature)(int32_t index, char* output, int32_t capacity) = nullptr;
    int (*get_nonstd_stored)(int32_t index, char* output, int32_t capacity) = nullptr;
    int (*get_nonstd_stored_len)(int32_t index) = nullptr;
    int (*clear_stored)() = nullptr;
    void (*release)() = nullptr;
    void (*set_last_error)(int code) = nullptr;
    int (*get_certificate)(int kind, char* output, int32_t* out_length) = nullptr;
};

// Device kinds of device_type_mask.
inline constexpr int32_t device_mask_token = 1;
inline constexpr int32_t device_mask_card = 2;
inline constexpr int32_t device_mask_both = 3;

inline constexpr int device_name_size = 100;
inline constexpr char device_version[] = "1.5.6.357_FF360__VCC";

extern int32_t device_type_mask;
extern char device_name[device_name_size];  // "", "CARD" or "TOKEN"

// Fill functions of the drivers: clear all slots, reach the device, fill the slots;
// 1 when the device is ready.
int card_init_ops(DeviceOps* ops);
int token_init_ops(DeviceOps* ops);

// The fill functions the selection calls; tests put fake drivers here. Null restores
// card_init_ops / token_init_ops.
using DeviceFillFunction = int (*)(DeviceOps* ops);
void dev_set_fill_functions(DeviceFillFunction card, DeviceFillFunction token);

// Entry functions run one at a time, process-wide: while one runs (from its selection to
// its `finish`), page script that the dialogs let run gets each entry's no-device result
// at once, and no device or stored list is touched. dev_get_last_error then gives the
// running driver's code, dev_get_type the running device; dev_set_type and dev_set_param
// answer 0 and change nothing. dev_reset and dev_get_version are always served.
bool dev_operation_running();

int dev_sign_text(const char* text, int32_t length, char* output, int32_t* out_length);
int dev_sign_hash(const char* hash, int32_t length, char* output, int32_t* out_length);
int dev_sign_login(const char* challenge, int32_t length, char* output, int32_t* out_length);
int dev_get_location(char* output, int32_t* out_length);
int dev_get_last_error();
int dev_change_pin();
int dev_add_text(const char* text);
int dev_get_nonstd_chars(char* output, int32_t capacity);
int dev_get_nonstd_chars_size();
int dev_sign_stored();
int dev_sign_stored_hash();
int dev_get_signature(int32_t index, char* output, int32_t capacity);
int dev_get_nonstd_stored(int32_t index, char* output, int32_t capacity);
int dev_get_nonstd_stored_len(int32_t index);
int dev_clear_stored();
int dev_get_certificate(int kind, char* output, int32_t* out_length);

void dev_get_type(char* output, int32_t size);
void dev_get_version(char* output, int32_t size);
int dev_set_type(const char* text);
int dev_set_param(const char* key, const char* value);
void dev_reset();
int dev_probe_token_library();
