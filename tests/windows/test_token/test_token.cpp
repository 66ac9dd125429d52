/*
 * Serves an in-memory PKCS#11 module: C_GetFunctionList hands out a table of the functions below,
 * which work on file-wide state of tokens, open sessions and an initialized flag. Tests fill that
 * state through the exported test_token_ calls; a slot is a token's index plus one, and object
 * handles encode their token. A log-in belongs to a token and is shared by all its sessions.
 * Searches run FindObjectsInit, FindObjects, FindObjectsFinal; signing runs SignInit then Sign,
 * raising a PKCS#1 v1.5 type 1 block to the key's private exponent through test_rsa.
 */
#include "tests/windows/test_token/test_token.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/test_token/test_rsa.h"

namespace {

struct TokenObject {
    // Only CKO_CERTIFICATE and CKO_PRIVATE_KEY are stored, as test_token_put refuses other kinds.
    CK_OBJECT_CLASS kind;
    TestBytes id;
    TestBytes value;  // the certificate's DER
    TestRsaKey key;   // the private key's numbers
};

struct Token {
    std::string label;
    std::string pin;
    // 16 characters and the NUL, written by test_token_add.
    char serial[17];
    std::vector<TokenObject> objects;
    // Shared by every session of the token; cleared when its last session closes, by logout,
    // close_all_sessions or finalization.
    bool logged_in = false;
};

struct Session {
    CK_SESSION_HANDLE handle;
    // Index into tokens, one less than the session's slot.
    size_t token;
    CK_FLAGS flags;
    std::vector<CK_OBJECT_HANDLE> found;  // the search's results not yet handed out
    bool searching = false;
    // Set by sign_init; signing_key is non-null only from sign_init until sign ends the operation.
    CK_MECHANISM_TYPE mechanism = 0;
    const TokenObject* signing_key = nullptr;
};

// Object handles carry their token: object o of token t is t * per_token + o + 1.
constexpr CK_OBJECT_HANDLE per_token = 1000;

std::vector<Token> tokens;
std::vector<Session> sessions;
bool initialized = false;
// Only grows and is not reset by finalization, so a closed session's handle never names a later
// session, and 0 never names one.
CK_SESSION_HANDLE last_handle = 0;
// Filled afresh on each C_GetFunctionList call.
CK_FUNCTION_LIST functions;

Token* token_labelled(const char* label) {
    for (Token& token : tokens) {
        // Exact comparison; test_token_add keeps labels unique, so at most one token matches.
        if (token.label == label) return &token;
    }
    return nullptr;
}

Session* session_of(CK_SESSION_HANDLE handle) {
    for (Session& session : sessions) {
        if (session.handle == handle) return &session;
    }
    return nullptr;
}

// The session's object behind `handle`, if the session may see it: private keys only after
// the log-in, as PKCS#11 hides private objects.
const TokenObject* object_of(const Session& session, CK_OBJECT_HANDLE handle) {
    const Token& token = tokens[session.token];
    // Example: token 1 owns handles 1001 to 2000, and 1001 is its object 0. Handles outside the
    // range are refused before the index is computed, so the subtraction cannot wrap.
    if (handle <= session.token * per_token || handle > session.token * per_token + per_token) {
        return nullptr;
    }
    const size_t index = handle - session.token * per_token - 1;
    if (index >= token.objects.size()) return nullptr;
    const TokenObject& object = token.objects[index];
    return object.kind == CKO_PRIVATE_KEY && !token.logged_in ? nullptr : &object;
}

template <typename Value>
TestBytes bytes_of_value(Value value) {
    // The value's own bytes in host order and size, the form PKCS#11 uses for CK_ULONG and
    // CK_BBOOL attributes.
    const auto* at = reinterpret_cast<const uint8_t*>(&value);
    return TestBytes(at, at + sizeof value);
}

// The attribute's value, false when the object has none.
bool attribute_of(const TokenObject& object, CK_ATTRIBUTE_TYPE type, TestBytes* value) {
    // Certificates answer class, id, label, private, certificate type, subject and value; private
    // keys answer class, id, label, private, key type and modulus. Label and subject are always
    // empty, and `value` may be filled even when false is returned.
    const bool certificate = object.kind == CKO_CERTIFICATE;
    switch (type) {
        case CKA_CLASS:
            *value = bytes_of_value(object.kind);
            return true;
        case CKA_ID:
            *value = object.id;
            return true;
        case CKA_LABEL:
            value->clear();
            return true;
        case CKA_PRIVATE:
            *value = bytes_of_value(CK_BBOOL{!certificate});
            return true;
        case CKA_CERTIFICATE_TYPE:
            *value = bytes_of_value(CK_CERTIFICATE_TYPE{CKC_X_509});
            return certificate;
        case CKA_SUBJECT:
            value->clear();
            return certificate;
        case CKA_VALUE:
            *value = object.value;
            return certificate;
        case CKA_KEY_TYPE:
            *value = bytes_of_value(CK_KEY_TYPE{CKK_RSA});
            return !certificate;
        case CKA_MODULUS:
            *value = object.key.modulus;
            return !certificate;
        default:
            return false;
    }
}

bool matches(const TokenObject& object, const CK_ATTRIBUTE* templ, CK_ULONG count) {
    // Every template entry must be an attribute the object has, with the same length and bytes; an
    // empty template matches every object, and an empty value is compared by length alone, so its
    // pValue is never read.
    for (CK_ULONG i = 0; i < count; ++i) {
        TestBytes value;
        if (!attribute_of(object, templ[i].type, &value) || value.size() != templ[i].ulValueLen ||
            (!value.empty() && std::memcmp(value.data(), templ[i].pValue, value.size()) != 0)) {
            return false;
        }
    }
    return true;
}

void pad_copy(unsigned char* field, size_t size, const std::string& text) {
    // PKCS#11 text fields are blank-padded without a NUL; longer text is cut at the field's size.
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

void end_sessions() {
    // Log-ins end too, since no session is left to hold them.
    sessions.clear();
    for (Token& token : tokens) token.logged_in = false;
}

// ---- the PKCS#11 functions ----

CK_RV initialize(CK_VOID_PTR) {
    // The initialization arguments are ignored.
    if (initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    initialized = true;
    return CKR_OK;
}

CK_RV finalize(CK_VOID_PTR) {
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    end_sessions();
    initialized = false;
    return CKR_OK;
}

CK_RV get_slot_list(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // The caller's capacity is read before *count is overwritten with the number needed, which the
    // caller gets even with CKR_BUFFER_TOO_SMALL; null `slots` only asks for the count. Every
    // token counts as present.
    const CK_ULONG available = *count;
    *count = static_cast<CK_ULONG>(tokens.size());
    if (!slots) return CKR_OK;
    if (available < tokens.size()) return CKR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < tokens.size(); ++i) slots[i] = i + 1;
    return CKR_OK;
}

bool slot_valid(CK_SLOT_ID slot) { return slot >= 1 && slot <= tokens.size(); }

CK_RV get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!slot_valid(slot)) return CKR_SLOT_ID_INVALID;
    const Token& token = tokens[slot - 1];
    *info = CK_TOKEN_INFO{};
    pad_copy(info->label, sizeof info->label, token.label);
    pad_copy(info->manufacturerID, sizeof info->manufacturerID, "rarazir2 tests");
    pad_copy(info->model, sizeof info->model, "test token");
    // Exactly the 16 characters, without the NUL that token.serial carries.
    std::memcpy(info->serialNumber, token.serial, sizeof info->serialNumber);
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    // The same 4 to 255 range that set_pin enforces.
    info->ulMaxPinLen = 255;
    info->ulMinPinLen = 4;
    return CKR_OK;
}

CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                   CK_SESSION_HANDLE_PTR handle) {
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!slot_valid(slot)) return CKR_SLOT_ID_INVALID;
    // Other flags are stored unchecked and reported back by get_session_info.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // slot − 1 is the token's index.
    Session session{++last_handle, slot - 1, flags, {}};
    sessions.push_back(session);
    *handle = session.handle;
    return CKR_OK;
}

// The last session of a token ends its log-in (PKCS#11 logs in the application, not a session).
CK_RV close_session(CK_SESSION_HANDLE handle) {
    Session* session = initialized ? session_of(handle) : nullptr;
    if (!session) return initialized ? CKR_SESSION_HANDLE_INVALID : CKR_CRYPTOKI_NOT_INITIALIZED;
    const size_t token = session->token;
    // The session is erased before the scan, so it does not count among the others.
    sessions.erase(sessions.begin() + (session - sessions.data()));
    const bool others = std::any_of(sessions.begin(), sessions.end(),
                                    [token](const Session& s) { return s.token == token; });
    if (!others) tokens[token].logged_in = false;
    return CKR_OK;
}

CK_RV close_all_sessions(CK_SLOT_ID slot) {
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!slot_valid(slot)) return CKR_SLOT_ID_INVALID;
    const size_t token = slot - 1;
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [token](const Session& s) { return s.token == token; }),
                   sessions.end());
    // Its sessions are gone, so the token's log-in ends too.
    tokens[token].logged_in = false;
    return CKR_OK;
}

