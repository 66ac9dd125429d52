// A PKCS#11 module for tests: forwards every call to a real module (SoftHSM2 on Linux, the
// project's test token on Windows: RZ_FORWARDED_MODULE) and injects the faults that a real
// token shows but that module cannot be made to show.
#include <cstring>

#include "device/dynamic_library.h"
#include "tests/token/fault_module/fault_plan.h"

namespace {

// RZ_FORWARDED_MODULE must be defined as a path string when this file is compiled.
constexpr const char forwarded_path[] = RZ_FORWARDED_MODULE;

// Replaced as a whole by fault_module_set_plan. The overrides read it on every call, so a new plan
// takes effect on a list the caller already holds.
FaultPlan plan;
FaultCalls calls;
CK_FUNCTION_LIST_PTR forwarded = nullptr;
// Reset by every find_objects_init and changed only by a CKA_CLASS template entry of the exact
// size. Both find_objects and get_attribute_value compare it with the plan.
CK_OBJECT_CLASS searched_class = ~0UL;
// 0 means no handle seen yet in this search.
CK_OBJECT_HANDLE first_found = 0;  // of the search under way
// A copy of the forwarded list with 11 entries overridden; list_without_set_pin is the same copy
// with C_SetPIN null.
CK_FUNCTION_LIST own_list;
CK_FUNCTION_LIST list_without_set_pin;

// The plans that stand for a library without a usable token answer without the forwarded module.
bool answers_alone() { return plan.initialize_fails || plan.no_token || plan.token_not_present; }

CK_RV initialize(CK_VOID_PTR arguments) {
    // Counted before the failure check, so a failing C_Initialize still counts. When answers_alone
    // holds, the forwarded module is not initialized.
    ++calls.initialize;
    if (plan.initialize_fails) return CKR_GENERAL_ERROR;
    return answers_alone() ? CKR_OK : forwarded->C_Initialize(arguments);
}

CK_RV finalize(CK_VOID_PTR reserved) {
    return answers_alone() ? CKR_OK : forwarded->C_Finalize(reserved);
}

CK_RV get_slot_list(CK_BBOOL present, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    // no_token takes precedence over slot_count: the count is 0 and slots stays untouched.
    if (plan.no_token) {
        *count = 0;
        return CKR_OK;
    }
    // Reports the count but writes no slot IDs into a caller's array.
    if (plan.slot_count) {
        *count = plan.slot_count;
        return CKR_OK;
    }
    if (answers_alone()) {
        // One invented slot with ID 1. A null slots pointer or a zero count gets only the count,
        // as in the usual two-call pattern.
        if (slots && *count > 0) slots[0] = 1;
        *count = 1;
        return CKR_OK;
    }
    return forwarded->C_GetSlotList(present, slots, count);
}

CK_RV get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    // Checked in this order; neither case touches info.
    if (plan.token_not_present) return CKR_TOKEN_NOT_PRESENT;
    if (plan.token_info_result != CKR_OK) return plan.token_info_result;
    const CK_RV result = forwarded->C_GetTokenInfo(slot, info);
    // The extra flags are ORed in whatever the forwarded call returned.
    info->flags |= plan.extra_token_flags;
    return result;
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    ++calls.login;
    // Counts down in the module's own copy of the plan. With locked_logins 2, the first two logins
    // return CKR_PIN_LOCKED without reaching the forwarded module and the third is forwarded.
    if (plan.locked_logins > 0) {
        --plan.locked_logins;
        return CKR_PIN_LOCKED;
    }
    return forwarded->C_Login(session, user, pin, length);
}

CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                   CK_SESSION_HANDLE_PTR session) {
    if (plan.open_session_fails) return CKR_DEVICE_ERROR;
    return forwarded->C_OpenSession(slot, flags, application, notify, session);
}

// Some vendors' modules answer every log-out but the first with CKR_USER_NOT_LOGGED_IN,
// and some answer it always.
CK_RV logout(CK_SESSION_HANDLE session) {
    // The forwarded log-out always runs first, so the session is logged out even when a planned
    // error is returned.
    const CK_RV result = forwarded->C_Logout(session);
    return plan.logout_result != CKR_OK ? plan.logout_result : result;
}

CK_RV find_objects_init(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    searched_class = ~0UL;
    first_found = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        // If several CKA_CLASS entries qualify, the last one wins.
        if (templ[i].type == CKA_CLASS && templ[i].ulValueLen == sizeof(CK_OBJECT_CLASS)) {
            std::memcpy(&searched_class, templ[i].pValue, sizeof searched_class);
        }
    }
    return forwarded->C_FindObjectsInit(session, templ, count);
}

