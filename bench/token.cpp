// What a token operation costs the page, beside its floor. Ours: the device layer's entry
// function with the real token driver over SoftHSM2 (installed under a vendor's file name),
// the PIN typed at once by a scripted user. The floor: the PKCS#11 calls the driver makes for
// the same work, in the same order, made directly on the same module by a client that does
// nothing else (no certificate parsing, no text or encoding work).
//
// Runs with the environment of tools/soft_token/soft_token.py (bench/run sets it up).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/fastest_run.h"
#include "bench/paired.h"
#include "device/device.h"
#include "tests/support/scripted_user.h"

namespace {

constexpr double goal_ratio = 1.10;
constexpr double seconds_per_operation = 2.0;
constexpr int batch_size = 10;
constexpr int32_t output_size = 4096;
constexpr CK_ULONG signature_size = 256;
constexpr CK_ULONG certificate_attribute_count = 6;
// The file name the driver tries first; soft_token.py links SoftHSM2 under it.
constexpr char module_name[] = "RSCsp11_3003.so";

// tools/soft_token/soft_token.py: the signing key under CKA_ID 01, the authentication key
// under 02. The floor is told; the driver finds out from the certificates.
constexpr CK_ULONG key_id_length = 1;
const CK_BYTE signing_id[key_id_length] = {0x01};
const CK_BYTE authentication_id[key_id_length] = {0x02};

std::string pin;

// Base64 of the 20-byte SHA-1 digest of "abc" (FIPS 180-1 example), and those bytes.
constexpr char hash_text[] = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
const CK_BYTE hash_bytes[] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                              0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
// A text whose nonstandard field the driver fills before signing, and what it signs.
constexpr char text_to_sign[] = "amount=100.00&nonstandard=&to=\xE1";
constexpr char text_signed[] = "amount=100.00&nonstandard=E1&to=\xE1";
constexpr char challenge[] = "challenge 0123456789";

std::string batch_text(int i) { return "payment " + std::to_string(i); }

// ---------------------------------------------------------------------------------- ours

ScriptedUser* user = nullptr;
char output[output_size];

using SignEntry = int (*)(const char*, int32_t, char*, int32_t*);

int sign_with(SignEntry entry, const char* text) {
    user->type_pin(pin);
    int32_t length = output_size;
    return entry(text, static_cast<int32_t>(std::strlen(text)), output, &length);
}

int ours_make_sign() { return sign_with(dev_sign_text, text_to_sign); }
int ours_make_sign_hash() { return sign_with(dev_sign_hash, hash_text); }
int ours_login() { return sign_with(dev_sign_login, challenge); }

// The page's batch: addStrForSign for each text (the first empties the stored lists),
// signStored, then getSignature for each.
int ours_batch() {
    dev_clear_stored();
    for (int i = 0; i < batch_size; ++i) dev_add_text(batch_text(i).c_str());
    user->type_pin(pin);
    int signed_all = dev_sign_stored();
    for (int i = 0; i < batch_size; ++i) signed_all &= dev_get_signature(i, output, output_size);
    return signed_all;
}

// --------------------------------------------------------------------------------- floor

// The driver's PKCS#11 calls, made directly: the module opened again and a new session on
// the first token at every device selection (the earlier session's log-out fails and it
// stays open), log-in, the certificate walk with its two reads of six attributes each, the
// private-key search by CKA_ID, sign, log-out.
struct FloorClient {
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_SLOT_ID slots[8];
    CK_TOKEN_INFO info;
    int application_data = 0;

    bool select() {
        void* module = dlopen(module_name, RTLD_NOW | RTLD_LOCAL);
        auto get_list =
            module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                   : nullptr;
        if (!get_list) return false;
        get_list(&functions);
        if (session != 0) functions->C_Logout(session);
        functions->C_Initialize(nullptr);
        CK_ULONG count = 0;
        functions->C_GetSlotList(CK_TRUE, nullptr, &count);
        count = sizeof slots / sizeof slots[0];
        functions->C_GetSlotList(CK_TRUE, slots, &count);
        functions->C_GetTokenInfo(slots[0], &info);
        return functions->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                        &application_data, nullptr, &session) == CKR_OK;
    }

    void walk_certificates() {
        CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
        CK_ATTRIBUTE by_class = {CKA_CLASS, &certificate_class, sizeof certificate_class};
        functions->C_FindObjectsInit(session, &by_class, 1);
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        while (functions->C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1) {
            CK_ATTRIBUTE attributes[certificate_attribute_count] = {
                {CKA_CLASS, nullptr, 0}, {CKA_CERTIFICATE_TYPE, nullptr, 0},
                {CKA_LABEL, nullptr, 0}, {CKA_SUBJECT, nullptr, 0},
                {CKA_ID, nullptr, 0},    {CKA_VALUE, nullptr, 0}};
            functions->C_GetAttributeValue(session, object, attributes,
                                           certificate_attribute_count);
            std::vector<std::vector<CK_BYTE>> values(certificate_attribute_count);
            for (CK_ULONG i = 0; i < certificate_attribute_count; ++i) {
                values[i].resize(attributes[i].ulValueLen + 1);
                attributes[i].pValue = values[i].data();
                attributes[i].ulValueLen = values[i].size();
            }
            functions->C_GetAttributeValue(session, object, attributes,
                                           certificate_attribute_count);
        }
        functions->C_FindObjectsFinal(session);
    }