CK_RV get_session_info(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
    const Session* session = initialized ? session_of(handle) : nullptr;
    if (!session) return initialized ? CKR_SESSION_HANDLE_INVALID : CKR_CRYPTOKI_NOT_INITIALIZED;
    info->slotID = session->token + 1;
    // The state follows only the token's log-in.
    info->state = tokens[session->token].logged_in ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    info->flags = session->flags;
    info->ulDeviceError = 0;
    return CKR_OK;
}

bool pin_is(const Token& token, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    // The length is compared first, so memcmp never reads past either PIN.
    return length == token.pin.size() && std::memcmp(pin, token.pin.data(), length) == 0;
}

CK_RV login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    Session* session = session_of(handle);
    // Finalization empties sessions, so without C_Initialize every handle fails here.
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
    Token& token = tokens[session->token];
    // The log-in is per token, so a second session of a logged-in token gets
    // CKR_USER_ALREADY_LOGGED_IN.
    if (token.logged_in) return CKR_USER_ALREADY_LOGGED_IN;
    if (!pin_is(token, pin, length)) return CKR_PIN_INCORRECT;
    token.logged_in = true;
    return CKR_OK;
}

// As SoftHSM2, a log-out without a log-in is accepted.
CK_RV logout(CK_SESSION_HANDLE handle) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    tokens[session->token].logged_in = false;
    return CKR_OK;
}

CK_RV set_pin(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_length,
              CK_UTF8CHAR_PTR new_pin, CK_ULONG new_length) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    Token& token = tokens[session->token];
    // The old PIN is enough; no log-in is needed. Example: "new-PIN" has 7 bytes, inside the
    // range.
    if (!pin_is(token, old_pin, old_length)) return CKR_PIN_INCORRECT;
    if (new_length < 4 || new_length > 255) return CKR_PIN_LEN_RANGE;
    token.pin.assign(reinterpret_cast<const char*>(new_pin), new_length);
    return CKR_OK;
}

CK_RV get_attribute_value(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object_handle,
                          CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    const Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    const TokenObject* object = object_of(*session, object_handle);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    // Every entry is handled even after an error, so each gets its length or
    // CK_UNAVAILABLE_INFORMATION, and the last error met is returned; a null pValue asks for the
    // length only.
    for (CK_ULONG i = 0; i < count; ++i) {
        TestBytes value;
        if (!attribute_of(*object, templ[i].type, &value)) {
            templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!templ[i].pValue) {
            templ[i].ulValueLen = static_cast<CK_ULONG>(value.size());
        } else if (templ[i].ulValueLen < value.size()) {
            templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!value.empty()) std::memcpy(templ[i].pValue, value.data(), value.size());
            templ[i].ulValueLen = static_cast<CK_ULONG>(value.size());
        }
    }
    return result;
}

CK_RV find_objects_init(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (session->searching) return CKR_OPERATION_ACTIVE;
    session->found.clear();
    const Token& token = tokens[session->token];
    // Handed out from the back: the search's results are stored last first.
    for (size_t i = token.objects.size(); i-- > 0;) {
        // Example: objects 0, 1 and 2 of token 0 all matching leave found as 3, 2, 1, and
        // find_objects hands out 1 first. object_of hides private keys before the log-in, so such
        // a search finds only certificates.
        const CK_OBJECT_HANDLE object = session->token * per_token + i + 1;
        if (object_of(*session, object) && matches(token.objects[i], templ, count)) {
            session->found.push_back(object);
        }
    }
    session->searching = true;
    return CKR_OK;
}

CK_RV find_objects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG most,
                   CK_ULONG_PTR count) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!session->searching) return CKR_OPERATION_NOT_INITIALIZED;
    *count = 0;
    // At most `most` handles, in ascending order; once the results run out *count is 0, and the
    // search stays active until find_objects_final.
    while (*count < most && !session->found.empty()) {
        objects[(*count)++] = session->found.back();
        session->found.pop_back();
    }
    return CKR_OK;
}

CK_RV find_objects_final(CK_SESSION_HANDLE handle) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    if (!session->searching) return CKR_OPERATION_NOT_INITIALIZED;
    session->searching = false;
    session->found.clear();
    return CKR_OK;
}

CK_RV sign_init(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    // The mechanism is checked before the log-in, so an unknown mechanism reports
    // CKR_MECHANISM_INVALID even without a log-in.
    if (mechanism->mechanism != CKM_RSA_PKCS && mechanism->mechanism != CKM_SHA1_RSA_PKCS) {
        return CKR_MECHANISM_INVALID;
    }
    if (!tokens[session->token].logged_in) return CKR_USER_NOT_LOGGED_IN;
    const TokenObject* object = object_of(*session, key);
    // A certificate handle is refused here, as are handles of other tokens.
    if (!object || object->kind != CKO_PRIVATE_KEY) return CKR_KEY_HANDLE_INVALID;
    session->mechanism = mechanism->mechanism;
    session->signing_key = object;
    return CKR_OK;
}

