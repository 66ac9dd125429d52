#include <new>

#include "device/device.h"
#include "device/dynamic_library.h"
#include "token/token.h"

TokenState token_state;

namespace {

// More slots than this is a module reporting nonsense; only the first is used anyway.
constexpr CK_ULONG slot_count_max = 1024;

TokenState& state = token_state;
// Handed to C_OpenSession as the application pointer; no notification callback uses it.
int session_application_data = 0;
CK_C_GetFunctionList function_list_source = nullptr;

// A module whose list lacks a function the driver calls is skipped like a missing one.
bool function_list_usable(CK_FUNCTION_LIST_PTR list) {
    return list && list->C_Initialize && list->C_Finalize && list->C_GetSlotList &&
           list->C_GetTokenInfo && list->C_SetPIN && list->C_OpenSession && list->C_CloseSession &&
           list->C_Login && list->C_Logout && list->C_GetAttributeValue &&
           list->C_FindObjectsInit && list->C_FindObjects && list->C_FindObjectsFinal &&
           list->C_SignInit && list->C_Sign;
}

CK_FUNCTION_LIST_PTR call_source(CK_C_GetFunctionList source) {
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (source) source(&list);  // its result says nothing the list itself does not
    return function_list_usable(list) ? list : nullptr;
}

// The library stays loaded whatever happens: a vendor module is never unloaded.
CK_FUNCTION_LIST_PTR load_function_list(const char* name) {
    void* library = library_open(name);
    if (!library) return nullptr;
    return call_source(
        reinterpret_cast<CK_C_GetFunctionList>(library_symbol(library, "C_GetFunctionList")));
}

bool read_slot_list() {
    CK_ULONG count = 0;
    if (state.function_list->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return false;
    if (count == 0 || count > slot_count_max) return false;
    state.slot_list.reset(new (std::nothrow) CK_SLOT_ID[count]());
    if (!state.slot_list) return false;
    CK_ULONG filled = count;
    return state.function_list->C_GetSlotList(CK_TRUE, state.slot_list.get(), &filled) == CKR_OK &&
           filled > 0;
}

void give_up_library() {
    state.slot_list.reset();
    state.function_list->C_Finalize(nullptr);
}

bool open_session_with(CK_FUNCTION_LIST_PTR list) {
    // An earlier session belongs to the list that opened it.
    if (state.session != 0) token_session_close();
    state.function_list = list;
    const CK_RV initialized = state.function_list->C_Initialize(nullptr);
    if (initialized != CKR_OK && initialized != CKR_CRYPTOKI_ALREADY_INITIALIZED) return false;
    if (!read_slot_list()) {
        give_up_library();
        return false;
    }
    CK_TOKEN_INFO info = {};
    const CK_RV info_result = state.function_list->C_GetTokenInfo(state.slot_list[0], &info);
    if (info_result == CKR_TOKEN_NOT_PRESENT) {
        give_up_library();
        return false;
    }
    // Any other failure keeps the information read at an earlier open.
    if (info_result == CKR_OK) state.token_info = info;
    CK_SESSION_HANDLE opened = 0;
    if (state.function_list->C_OpenSession(state.slot_list[0], CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                           &session_application_data, nullptr, &opened) != CKR_OK) {
        give_up_library();
        return false;
    }
    state.session = opened;
    state.session_functions = state.function_list;
    return true;
}

CK_FUNCTION_LIST_PTR session_owner() {
    return state.session_functions ? state.session_functions : state.function_list;
}

}  // namespace

void token_module_set_source(CK_C_GetFunctionList source) { function_list_source = source; }

int token_module_open() {
    if (function_list_source) {
        CK_FUNCTION_LIST_PTR list = call_source(function_list_source);
        return list && open_session_with(list) ? 0 : -1;
    }
    for (const char* name : token_library_names) {
        CK_FUNCTION_LIST_PTR list = load_function_list(name);
        if (list && open_session_with(list)) return 0;
    }
    return -1;
}

// The driver logs out after every operation, so this log-out normally fails and the old
// session stays open inside the module while the next open makes a new one.
void token_session_close() {
    token_certs_discard();
    CK_FUNCTION_LIST_PTR owner = session_owner();
    if (!owner) return;
    if (owner->C_Logout(state.session) != CKR_OK) return;
    if (state.session == 0) return;
    owner->C_CloseSession(state.session);
    state.session = 0;
    state.slot_list.reset();
    // The last result code is left alone: this runs inside the selection for every call,
    // getLastError's own included, and modules that accept a log-out without a log-in
    // (SoftHSM2 does) would otherwise turn every failure into 1 before the page reads it.
}

void token_state_reset() {
    token_certs_discard();
    CK_FUNCTION_LIST_PTR owner = session_owner();
    // Closing the session also ends a log-in on it; the module stays initialised and
    // loaded for whoever else holds it.
    if (owner && state.session != 0) owner->C_CloseSession(state.session);
    state = TokenState{};
}
