/*
 * Fake card and token drivers for the device layer. install_fake_drivers resets both fakes and
 * registers a fill function for each. fill counts the call, zeroes the table and, when its fake is
 * ready, copies every_slot and points filled_by at that fake. Every slot then records its name
 * into the fake that filled last. The signing slots run the fake's one-shot during_sign hook, put
 * the slot name's first letter into the output and return sign_result.
 */
#include "tests/device/fake_drivers.h"

#include <cstring>
#include <utility>

// Globals the tests configure and inspect; install_fake_drivers replaces both with fresh values.
FakeDriver fake_card;
FakeDriver fake_token;

namespace {

// The slots record into whichever fake filled the table last.
FakeDriver* filled_by = nullptr;

// Needs filled_by set, which holds once a fill has succeeded, the only way a slot can be reached.
void record(const char* name) { filled_by->calls.push_back(name); }

int sign(const char* name, char* output, int32_t* out_length) {
    FakeDriver* signer = filled_by;
    record(name);
    // The hook is cleared before it runs, so it fires once and a nested signing does not run it
    // again.
    if (signer->during_sign) std::exchange(signer->during_sign, nullptr)();
    // The hook may run a fill that repoints filled_by. Restoring it keeps the result and the later
    // finish on the signer.
    filled_by = signer;
    // Writes only when there is a buffer with positive room; sign_stored passes neither.
    if (output && out_length && *out_length > 0) output[0] = name[0];
    return filled_by->sign_result;
}

// Designated initializers must follow the field order of DeviceOps.
const DeviceOps every_slot = {
    .sign_text = [](const char*, int32_t, char* output,
                    int32_t* length) { return sign("sign_text", output, length); },
    .sign_hash = [](const char*, int32_t, char* output,
                    int32_t* length) { return sign("sign_hash", output, length); },
    .sign_login = [](const char*, int32_t, char* output,
                     int32_t* length) { return sign("sign_login", output, length); },
    .finish = [] { return record("finish"), 1; },
    .get_location = [](char*, int32_t*) { return record("get_location"), 1; },
    .get_last_error = [] { return record("get_last_error"), filled_by->last_error; },
    .change_pin = [] { return record("change_pin"), 1; },
    .add_text = [](const char*) { return record("add_text"), 1; },
    .get_nonstd_chars = [](char*, int32_t) { return record("get_nonstd_chars"), 1; },
    .get_nonstd_chars_size = [] { return record("get_nonstd_chars_size"), 7; },
    .sign_stored = [] { return sign("sign_stored", nullptr, nullptr); },
    .sign_stored_hash = [] { return record("sign_stored_hash"), 1; },
    .get_signature = [](int32_t, char*, int32_t) { return record("get_signature"), 1; },
    .get_nonstd_stored = [](int32_t, char*, int32_t) { return record("get_nonstd_stored"), 1; },
    .get_nonstd_stored_len = [](int32_t index) { return record("get_nonstd_stored_len"), index; },
    .clear_stored = [] { return record("clear_stored"), 1; },
    .release = [] { record("release"); },
    .set_last_error = [](int code) { filled_by->last_error = code; },
    .get_certificate = [](int kind, char*,
                          int32_t*) { return record("get_certificate"), kind + 10; },
};

int fill(FakeDriver& driver, DeviceOps* ops) {
    *ops = DeviceOps{};
    // Counts every attempt, ready or not. A fake that is not ready leaves the table zeroed and
    // filled_by unchanged.
    ++driver.fills;
    if (!driver.ready) return 0;
    // With fill_all_slots off, the fake selects but leaves every slot null.
    if (driver.fill_all_slots) *ops = every_slot;
    filled_by = &driver;
    return 1;
}

}  // namespace

void install_fake_drivers() {
    fake_card = FakeDriver{};
    fake_token = FakeDriver{};
    // Captureless lambdas, so each fill function is bound to one fake without state.
    dev_set_fill_functions([](DeviceOps* ops) { return fill(fake_card, ops); },
                           [](DeviceOps* ops) { return fill(fake_token, ops); });
}
