// Feeds arbitrary PKCS#11 answers (attribute lengths and values, object counts above
// what was asked, searches that never end, slot lists, signatures, result values) through the token
// driver's operations by way of an in-process module whose every answer comes from the fuzz input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device/device.h"
#include "signdata/string_list.h"
#include "token/token.h"
#include "ui/dialogs.h"

namespace {

// The fuzz input, read from the front; an exhausted input answers zeros.
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t byte() { return size ? (--size, *data++) : 0; }
    CK_ULONG length() {
        // Mostly plausible lengths, sometimes the ones that break careless readers.
        static const CK_ULONG special[] = {CK_UNAVAILABLE_INFORMATION, ~0UL - 1, 1UL << 40, 70000,
                                           0};
        const uint8_t choice = byte();
        if (choice >= 251) return special[choice - 251];
        return static_cast<CK_ULONG>(choice) << 4 | byte();
    }
    CK_RV result() {
        static const CK_RV results[] = {CKR_OK,
                                        CKR_OK,
                                        CKR_OK,
                                        CKR_GENERAL_ERROR,
                                        CKR_BUFFER_TOO_SMALL,
                                        CKR_PIN_LOCKED,
                                        CKR_PIN_INCORRECT,
                                        CKR_TOKEN_NOT_PRESENT,
                                        CKR_CRYPTOKI_ALREADY_INITIALIZED,
                                        CKR_USER_ALREADY_LOGGED_IN,
                                        CKR_ATTRIBUTE_TYPE_INVALID};
        return results[byte() % (sizeof results / sizeof results[0])];
    }
    // Writes what the input offers into a buffer, never past `capacity`.
    CK_ULONG fill(void* buffer, CK_ULONG capacity) {
        const CK_ULONG count = capacity < size ? capacity : size;
        if (buffer && count) std::memcpy(buffer, data, count);
        data += count;
        size -= count;
        return count;
    }
};

Input input;

CK_RV answer(CK_VOID_PTR) { return input.result(); }

CK_RV slot_list(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    const CK_ULONG reported = input.length();
    if (slots) {
        for (CK_ULONG i = 0; i < *count; ++i) slots[i] = input.byte();
    }
    *count = reported;
    return input.result();
}

CK_RV token_information(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
    input.fill(info, sizeof *info);
    return input.result();
}

CK_RV open_session(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    *session = 1 + input.byte();
    return input.result();
}

CK_RV session_call(CK_SESSION_HANDLE) { return input.result(); }

CK_RV login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) { return input.result(); }

CK_RV set_pin(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    return input.result();
}

CK_RV find_init(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return input.result(); }

// Once a search has answered `endless_search`, it answers one object at every call from
// then on, also when the input has run out: a module whose search never ends.
constexpr uint8_t endless_search = 4;
bool search_endless = false;

CK_RV find(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objects, CK_ULONG most, CK_ULONG_PTR count) {
    const uint8_t choice = input.byte() % 5;  // 3: more than asked for
    if (choice == endless_search) search_endless = true;
    const CK_ULONG reported = search_endless ? 1 : choice;
    for (CK_ULONG i = 0; i < most && i < reported; ++i) objects[i] = 1 + input.byte();
    *count = reported;
    return search_endless ? CKR_OK : input.result();
}

CK_RV attributes(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        if (templ[i].pValue) {
            const CK_ULONG written = input.fill(templ[i].pValue, templ[i].ulValueLen);
            templ[i].ulValueLen = input.byte() & 1 ? input.length() : written;
        } else {
            templ[i].ulValueLen = input.length();
        }
    }
    return input.result();
}

CK_RV sign_init(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return input.result(); }

CK_RV sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_length) {
    const CK_ULONG written = input.fill(signature, *signature_length);
    *signature_length = input.byte() & 1 ? input.length() : written;
    return input.result();
}

CK_FUNCTION_LIST fake_module() {
    CK_FUNCTION_LIST list = {};
    list.C_Initialize = answer;
    list.C_Finalize = answer;
    list.C_GetSlotList = slot_list;
    list.C_GetTokenInfo = token_information;
    list.C_SetPIN = set_pin;
    list.C_OpenSession = open_session;
    list.C_CloseSession = session_call;
    list.C_Login = login;
    list.C_Logout = session_call;
    list.C_GetAttributeValue = attributes;
    list.C_FindObjectsInit = find_init;
    list.C_FindObjects = find;
    list.C_FindObjectsFinal = session_call;
    list.C_SignInit = sign_init;
    list.C_Sign = sign;
    return list;
}

CK_FUNCTION_LIST fake_list = fake_module();

CK_RV get_function_list(CK_FUNCTION_LIST_PTR_PTR list) {
    *list = &fake_list;
    return CKR_OK;
}

// The user types a PIN a few times, then cancels, so no log-in loop runs forever.
int pins_typed = 0;
int type_pin(char* pin, int size, int, DevicePicture) {
    if (++pins_typed > 3) return -1;
    std::strncpy(pin, "1234", static_cast<size_t>(size) - 1);
    return 1;
}
int change_pin(char* old_pin, char* new_pin, char* repeat, int size, int, DevicePicture) {
    if (++pins_typed > 3) return 0;
    std::strncpy(old_pin, "1234", static_cast<size_t>(size) - 1);
    std::strncpy(new_pin, "4321", static_cast<size_t>(size) - 1);
    std::strncpy(repeat, "4321", static_cast<size_t>(size) - 1);
    return 1;
}
int show_message(const char*, const char*) { return 0; }
const DialogBackend fuzz_user = {type_pin, change_pin, show_message};

void run_operations(const DeviceOps& ops) {
    char output[2049];
    int32_t length = sizeof output;
    ops.get_certificate(input.byte() % 3, output, &length);
    length = 1024;
    ops.sign_text("amount=1&nonstandard=&name=\xE9", 28, output, &length);
    ops.finish();
    length = 1024;
    ops.sign_hash("MCEwCQYFKw4DAhoFAAQUqZk+NkcGgWq6PiVxeFDCbJzQ2J0=", 48, output, &length);
    ops.finish();
    length = 1024;
    ops.get_location(output, &length);
    ops.add_text("one");
    ops.add_text("two\xF5");
    ops.sign_stored();
    ops.sign_stored_hash();
    ops.change_pin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input = {data, size};
    pins_typed = 0;
    search_endless = false;
    token_module_set_source(get_function_list);
    dialog_set_backend(&fuzz_user);
    DeviceOps ops;
    if (token_init_ops(&ops) == 1) run_operations(ops);
    // Each input starts from the state at load, with no session of an earlier one.
    token_state_reset();
    string_lists_clear();
    char drop[2048];
    if (nonstd_size() > 0) nonstd_take(drop, sizeof drop);
    return 0;
}