CK_RV find_objects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG most,
                   CK_ULONG_PTR count) {
    // Checked before forwarding, so the forwarded search does not advance while it fails.
    if (searched_class == plan.find_fails_for) return CKR_DEVICE_ERROR;
    const CK_RV result = forwarded->C_FindObjects(session, objects, most, count);
    if (result != CKR_OK) return result;
    // Each non-empty batch updates the remembered handle. When the forwarded search reports the
    // end, that handle is returned again as a batch of one. For example, forwarded [7] then 0
    // becomes [7], [7], [7] and so on.
    if (plan.find_never_ends && *count > 0) first_found = objects[0];
    if (plan.find_never_ends && *count == 0 && first_found) {
        objects[0] = first_found;
        *count = 1;
    }
    // Past what was asked, as a careless module writes: the caller's array must hold it.
    if (plan.find_reports_extra && *count > 0) {
        // Copies objects[0] into every slot from *count up to most + extra and reports most +
        // extra, whatever was found. For example, with most 4, one found and extra 2,
        // objects[1..5] are set and the count is 6.
        for (CK_ULONG i = *count; i < most + plan.find_reports_extra; ++i) objects[i] = objects[0];
        *count = most + plan.find_reports_extra;
    }
    return result;
}

CK_RV get_attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    const CK_RV result = forwarded->C_GetAttributeValue(session, object, templ, count);
    // Only while the latest search's class is lie_for; the forwarded result code is returned
    // unchanged.
    if (searched_class != plan.lie_for) return result;
    for (CK_ULONG i = 0; i < count; ++i) {
        // A null pValue marks the size query. lie_when_reading picks which of the two calls gets
        // lie_length.
        const bool reading = templ[i].pValue != nullptr;
        if (templ[i].type == plan.lie_attribute && reading == plan.lie_when_reading) {
            templ[i].ulValueLen = plan.lie_length;
        }
    }
    return result;
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_length) {
    ++calls.sign;
    if (plan.sign_fails) return CKR_DEVICE_ERROR;
    return forwarded->C_Sign(session, data, length, signature, signature_length);
}

bool load_forwarded() {
    if (forwarded) return true;
    void* library = library_open(forwarded_path);
    if (!library) return false;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(library_symbol(library, "C_GetFunctionList"));
    if (!get || get(&forwarded) != CKR_OK) return false;
    // Copied first, so every entry not overridden calls the forwarded module directly.
    own_list = *forwarded;
    own_list.C_Initialize = initialize;
    own_list.C_Finalize = finalize;
    own_list.C_GetSlotList = get_slot_list;
    own_list.C_GetTokenInfo = get_token_info;
    own_list.C_Login = login;
    own_list.C_OpenSession = open_session;
    own_list.C_Logout = logout;
    own_list.C_FindObjectsInit = find_objects_init;
    own_list.C_FindObjects = find_objects;
    own_list.C_GetAttributeValue = get_attribute_value;
    own_list.C_Sign = sign;
    // Taken after the overrides, so this list differs from own_list only in C_SetPIN.
    list_without_set_pin = own_list;
    list_without_set_pin.C_SetPIN = nullptr;
    return true;
}

// A token taken out takes its sessions with it.
void close_every_session() {
    if (!forwarded || !forwarded->C_CloseAllSessions) return;
    CK_SLOT_ID slots[8];
    // Passes the array's capacity in; the loop bound also holds if a larger count comes back.
    CK_ULONG count = sizeof slots / sizeof slots[0];
    if (forwarded->C_GetSlotList(CK_FALSE, slots, &count) != CKR_OK) return;
    for (CK_ULONG i = 0; i < count && i < sizeof slots / sizeof slots[0]; ++i) {
        forwarded->C_CloseAllSessions(slots[i]);
    }
}

}  // namespace

extern "C" {

FAULT_MODULE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!load_forwarded()) return CKR_GENERAL_ERROR;
    // Still answers CKR_OK, with *list null.
    if (plan.null_function_list) {
        *list = nullptr;
    } else {
        *list = plan.list_lacks_set_pin ? &list_without_set_pin : &own_list;
    }
    return CKR_OK;
}

FAULT_MODULE_EXPORT void fault_module_set_plan(const FaultPlan* new_plan) {
    // A null plan resets to the default plan, and the call counts restart with each plan.
    plan = new_plan ? *new_plan : FaultPlan{};
    calls = FaultCalls{};
    if (plan.no_token) close_every_session();
}

// Points at the live counters, so later calls show through it until the next plan resets them.
FAULT_MODULE_EXPORT const FaultCalls* fault_module_calls() { return &calls; }
}