    CK_OBJECT_HANDLE find_key(const CK_BYTE* id, CK_ULONG id_length) {
        CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE by_class = {CKA_CLASS, &key_class, sizeof key_class};
        functions->C_FindObjectsInit(session, &by_class, 1);
        CK_OBJECT_HANDLE object = 0, key = 0;
        CK_ULONG found = 0;
        while (!key && functions->C_FindObjects(session, &object, 1, &found) == CKR_OK &&
               found == 1) {
            CK_ATTRIBUTE key_id = {CKA_ID, nullptr, 0};
            functions->C_GetAttributeValue(session, object, &key_id, 1);
            std::vector<CK_BYTE> value(key_id.ulValueLen);
            key_id.pValue = value.data();
            functions->C_GetAttributeValue(session, object, &key_id, 1);
            if (value.size() >= id_length && std::memcmp(value.data(), id, id_length) == 0)
                key = object;
        }
        functions->C_FindObjectsFinal(session);
        return key;
    }

    bool sign(CK_MECHANISM_TYPE type, const CK_BYTE* id, const void* data, CK_ULONG length) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        CK_OBJECT_HANDLE key = find_key(id, key_id_length);
        if (functions->C_SignInit(session, &mechanism, key) != CKR_OK) return false;
        CK_BYTE signature[signature_size];
        CK_ULONG signature_length = sizeof signature;
        return functions->C_Sign(session, static_cast<CK_BYTE_PTR>(const_cast<void*>(data)), length,
                                 signature, &signature_length) == CKR_OK;
    }

    bool log_in() {
        const CK_RV result = functions->C_Login(
            session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.c_str())),
            pin.size());
        walk_certificates();
        return result == CKR_OK;
    }

    // One signing entry function: selection, log-in, sign, the operation's log-out and the
    // device layer's finish.
    bool sign_once(CK_MECHANISM_TYPE type, const CK_BYTE* id, const void* data, CK_ULONG length) {
        const bool done = select() && log_in() && sign(type, id, data, length);
        functions->C_Logout(session);
        functions->C_Logout(session);
        return done;
    }

    bool batch() {
        for (int i = 0; i < 1 + batch_size; ++i) select();  // clear_stored, add_text
        bool done = select() && log_in();
        for (int i = 0; done && i < batch_size; ++i) {
            const std::string text = batch_text(i);
            done = sign(CKM_SHA1_RSA_PKCS, signing_id, text.data(), text.size());
        }
        functions->C_Logout(session);
        for (int i = 0; i < batch_size; ++i) select();  // get_signature
        return done;
    }
};

FloorClient floor_client;

int floor_make_sign() {
    return floor_client.sign_once(CKM_SHA1_RSA_PKCS, signing_id, text_signed,
                                  sizeof text_signed - 1);
}
int floor_make_sign_hash() {
    return floor_client.sign_once(CKM_RSA_PKCS, signing_id, hash_bytes, sizeof hash_bytes);
}
int floor_login() {
    return floor_client.sign_once(CKM_SHA1_RSA_PKCS, authentication_id, challenge,
                                  sizeof challenge - 1);
}
int floor_batch() { return floor_client.batch(); }

struct Operation {
    const char* name;
    int (*ours)();
    int (*floor)();
};

const Operation operations[] = {
    {"makeSign", ours_make_sign, floor_make_sign},
    {"makeSignHash", ours_make_sign_hash, floor_make_sign_hash},
    {"login", ours_login, floor_login},
    {"batch10", ours_batch, floor_batch},
};

// Every selection leaves one more session open inside the module (the driver's prescribed
// order never closes one), and the module's own work can grow with their number. Each
// measurement therefore starts from a module without sessions.
void close_every_session() {
    void* module = dlopen(module_name, RTLD_NOW | RTLD_LOCAL);
    auto get_list = module
                        ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                        : nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (get_list && get_list(&functions) == CKR_OK) functions->C_Finalize(nullptr);
    floor_client.session = 0;
}

PairedRuns paired;

void run_pair(benchmark::State& state, const Operation* operation) {
    close_every_session();
    paired.run(state, operation->name,
               {[operation] { return operation->ours() == 1; },
                [operation] { return operation->floor() == 1; }, nullptr});
}

}  // namespace

int main(int argc, char** argv) {
    const char* token_pin = std::getenv("RZ_TOKEN_PIN");
    if (!token_pin || !std::getenv("SOFTHSM2_CONF")) {
        std::fprintf(stderr,
                     "bench_token: run it with the environment of "
                     "tools/soft_token/soft_token.py (bench/run does)\n");
        return 2;
    }
    pin = token_pin;
    benchmark::Initialize(&argc, argv);
    ScriptedUser scripted_user;
    user = &scripted_user;
    // The card is left out: with both kinds allowed every call would first search the
    // smart-card service, which is the card's cost, not the token's.
    dev_set_type("TOKEN");
    for (const Operation& operation : operations) {
        if (!operation.ours() || !operation.floor()) {
            std::fprintf(stderr, "bench_token: %s failed (last error %d)\n", operation.name,
                         dev_get_last_error());
            return 1;
        }
        benchmark::RegisterBenchmark(operation.name, run_pair, &operation)
            ->MinTime(seconds_per_operation)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::ConsoleReporter reporter(console_output());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nToken operations with SoftHSM2, wall time per page call (medians of ours and "
        "the floor, alternated call by call):\n");
    std::printf("%-14s %9s %9s %7s %6s\n", "operation", "ours ms", "floor ms", "ratio", "goal");
    for (const Operation& operation : operations) {
        const double ours = paired.ours_ms(operation.name);
        const double floor = paired.floor_ms(operation.name);
        if (ours <= 0 || floor <= 0) continue;
        std::printf("%-14s %9.3f %9.3f %7.3f %6.2f  %s\n", operation.name, ours, floor,
                    ours / floor, goal_ratio, goal_verdict(ours / floor <= goal_ratio));
    }
    benchmark::Shutdown();
    return 0;
}
