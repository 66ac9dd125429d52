/*
 * Tests the dev_* entry functions of the device layer over the two fakes from fake_drivers. The
 * tests cover how a driver is selected (card before token, limited by dev_set_type), that each
 * entry reaches its own slot of the selected driver, and that signing ends with finish. They also
 * check that while one operation runs, every selecting entry is refused without touching buffers.
 * Further tests cover no device, empty slots, cutting type and version to the buffer, reset,
 * setParam into the message table and the token library probe. Each test starts from fresh fakes
 * and a reset layer, and the fill functions are unhooked afterwards.
 */
#include "device/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/device/fake_drivers.h"
#include "ui/messages.h"

namespace {

class DeviceLayer : public ::testing::Test {
protected:
    // Installs fresh fakes and resets the selection, so no driver or type mask carries over
    // between tests.
    void SetUp() override {
        install_fake_drivers();
        dev_reset();
    }
    void TearDown() override {
        dev_reset();
        // Unhooks the fakes, so later suites in the same binary do not reach them.
        dev_set_fill_functions(nullptr, nullptr);
    }
    // dev_get_type selects anew on each call, so the name follows the fakes' current readiness, as
    // FailedSelectionForgetsThePreviousDriver shows.
    static std::string type() {
        char name[device_name_size];
        dev_get_type(name, sizeof name);
        return name;
    }
};

TEST_F(DeviceLayer, SelectionPrefersTheCardAndFallsBackToTheToken) {
    // Each row gives the type set, which fakes are ready, the name expected and how often each
    // fill function runs. Type "" with only the token ready fills the card once, finds it absent,
    // then fills the token once. Type "CARD" never fills the token, even when the token is ready.
    const struct {
        const char* set_type;
        bool card_ready, token_ready;
        const char* chosen;
        int card_fills, token_fills;
    } cases[] = {
        {"", true, true, "CARD", 1, 0},     {"", false, true, "TOKEN", 1, 1},
        {"", false, false, "", 1, 1},       {"CARD", false, true, "", 1, 0},
        {"CARD", true, true, "CARD", 1, 0}, {"TOKEN", true, true, "TOKEN", 0, 1},
        {"TOKEN", true, false, "", 0, 1},
    };
    for (const auto& c : cases) {
        // Fresh fakes for every row, so the fill counts start at zero.
        install_fake_drivers();
        fake_card.ready = c.card_ready;
        fake_token.ready = c.token_ready;
        ASSERT_EQ(dev_set_type(c.set_type), 1);
        const std::string where = std::string("type \"") + c.set_type + "\", card " +
                                  (c.card_ready ? "ready" : "absent") + ", token " +
                                  (c.token_ready ? "ready" : "absent");
        EXPECT_EQ(type(), c.chosen) << where;
        EXPECT_EQ(fake_card.fills, c.card_fills) << where;
        EXPECT_EQ(fake_token.fills, c.token_fills) << where;
    }
}

TEST_F(DeviceLayer, EveryEntryFunctionReachesItsOwnSlotOfTheChosenDriver) {
    fake_card.ready = true;
    char buffer[64] = {};
    int32_t length = sizeof buffer;
    // Each row names the slot the entry must reach and the value it returns from every_slot: 7 for
    // get_nonstd_chars_size, the index 5 echoed by get_nonstd_stored_len, and kind + 10 = 11 for
    // get_certificate.
    const struct {
        const char* slot;
        int (*call)(char*, int32_t*);
        int expected;
    } cases[] = {
        {"get_location", [](char* b, int32_t* l) { return dev_get_location(b, l); }, 1},
        {"change_pin", [](char*, int32_t*) { return dev_change_pin(); }, 1},
        {"add_text", [](char*, int32_t*) { return dev_add_text("x"); }, 1},
        {"get_nonstd_chars", [](char* b, int32_t* l) { return dev_get_nonstd_chars(b, *l); }, 1},
        {"get_nonstd_chars_size", [](char*, int32_t*) { return dev_get_nonstd_chars_size(); }, 7},
        {"sign_stored", [](char*, int32_t*) { return dev_sign_stored(); }, 1},
        {"sign_stored_hash", [](char*, int32_t*) { return dev_sign_stored_hash(); }, 1},
        {"get_signature", [](char* b, int32_t* l) { return dev_get_signature(0, b, *l); }, 1},
        {"get_nonstd_stored", [](char* b, int32_t* l) { return dev_get_nonstd_stored(0, b, *l); },
         1},
        {"get_nonstd_stored_len", [](char*, int32_t*) { return dev_get_nonstd_stored_len(5); }, 5},
        {"clear_stored", [](char*, int32_t*) { return dev_clear_stored(); }, 1},
        {"get_certificate", [](char* b, int32_t* l) { return dev_get_certificate(1, b, l); }, 11},
        {"get_last_error", [](char*, int32_t*) { return dev_get_last_error(); }, 0},
    };
    for (const auto& c : cases) {
        fake_card.calls.clear();
        EXPECT_EQ(c.call(buffer, &length), c.expected) << c.slot;
        // Exactly one slot call per entry, so no entry also reaches another slot such as finish.
        ASSERT_EQ(fake_card.calls.size(), 1u) << c.slot;
        EXPECT_EQ(fake_card.calls[0], c.slot);
    }
    // The card is ready and is tried first, so the token is never touched.
    EXPECT_TRUE(fake_token.calls.empty());
}

TEST_F(DeviceLayer, SigningAlwaysEndsWithFinish) {
    fake_token.ready = true;
    const struct {
        const char* slot;
        int (*call)(const char*, int32_t, char*, int32_t*);
    } slots[] = {
        {"sign_text", dev_sign_text}, {"sign_hash", dev_sign_hash}, {"sign_login", dev_sign_login}};
    // A successful signing and a failed one must both be followed by finish.
    for (int outcome : {1, 0}) {
        for (const auto& s : slots) {
            fake_token.sign_result = outcome;
            fake_token.calls.clear();
            char output[16] = {};
            int32_t length = sizeof output;
            EXPECT_EQ(s.call("abc", 3, output, &length), outcome) << s.slot;
            EXPECT_EQ(fake_token.calls, (std::vector<std::string>{s.slot, "finish"}))
                << s.slot << " returning " << outcome;
            // The fake writes the first letter of the slot name into output[0], which shows the
            // caller's buffer was passed on.
            EXPECT_EQ(output[0], s.slot[0]) << "output buffer handed on to " << s.slot;
        }
    }
}

TEST_F(DeviceLayer, PageCallsDuringSigningDoNotKeepTheSignerFromFinishing) {
    // Each page call runs inside the sign slot through during_sign.
    const struct {
        const char* what;
        void (*page_call)();
        std::vector<std::string> card_calls;
    } cases[] = {
        {"a call while the card is gone",
         [] {
             // The card is marked not ready mid-operation, yet dev_get_last_error still reaches
             // the card's slot.
             fake_card.ready = false;
             fake_card.last_error = result_card_command_failed;
             EXPECT_EQ(dev_get_last_error(), result_card_command_failed);
         },
         {"sign_text", "get_last_error", "finish"}},
        {"the last object released", [] { dev_reset(); }, {"sign_text", "release", "finish"}},
    };
    for (const auto& c : cases) {
        install_fake_drivers();
        fake_card.ready = true;
        fake_card.during_sign = c.page_call;
        char output[16] = {};
        int32_t length = sizeof output;
        // Both page calls leave the signing result at 1. After a reset during signing, the release
        // is recorded and finish still reaches the same driver.
        EXPECT_EQ(dev_sign_text("abc", 3, output, &length), 1) << c.what;
        EXPECT_EQ(fake_card.calls, c.card_calls) << c.what;
    }
}

// Every entry that selects, called while an operation runs: its no-device result, with no
// selection and no slot of either driver reached.
void expect_every_entry_refused(const char* during) {
    // The buffer is filled with 'u', so any write by a refused entry would show.
    char buffer[8];
    std::memset(buffer, 'u', sizeof buffer);
    int32_t length = sizeof buffer;
    const int fills = fake_card.fills + fake_token.fills;
    const size_t calls = fake_card.calls.size() + fake_token.calls.size();
    // Aggregate initialization runs these calls in the order listed, all while the operation is
    // running. dev_get_last_error is left out because it is still served then.
    const struct {
        const char* entry;
        int result;
    } cases[] = {
        {"dev_sign_text", dev_sign_text("a", 1, buffer, &length)},
        {"dev_sign_hash", dev_sign_hash("a", 1, buffer, &length)},
        {"dev_sign_login", dev_sign_login("a", 1, buffer, &length)},
        {"dev_get_location", dev_get_location(buffer, &length)},
        {"dev_get_nonstd_chars", dev_get_nonstd_chars(buffer, length)},
        {"dev_get_signature", dev_get_signature(0, buffer, length)},
        {"dev_get_nonstd_stored", dev_get_nonstd_stored(0, buffer, length)},
        {"dev_get_certificate", dev_get_certificate(0, buffer, &length)},
        {"dev_change_pin", dev_change_pin()},
        {"dev_add_text", dev_add_text("a")},
        {"dev_get_nonstd_chars_size", dev_get_nonstd_chars_size()},
        {"dev_sign_stored", dev_sign_stored()},
        {"dev_sign_stored_hash", dev_sign_stored_hash()},
        {"dev_get_nonstd_stored_len", dev_get_nonstd_stored_len(0)},
        {"dev_clear_stored", dev_clear_stored()},
        {"dev_set_type", dev_set_type("TOKEN")},
        {"dev_set_param", dev_set_param("BAD_PIN", "Type the PIN into the page")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, 0) << c.entry << " " << during;
    // After every refusal, the buffer, length, fill counts and slot call counts are unchanged, and
    // the refused setParam has not replaced the BAD_PIN message.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'u')) << during;
    EXPECT_EQ(length, static_cast<int32_t>(sizeof buffer)) << during;
    EXPECT_EQ(fake_card.fills + fake_token.fills, fills) << during;
    EXPECT_EQ(fake_card.calls.size() + fake_token.calls.size(), calls) << during;
    EXPECT_STRNE(message_lookup("BAD_PIN"), "Type the PIN into the page") << during;
}

TEST_F(DeviceLayer, OneOperationAtATime) {
    const struct {
        const char* operation;
        int (*run)();
        std::vector<std::string> card_calls;
    } cases[] = {
        {"a text signature",
         [] {
             char output[16] = {};
             int32_t length = sizeof output;
             return dev_sign_text("abc", 3, output, &length);
         },
         {"sign_text", "get_last_error", "finish"}},
        {"a stored signing", dev_sign_stored, {"sign_stored", "get_last_error"}},
    };
    for (const auto& c : cases) {
        install_fake_drivers();
        fake_card.ready = true;
        fake_token.ready = true;
        ASSERT_EQ(dev_set_type("CARD"), 1);
        // Runs once, inside the sign slot of the operation under test.
        fake_card.during_sign = [&] {
            EXPECT_TRUE(dev_operation_running());
            expect_every_entry_refused(c.operation);
            fake_card.last_error = result_pin_cancelled;
            EXPECT_EQ(dev_get_last_error(), result_pin_cancelled) << c.operation;
            EXPECT_EQ(type(), "CARD") << c.operation;
            // The type stays CARD without a new selection, as the fill count of 1 after the run
            // confirms.
            EXPECT_EQ(device_type_mask, device_mask_card) << c.operation;
            char version[device_name_size];
            dev_get_version(version, sizeof version);
            EXPECT_STREQ(version, device_version) << c.operation;
        };
        EXPECT_EQ(c.run(), 1) << c.operation;
        // The card calls are the slot and the get_last_error from the hook, plus a closing finish
        // for the text signature only.
        EXPECT_EQ(fake_card.calls, c.card_calls) << c.operation;
        EXPECT_EQ(fake_card.fills, 1) << c.operation;
        EXPECT_FALSE(dev_operation_running()) << "after " << c.operation;
        // Once the operation ends, entries are served again and a new type can be set.
        EXPECT_EQ(dev_set_type("TOKEN"), 1) << "served again after " << c.operation;
        EXPECT_EQ(type(), "TOKEN") << "served again after " << c.operation;
    }
}

TEST_F(DeviceLayer, WithoutAnyDeviceEveryEntryFailsAndLeavesBuffersAlone) {
    char buffer[8];
    std::memset(buffer, 'u', sizeof buffer);
    int32_t length = sizeof buffer;
    // With neither fake ready, nothing is selected, every entry returns 0, and the buffer and
    // length stay as they were.
    EXPECT_EQ(dev_sign_text("a", 1, buffer, &length), 0);
    EXPECT_EQ(dev_sign_hash("a", 1, buffer, &length), 0);
    EXPECT_EQ(dev_sign_login("a", 1, buffer, &length), 0);
    EXPECT_EQ(dev_get_location(buffer, &length), 0);
    EXPECT_EQ(dev_get_nonstd_chars(buffer, length), 0);
    EXPECT_EQ(dev_get_signature(0, buffer, length), 0);
    EXPECT_EQ(dev_get_nonstd_stored(0, buffer, length), 0);
    EXPECT_EQ(dev_get_certificate(0, buffer, &length), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'u'));
    EXPECT_EQ(length, static_cast<int32_t>(sizeof buffer));
    EXPECT_EQ(dev_change_pin(), 0);
    EXPECT_EQ(dev_add_text("a"), 0);
    EXPECT_EQ(dev_get_nonstd_chars_size(), 0);
    EXPECT_EQ(dev_sign_stored(), 0);
    EXPECT_EQ(dev_sign_stored_hash(), 0);
    EXPECT_EQ(dev_get_nonstd_stored_len(0), 0);
    EXPECT_EQ(dev_clear_stored(), 0);
    // The last error reports no device, and the type name is empty.
    EXPECT_EQ(dev_get_last_error(), result_no_device);
    EXPECT_EQ(type(), "");
}

TEST_F(DeviceLayer, EmptySlotsReturnZeroWithoutCallingAnything) {
    fake_card.ready = true;
    // The card selects, but its table stays all null, so every entry finds an empty slot.
    fake_card.fill_all_slots = false;
    char buffer[8] = {'x'};
    int32_t length = sizeof buffer;
    EXPECT_EQ(dev_sign_text("a", 1, buffer, &length), 0);
    EXPECT_EQ(dev_get_nonstd_chars(buffer, length), 0);
    // dev_get_nonstd_chars clears the first output character even though the slot is empty.
    EXPECT_EQ(buffer[0], '\0') << "getNonstandardChars clears the output before the slot";
    // An empty get_last_error slot gives 0 rather than result_no_device, because a driver was
    // selected.
    EXPECT_EQ(dev_get_last_error(), 0);
    EXPECT_EQ(type(), "CARD");
}

TEST_F(DeviceLayer, TheLastErrorIsThatOfTheDriverChosenNow) {
    fake_card.ready = true;
    fake_card.last_error = result_pin_cancelled;
    fake_token.ready = true;
    fake_token.last_error = result_sign_refused;
    // Each call reselects. With both fakes ready the card's error wins, with only the token ready
    // it is the token's, and with neither it is result_no_device.
    EXPECT_EQ(dev_get_last_error(), result_pin_cancelled);
    fake_card.ready = false;
    EXPECT_EQ(dev_get_last_error(), result_sign_refused);
    fake_token.ready = false;
    EXPECT_EQ(dev_get_last_error(), result_no_device);
}

TEST_F(DeviceLayer, SetTypeAcceptsExactlyThreeTexts) {
    const struct {
        const char* text;
        int result;
        int32_t mask;
    } cases[] = {
        {"CARD", 1, device_mask_card},   {"card", 0, device_mask_card},
        {"TOKEN", 1, device_mask_token}, {"TOKEN ", 0, device_mask_token},
        {"", 1, device_mask_both},       {"CARD", 1, device_mask_card},
        {nullptr, 1, device_mask_both},  {"BOTH", 0, device_mask_both},
    };
    // Matching is exact and case sensitive. "" and nullptr allow both kinds. A rejected text
    // returns 0 and keeps the previous mask, so "card" after "CARD" leaves the card mask.
    for (const auto& c : cases) {
        EXPECT_EQ(dev_set_type(c.text), c.result) << (c.text ? c.text : "(null)");
        EXPECT_EQ(device_type_mask, c.mask) << (c.text ? c.text : "(null)");
    }
}

TEST_F(DeviceLayer, ResetReleasesTheDriverAndAllowsBothKindsAgain) {
    fake_token.ready = true;
    ASSERT_EQ(dev_set_type("TOKEN"), 1);
    ASSERT_EQ(type(), "TOKEN");
    dev_reset();
    // The reset releases the selected token, clears the name and allows both kinds again.
    EXPECT_EQ(fake_token.calls, std::vector<std::string>{"release"});
    EXPECT_EQ(device_type_mask, device_mask_both);
    EXPECT_STREQ(device_name, "");
    fake_token.calls.clear();
    dev_reset();
    EXPECT_TRUE(fake_token.calls.empty()) << "a second reset has no driver to release";
}

TEST_F(DeviceLayer, FailedSelectionForgetsThePreviousDriver) {
    fake_token.ready = true;
    ASSERT_EQ(type(), "TOKEN");
    // The failed selection drops the token, so the next reset has nothing to release.
    fake_token.ready = false;
    ASSERT_EQ(type(), "");
    fake_token.calls.clear();
    dev_reset();
    EXPECT_TRUE(fake_token.calls.empty());
}

TEST_F(DeviceLayer, TypeAndVersionAreCutToTheBufferAndStayTerminated) {
    const struct {
        int32_t size;
        const char* version;
    } cases[] = {{100, "1.5.6.357_FF360__VCC"},
                 {21, "1.5.6.357_FF360__VCC"},
                 {20, "1.5.6.357_FF360__VC"},
                 {4, "1.5"},
                 {1, ""}};
    // The version has 20 characters. A buffer of 21 holds it all, 20 cuts it to 19 plus the NUL,
    // and 1 leaves only the NUL. The byte at buffer[size] must stay 'u'.
    for (const auto& c : cases) {
        char buffer[128];
        std::memset(buffer, 'u', sizeof buffer);
        dev_get_version(buffer, c.size);
        EXPECT_STREQ(buffer, c.version) << "size " << c.size;
        EXPECT_EQ(buffer[c.size], 'u') << "size " << c.size << ": written past the end";
    }
    // A null buffer is accepted without a write.
    dev_get_version(nullptr, 10);
    fake_token.ready = true;
    char small[4];
    // In a 4-byte buffer the token name is cut to 3 characters plus the NUL.
    dev_get_type(small, sizeof small);
    EXPECT_STREQ(small, "TOK");
}

TEST_F(DeviceLayer, SetParamReachesTheMessageTable) {
    EXPECT_EQ(dev_set_param("ERROR", "Failure"), 1);
    EXPECT_STREQ(message_lookup("ERROR"), "Failure");
    // An unknown key still returns 1.
    EXPECT_EQ(dev_set_param("NO_SUCH_KEY", "x"), 1);
    // Sets ERROR to "Error" so the table does not keep "Failure" for later tests.
    dev_set_param("ERROR", "Error");
    EXPECT_EQ(fake_card.fills + fake_token.fills, 0) << "setParam selects no device";
}

TEST_F(DeviceLayer, ProbeFindsTheVendorLibraryOnTheLoaderPath) {
    // A second probe gives the same 1.
    EXPECT_EQ(dev_probe_token_library(), 1);
    EXPECT_EQ(dev_probe_token_library(), 1);
}

}  // namespace