// A too small buffer leaves the operation active, as PKCS#11 has it; anything else ends it.
CK_RV sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_length) {
    Session* session = session_of(handle);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    const TokenObject* key = session->signing_key;
    if (!key) return CKR_OPERATION_NOT_INITIALIZED;
    const CK_ULONG size = static_cast<CK_ULONG>(key->key.modulus.size());
    // A null signature asks for the length and gets CKR_OK; both answers leave the operation
    // active.
    if (!signature || *signature_length < size) {
        *signature_length = size;
        return signature ? CKR_BUFFER_TOO_SMALL : CKR_OK;
    }
    // Cleared before padding and the power, so every failure from here on also ends the operation.
    session->signing_key = nullptr;
    const TestBytes to_pad = session->mechanism == CKM_SHA1_RSA_PKCS
                                 ? test_sha1_digest_info(data, length)
                                 : TestBytes(data, data + length);
    // Example: a 128-byte modulus takes at most 117 bytes; a SHA-1 DigestInfo takes 35.
    const TestBytes block = test_rsa_pad(to_pad, size);
    if (block.empty()) return CKR_DATA_LEN_RANGE;
    const TestBytes result = test_rsa_power(block, key->key.private_exponent, key->key.modulus);
    // test_rsa_power returns bytes of the modulus's length or nothing, so only its refusal lands
    // here.
    if (result.size() != size) return CKR_GENERAL_ERROR;
    std::memcpy(signature, result.data(), size);
    *signature_length = size;
    return CKR_OK;
}

void fill_functions() {
    // Value-initialised, so every entry not assigned below is null.
    functions = CK_FUNCTION_LIST{};
    functions.version = {2, 40};
    functions.C_Initialize = initialize;
    functions.C_Finalize = finalize;
    functions.C_GetSlotList = get_slot_list;
    functions.C_GetTokenInfo = get_token_info;
    functions.C_OpenSession = open_session;
    functions.C_CloseSession = close_session;
    functions.C_CloseAllSessions = close_all_sessions;
    functions.C_GetSessionInfo = get_session_info;
    functions.C_Login = login;
    functions.C_Logout = logout;
    functions.C_SetPIN = set_pin;
    functions.C_GetAttributeValue = get_attribute_value;
    functions.C_FindObjectsInit = find_objects_init;
    functions.C_FindObjects = find_objects;
    functions.C_FindObjectsFinal = find_objects_final;
    functions.C_SignInit = sign_init;
    functions.C_Sign = sign;
}

}  // namespace

extern "C" {

__declspec(dllexport) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    // A null `list` is refused; otherwise the same table is filled and handed out on every call.
    if (!list) return CKR_ARGUMENTS_BAD;
    fill_functions();
    *list = &functions;
    return CKR_OK;
}

void test_token_clear() {
    // Finalizing first leaves no session holding a token index. The serial counter in
    // test_token_add is not reset, so later tokens still get new serials.
    test_token_finalize();
    tokens.clear();
}

void test_token_finalize() {
    end_sessions();
    initialized = false;
}

int test_token_add(const char* label, const char* user_pin) {
    // Labels stay unique, since token_labelled returns the first match.
    if (token_labelled(label)) return 0;
    Token token;
    token.label = label;
    token.pin = user_pin;
    // A fresh serial per token ever made, so that a test cannot pass on an old token's.
    static unsigned made = 0;
    // Four fixed characters and 12 uppercase hex digits of the counter fill exactly the 16
    // characters and the NUL.
    std::snprintf(token.serial, sizeof token.serial, "7e57%012X", ++made);
    tokens.push_back(token);
    return 1;
}

int test_token_put(const char* label, CK_OBJECT_CLASS kind, const uint8_t* id, size_t id_length,
                   const uint8_t* der, size_t der_length) {
    Token* token = token_labelled(label);
    // Keeps every object's index + 1 below per_token, so at most 999 objects and handles stay
    // inside the token's range.
    if (!token || token->objects.size() + 1 >= per_token) return 0;
    TokenObject object{kind, TestBytes(id, id + id_length), {}, {}};
    const TestBytes bytes(der, der + der_length);
    if (kind == CKO_CERTIFICATE) {
        // Certificates are stored unparsed; private keys are parsed now, so sign needs no DER.
        object.value = bytes;
    } else if (kind != CKO_PRIVATE_KEY || !test_rsa_private_key(bytes, &object.key)) {
        return 0;
    }
    token->objects.push_back(object);
    return 1;
}

const char* test_token_serial(const char* label) {
    const Token* token = token_labelled(label);
    // Points into the token's storage and holds only until a token is added or tokens are cleared.
    return token ? token->serial : "";
}
}
