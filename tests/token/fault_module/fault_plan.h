// What the fault-injecting PKCS#11 module does differently from the module it forwards
// to otherwise. Tests set a plan through the exported fault_module_set_plan.
#pragma once

#include "token/pkcs11.h"

// The module's own exports, looked up by name by the loader and the tests.
#ifdef _WIN32
#define FAULT_MODULE_EXPORT __declspec(dllexport)
#else
#define FAULT_MODULE_EXPORT __attribute__((visibility("default")))
#endif

struct FaultPlan {
    bool null_function_list = false;        // C_GetFunctionList hands out no list
    bool list_lacks_set_pin = false;        // the list handed out has no C_SetPIN
    bool initialize_fails = false;          // C_Initialize answers CKR_GENERAL_ERROR
    bool no_token = false;                  // C_GetSlotList finds no slot with a token, and
                                            // the token's sessions are closed
    CK_ULONG slot_count = 0;                // C_GetSlotList reports this count when not 0
    bool token_not_present = false;         // C_GetTokenInfo answers CKR_TOKEN_NOT_PRESENT
    CK_RV token_info_result = CKR_OK;       // C_GetTokenInfo answers this, filling nothing
    bool open_session_fails = false;        // C_OpenSession answers CKR_DEVICE_ERROR
    CK_RV logout_result = CKR_OK;           // C_Logout answers this after logging out
    CK_FLAGS extra_token_flags = 0;         // added to the flags of C_GetTokenInfo
    int locked_logins = 0;                  // this many C_Login calls answer CKR_PIN_LOCKED
    CK_OBJECT_CLASS find_fails_for = ~0UL;  // C_FindObjects fails while searching this class
    CK_OBJECT_CLASS lie_for = ~0UL;         // the object class whose attribute length lies
    CK_ATTRIBUTE_TYPE lie_attribute = 0;    // the attribute whose length lies
    CK_ULONG lie_length = 0;                // the length reported instead
    bool lie_when_reading = false;          // lie on the read with a buffer, not the size query
    bool sign_fails = false;                // C_Sign answers CKR_DEVICE_ERROR
    CK_ULONG find_reports_extra = 0;  // C_FindObjects reports this many handles beyond those asked
    bool find_never_ends = false;     // C_FindObjects answers its first object again, forever
};

// Calls the module saw, counted since the last plan.
struct FaultCalls {
    int initialize = 0;
    int login = 0;
    int sign = 0;
};

extern "C" {
void fault_module_set_plan(const FaultPlan* plan);
const FaultCalls* fault_module_calls();
}
