// The chip card's device operations with a scripted card and a scripted user; every
// text signature is checked with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "card/commands.h"
#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "signdata/string_list.h"
#include "tests/card/fake_pcsc.h"
#include "tests/card/signature_check.h"
#include "tests/support/scripted_user.h"

namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// One 1024-bit RSA key is made on first use and kept for the whole run. The fake card's signatures
// are therefore 128 bytes, and verify_envelope checks them against this same key.
EVP_PKEY* test_key() {
    static KeyPointer key(EVP_RSA_gen(1024), EVP_PKEY_free);
    return key.get();
}

// RSA PKCS#1 v1.5 over the SHA-1 DigestInfo of the digest the card received.
ByteVector sign_digest(const uint8_t* digest, size_t length) {
    // With SHA-1 set as the signature digest, EVP_PKEY_sign wraps the 20 received bytes in a
    // DigestInfo before PKCS#1 v1.5 padding. The 256-byte buffer is then cut to the size written,
    // which is 128 for this key.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(test_key(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1());
    ByteVector signature(256);
    size_t size = signature.size();
    EXPECT_EQ(EVP_PKEY_sign(context.get(), signature.data(), &size, digest, length), 1);
    signature.resize(size);
    return signature;
}

// The PIN 1234 as the ASCII bytes that the X509V2 and long-AID VERIFY commands carry.
const std::string ascii_1234 = "31 32 33 34";

// The PIN field is 15 bytes for X509V2 (Lc 0F) and 64 for the long AID (Lc 40), filled with FF
// after the digits; "1234" with digits 4 leaves 11 FF bytes for X509V2. The CSP command is fixed
// and ignores both arguments, so it only fits the PIN 1234.
std::string verify_apdu(int32_t app, const std::string& pin_ascii, int digits) {
    if (app == APP_CSP) return "00 20 00 80 08 24 12 34" + repeat_hex("FF", 5);
    if (app == APP_LONG_AID) return "00 20 00 81 40 " + pin_ascii + repeat_hex("FF", 64 - digits);
    return "00 20 00 80 0F " + pin_ascii + repeat_hex("FF", 15 - digits);
}

const char* key_df_apdu(int32_t app) {
    // The long AID selects its key file with P1 08; the other applications use P1 01.
    return app == APP_LONG_AID ? "00 A4 08 0C 02 50 11" : "00 A4 01 0C 02 50 15";
}

const char* mse_set_apdu(int32_t app) {
    if (app == APP_CSP) return "00 22 41 B6 07 83 02 62 01 80 01 01";
    if (app == APP_LONG_AID) return "00 22 41 B6 07 80 01 11 81 02 30 00";
    return "00 22 41 B6 07 80 01 11 81 02 32 00";
}

// The operation's own search: card_find on the remembered reader, then the selection again.
void expect_reconnect(FakePcsc& fake, int32_t app) {
    // card_find stops at the first application that answers, so each of the two searches queues
    // the same SELECTs.
    expect_application_found(fake, app);
    expect_application_found(fake, app);
}

// card_login up to the PIN dialog; `verify_answers` are the card's answers to each VERIFY.
void expect_login(FakePcsc& fake, int32_t app, const std::vector<std::string>& verify_answers) {
    expect_reconnect(fake, app);
    // The long AID selects its key file once before the first VERIFY and again before every
    // VERIFY.
    if (app == APP_LONG_AID) fake.expect(key_df_apdu(app), sw_ok);
    for (const std::string& answer : verify_answers) {
        if (app == APP_LONG_AID) fake.expect(key_df_apdu(app), sw_ok);
        fake.expect(verify_apdu(app, ascii_1234, 4), answer);
    }
    // X509V2 selects its key file only after the last VERIFY is accepted. back() needs a non-empty
    // answer list.
    if (app == APP_X509V2 && verify_answers.back() == sw_ok) fake.expect(key_df_apdu(app), sw_ok);
}

// PSO answered with 6180, and GET RESPONSE with a real signature of the digest sent.
void expect_signature(FakePcsc& fake) {
    // The PSO responder stores the data after the 5-byte header, and the GET RESPONSE responder
    // signs it later. Both std::function copies outlive this call, so the digest lives in a
    // shared_ptr that both of them hold.
    auto digest = std::make_shared<ByteVector>();
    fake.expect_prefix("00 2A 9E 9A 14", [digest](const ByteVector& command) {
        digest->assign(command.begin() + 5, command.end());
        // 61 80 tells the driver that 0x80 = 128 bytes are waiting for GET RESPONSE.
        return hex_bytes("61 80");
    });
    fake.expect_prefix("00 C0 00 00 80", [digest](const ByteVector&) {
        ByteVector answer = sign_digest(digest->data(), digest->size());
        answer.push_back(0x90);
        answer.push_back(0x00);
        return answer;
    });
}

void expect_signing_env(FakePcsc& fake, int32_t app, bool first) {
    // The 9002 select comes only before the long AID's first signature, while MSE SET comes before
    // every signature.
    if (app == APP_LONG_AID && first) fake.expect("00 A4 01 0C 02 90 02", sw_ok);
    fake.expect(mse_set_apdu(app), sw_ok);
}

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lists left by an earlier test are dropped, and nonstd_take reads the pending
        // non-standard characters into a buffer that is then thrown away.
        string_lists_clear();
        char list[4096];
        nonstd_take(list, sizeof list);
        // The fixture's fake is built and installed before SetUp runs; this gives it its one
        // reader.
        fake.add_reader("Reader");
    }
    void TearDown() override {
        // Each test must end with its script used up and no card or context left open.
        fake.expect_done_and_released();
        string_lists_clear();
    }
    // The device layer's selection: card_init_ops finds the card and fills the table.
    DeviceOps select_card(int32_t app) {
        // card_init_ops runs one application search, which uses up these SELECTs.
        expect_application_found(fake, app);
        DeviceOps ops{};
        EXPECT_EQ(card_init_ops(&ops), 1);
        return ops;
    }
    FakePcsc fake;
    ScriptedUser user;
};

// The two bytes above 0x7F are listed as E9F5 in the empty nonstandard= field of the text that
// gets signed; the rest of the text stays as it is.
const char text_to_sign[] = "amount=10&nonstandard=&id=7 \xE9\xF5";
const char text_signed[] = "amount=10&nonstandard=E9F5&id=7 \xE9\xF5";

TEST_F(OperationsTest, SignTextOnEachApplication) {
    for (int32_t app : {APP_X509V2, APP_CSP, APP_LONG_AID}) {
        // Each application gets its own fake and user. The local fake is active until the end of
        // the iteration, and then the fixture's fake is active again.
        FakePcsc local;
        local.add_reader("Reader");
        ScriptedUser local_user;
        expect_application_found(local, app);
        DeviceOps ops{};
        ASSERT_EQ(card_init_ops(&ops), 1);
        expect_login(local, app, {sw_ok});
        expect_signing_env(local, app, true);
        expect_signature(local);
        local_user.type_pin("1234");
        char output[1024] = {};
        int32_t length = sizeof output;
        ASSERT_EQ(ops.sign_text(text_to_sign, sizeof text_to_sign - 1, output, &length), 1)
            << "application " << app << ", last error " << card_state.last_error;
        ops.finish();
        // 208 characters are the Base64 of the 156-byte envelope.
        EXPECT_EQ(length, 208);
        verify_envelope(output, text_signed, test_key());
        EXPECT_EQ(local_user.dialogs_opened(), 1);
        // The PIN dialog opens with size 30, digits only and the card picture.
        EXPECT_EQ(local_user.shown()[0].size, 30);
        EXPECT_EQ(local_user.shown()[0].digits_only, 1);
        EXPECT_EQ(local_user.shown()[0].device, DevicePicture::card);
        char list[16] = {};
        // get_nonstd_chars returns the same list that went into the signed text.
        EXPECT_EQ(ops.get_nonstd_chars(list, sizeof list), 1);
        EXPECT_STREQ(list, "E9F5");
        local.expect_done_and_released();
    }
}

TEST_F(OperationsTest, SignStoredThreeTextsOnLongAidAsksThePinOnce) {
    DeviceOps ops = select_card(APP_LONG_AID);
    const char* texts[] = {"first", "second \xE1", "third&nonstandard=;"};
    const char* signed_texts[] = {"first", "second \xE1", "third&nonstandard=;"};
    for (const char* text : texts) ops.add_text(text);
    expect_login(fake, APP_LONG_AID, {sw_ok});
    for (int i = 0; i < 3; ++i) {
        // Only the first signature gets the 9002 select; later signatures get only MSE SET.
        expect_signing_env(fake, APP_LONG_AID, i == 0);
        expect_signature(fake);
    }
    user.type_pin("1234");
    ASSERT_EQ(ops.sign_stored(), 1) << "last error " << card_state.last_error;
    EXPECT_EQ(user.dialogs_opened(), 1);
    // Of all the commands sent, exactly one is the 9002 select.
    int selects_9002 = 0;
    for (const ByteVector& apdu : fake.sent())
        if (bytes_hex(apdu) == "00 A4 01 0C 02 90 02") ++selects_9002;
    EXPECT_EQ(selects_9002, 1);
    // Only the second text has a byte above 0x7F (E1), so its stored list is "E1" with length 2
    // and the others are empty.
    const char* lists[] = {"", "E1", ""};
    for (int i = 0; i < 3; ++i) {
        char signature[513] = {};
        ASSERT_EQ(ops.get_signature(i, signature, sizeof signature), 1);
        verify_envelope(signature, signed_texts[i], test_key());
        EXPECT_EQ(ops.get_nonstd_stored_len(i), static_cast<int>(strlen(lists[i])));
    }
    char signature[513] = {};
    // Index 3 is the closing empty entry of the list, so 4 is the first index with no entry.
    EXPECT_EQ(ops.get_signature(4, signature, sizeof signature), 0);
    EXPECT_EQ(card_state.last_error, result_no_stored_entry);
}

// The PIN dialog never confirms an empty PIN, but a backend may: the driver asks again
// and the card sees only the PIN typed afterwards (the script holds one VERIFY).
TEST_F(OperationsTest, EmptyPinAsksAgainWithoutAVerify) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    expect_signature(fake);
    user.confirm_empty_pin();
    user.type_pin("1234");
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 1) << card_state.last_error;
    ops.finish();
    // Two dialogs are opened, one confirmed empty and one with 1234, with no message box between
    // them.
    EXPECT_EQ(user.dialogs_opened(), 2);
    EXPECT_TRUE(user.messages().empty());
}

// The batch walks the stored texts up to the first empty one: an empty queue signs
// nothing (the PIN is still asked and checked), a queue "a", "", "c" signs only "a".
TEST_F(OperationsTest, SignStoredStopsAtTheFirstEmptyText) {
    struct Case {
        std::vector<const char*> texts;
        int signatures;
    } cases[] = {{{}, 0}, {{"a", "", "c"}, 1}};
    for (const Case& c : cases) {
        // The stored lists are cleared for each case, while the fixture's fake and user carry on
        // and are checked at the end of each case.
        string_lists_clear();
        DeviceOps ops = select_card(APP_X509V2);
        for (const char* text : c.texts) ops.add_text(text);
        expect_login(fake, APP_X509V2, {sw_ok});
        for (int i = 0; i < c.signatures; ++i) {
            expect_signing_env(fake, APP_X509V2, i == 0);
            expect_signature(fake);
        }
        user.type_pin("1234");
        EXPECT_EQ(ops.sign_stored(), 1) << "last error " << card_state.last_error;
        char signature[513] = {};
        if (c.signatures) {
            ASSERT_EQ(ops.get_signature(0, signature, sizeof signature), 1);
            verify_envelope(signature, "a", test_key());
            // After the last signature comes the list's closing empty entry, then nothing.
            EXPECT_EQ(ops.get_signature(1, signature, sizeof signature), 1);
            EXPECT_STREQ(signature, "");
        }
        // The first missing index is 2 after one signature and its closing entry, and 0 when
        // nothing was signed.
        EXPECT_EQ(ops.get_signature(c.signatures ? 2 : 0, signature, sizeof signature), 0);
        fake.expect_done_and_released();
    }
}

TEST_F(OperationsTest, WrongPinShowsAttemptsLeftAndCancelGivesMinus10) {
    DeviceOps ops = select_card(APP_X509V2);
    // 63 C2 is a refused PIN with 2 tries left, shown as "2 attempts"; the user then cancels the
    // second dialog.
    expect_login(fake, APP_X509V2, {"63 C2"});
    user.type_pin("1234");
    user.cancel();
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0);
    ops.finish();
    EXPECT_EQ(user.messages(), (std::vector<std::string>{"Bad PIN!\n2 attempts\tleft."}));
    EXPECT_EQ(user.dialogs_opened(), 2);
    // A cancelled PIN leaves result_pin_cancelled and an empty output.
    EXPECT_EQ(card_state.last_error, result_pin_cancelled);
    EXPECT_STREQ(output, "");
}

TEST_F(OperationsTest, RefusedPinThatIsNot63xxShowsTheLastCountSeen) {
    DeviceOps ops = select_card(APP_CSP);
    // 69 83 carries no count, so its message repeats the 1 seen in the earlier 63 C1; the third
    // PIN is accepted.
    expect_login(fake, APP_CSP, {"63 C1", "69 83", sw_ok});
    expect_signing_env(fake, APP_CSP, true);
    expect_signature(fake);
    for (int i = 0; i < 3; ++i) user.type_pin("1234");
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 1);
    EXPECT_EQ(user.messages(), (std::vector<std::string>{"Bad PIN!\n1 attempts\tleft.",
                                                         "Bad PIN!\n1 attempts\tleft."}));
    verify_envelope(output, "text", test_key());
}

TEST_F(OperationsTest, CardGoneDuringVerifyEndsWithoutMessage) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_reconnect(fake, APP_X509V2);
    // After the reconnect, steps_total() is the index of the first VERIFY, so the card vanishes on
    // it and transmit returns 0 bytes.
    fake.vanish_at_step(fake.steps_total());
    user.type_pin("1234");
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0);
    EXPECT_TRUE(user.messages().empty());
    // A vanished card shows no message box and ends as a failed card command.
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
}

TEST_F(OperationsTest, CardRemovedDuringSignatureFailsAndCloses) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    // The card vanishes on the PSO, which is the step after MSE SET.
    fake.vanish_at_step(fake.steps_total());
    user.type_pin("1234");
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
    // The failure disconnects the card and releases the context before the operation returns.
    EXPECT_EQ(fake.connected_cards(), 0u);
    EXPECT_EQ(fake.open_contexts(), 0u);
    // The next operation finds no card anywhere.
    DeviceOps next{};
    // The reader's card is now marked absent, so a new search gets result_no_card without sending
    // any command.
    EXPECT_EQ(card_init_ops(&next), 0);
    EXPECT_EQ(card_state.last_error, result_no_card);
    // pcsc_close is called before TearDown counts the contexts and cards still open.
    pcsc_close();
}

TEST_F(OperationsTest, OutputTooSmallForTheEnvelopeGivesMinus6) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    expect_signature(fake);
    user.type_pin("1234");
    char output[1024] = {};
    int32_t length = 200;  // room for the 128-byte signature, not for 208 characters
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0);
    EXPECT_EQ(card_state.last_error, result_buffer_too_small);
    EXPECT_STREQ(output, "");
}

TEST_F(OperationsTest, SignHashSendsTheDecodedBytesAndReturnsTheBareSignature) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    std::string signature = repeat_hex("C3", 128);
    fake.expect("00 2A 9E 9A 80" + repeat_hex("00", 128), "61 80");
    fake.expect("00 C0 00 00 80", signature + " 90 00");
    user.type_pin("1234");
    // 172 Base64 characters are 43 groups giving 129 bytes, less one for the '=', so 128 bytes.
    // 'A' stands for zero bits, so every byte is 00.
    std::string hash(172, 'A');  // 128 zero bytes
    hash[171] = '=';
    char output[1024] = {};
    int32_t length = sizeof output;
    ASSERT_EQ(ops.sign_hash(hash.c_str(), static_cast<int32_t>(hash.size()), output, &length), 1);
    // The second-last command is the PSO, 5 header bytes and 128 data bytes for 133 in all; the
    // last command is GET RESPONSE.
    EXPECT_EQ(fake.sent()[fake.sent().size() - 2].size(), 133u);
    // sign_hash returns the card's 128 bytes as Base64, with no envelope around them.
    EXPECT_EQ(bytes_hex(decode_base64_text(output)), bytes_hex(hex_bytes(signature)));
}

TEST_F(OperationsTest, SignHashOfAnEmptyTextSendsNoSignatureCommand) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    user.type_pin("1234");
    char output[1024] = {};
    int32_t length = sizeof output;
    // An empty hash stops after MSE SET: the script ends there and the output stays empty.
    EXPECT_EQ(ops.sign_hash("", 0, output, &length), 0);
    EXPECT_STREQ(output, "");
}

// Each stored entry is a Base64 hash signed as it stands: SELECT 9002 once, MSE SET before
// each, the bare signature stored; a list pending from an earlier signature is stored once.
TEST_F(OperationsTest, SignStoredHashOnLongAidSignsEachHashBareWithOnePin) {
    DeviceOps ops = select_card(APP_LONG_AID);
    ops.add_text("AAECAwQFBgcICQoLDA0ODxAREhM=");  // 00 .. 13
    ops.add_text("FBUWFxgZGhscHR4fICEiIyQlJic=");  // 14 .. 27
    const std::string hashes[] = {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13",
                                  "14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27"};
    const std::string signatures[] = {repeat_hex("A1", 128), repeat_hex("B2", 128)};
    expect_login(fake, APP_LONG_AID, {sw_ok});
    for (int i = 0; i < 2; ++i) {
        expect_signing_env(fake, APP_LONG_AID, i == 0);
        fake.expect("00 2A 9E 9A 14 " + hashes[i], "61 80");
        fake.expect("00 C0 00 00 80", signatures[i] + " 90 00");
    }
    const unsigned char earlier_text[] = {0xE9};
    // nonstd_scan leaves E9 pending, as if from an earlier signed text. It is stored once as "E9"
    // with its NUL, 3 bytes, and the pending list is then empty.
    nonstd_scan(earlier_text, sizeof earlier_text);
    user.type_pin("1234");
    ASSERT_EQ(ops.sign_stored_hash(), 1) << "last error " << card_state.last_error;
    EXPECT_EQ(card_state.last_error, result_ok);
    EXPECT_EQ(user.dialogs_opened(), 1);
    for (int i = 0; i < 2; ++i) {
        char signature[513] = {};
        ASSERT_EQ(ops.get_signature(i, signature, sizeof signature), 1);
        EXPECT_EQ(bytes_hex(decode_base64_text(signature)), bytes_hex(hex_bytes(signatures[i])));
    }
    char list[8] = {};
    ASSERT_EQ(ops.get_nonstd_stored(0, list, sizeof list), 1);
    EXPECT_STREQ(list, "E9");
    EXPECT_EQ(stored_nonstd.length, 3) << "only the pending list is stored, once";
    EXPECT_EQ(nonstd_size(), 0);
}

TEST_F(OperationsTest, SignStoredHashStopsAtAnEntryThatIsNotBase64) {
    DeviceOps ops = select_card(APP_X509V2);
    ops.add_text("AAECAwQFBgcICQoLDA0ODxAREhM=");
    // "%%%%" is not Base64: the driver sends MSE SET for it and then stops before any PSO.
    ops.add_text("%%%%");
    ops.add_text("FBUWFxgZGhscHR4fICEiIyQlJic=");
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    // Only the first two hash bytes are compared here; the full command is checked in the long-AID
    // test.
    fake.expect_prefix("00 2A 9E 9A 14 00 01",
                       [](const ByteVector&) { return hex_bytes("61 80"); });
    fake.expect("00 C0 00 00 80", repeat_hex("C4", 128) + " 90 00");
    expect_signing_env(fake, APP_X509V2, false);
    user.type_pin("1234");
    EXPECT_EQ(ops.sign_stored_hash(), 0);
    char signature[513] = {};
    EXPECT_EQ(ops.get_signature(0, signature, sizeof signature), 1) << "kept once stored";
    // The stored list holds only the first signature and its NUL.
    EXPECT_EQ(stored_signatures.length, static_cast<int32_t>(std::strlen(signature)) + 1);
}

// The envelope carries exactly one 128-byte signature; any other answer is a failed command.
TEST_F(OperationsTest, SignatureAnswerOtherThan128BytesGivesMinus5) {
    for (int bytes : {0, 127, 129, 255}) {
        FakePcsc local;
        local.add_reader("Reader");
        ScriptedUser local_user;
        expect_application_found(local, APP_CSP);
        DeviceOps ops{};
        ASSERT_EQ(card_init_ops(&ops), 1);
        expect_login(local, APP_CSP, {sw_ok});
        expect_signing_env(local, APP_CSP, true);
        char announced[8];
        // announced is "61 XX", with XX the answer size in hex; for 127 that is "61 7F". announced
        // + 3 skips "61 " to give GET RESPONSE's length byte. With 0 the PSO answers 90 00 and no
        // GET RESPONSE is queued.
        std::snprintf(announced, sizeof announced, "61 %02X", bytes);
        local.expect_prefix("00 2A 9E 9A 14", [bytes, announced](const ByteVector&) {
            return hex_bytes(bytes ? announced : sw_ok);
        });
        if (bytes)
            local.expect(std::string("00 C0 00 00 ") + (announced + 3),
                         repeat_hex("5A", bytes) + " 90 00");
        local_user.type_pin("1234");
        char output[1024] = {};
        int32_t length = sizeof output;
        EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0) << bytes << " bytes";
        EXPECT_EQ(card_state.last_error, result_card_command_failed) << bytes << " bytes";
        EXPECT_STREQ(output, "");
        local.expect_done_and_released();
    }
}

TEST_F(OperationsTest, SignHashLongerThanTheOutputGivesMinus6) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    fake.expect("00 2A 9E 9A 14 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13",
                "61 80");
    fake.expect("00 C0 00 00 80", repeat_hex("C3", 128) + " 90 00");
    user.type_pin("1234");
    char output[1024] = {};
    // A 128-byte signature needs 172 Base64 characters, more than the 100 offered.
    int32_t length = 100;
    EXPECT_EQ(ops.sign_hash("AAECAwQFBgcICQoLDA0ODxAREhM=", 28, output, &length), 0);
    EXPECT_EQ(card_state.last_error, result_buffer_too_small);
    EXPECT_STREQ(output, "");
}

TEST_F(OperationsTest, ChangePinMismatchAndEmptyEntriesSendNothing) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_reconnect(fake, APP_X509V2);
    // The first entry mismatches and shows a message, the empty entry is asked again without one,
    // and the third dialog is cancelled, so no CHANGE command is sent.
    user.change_pin("1234", "5678", "5679");
    user.change_pin("", "", "");
    user.cancel();
    EXPECT_EQ(ops.change_pin(), 0);
    EXPECT_EQ(user.messages(), (std::vector<std::string>{"Two PIN's are not identical!"}));
    EXPECT_EQ(user.dialogs_opened(), 3);
    // The change dialog opens with size 29 and the card picture.
    EXPECT_EQ(user.shown()[0].size, 29);
    EXPECT_EQ(user.shown()[0].device, DevicePicture::card);
}

TEST_F(OperationsTest, ChangePinAfterAWrongOldPin) {
    DeviceOps ops = select_card(APP_LONG_AID);
    expect_reconnect(fake, APP_LONG_AID);
    // The long AID's CHANGE carries 128 bytes (Lc 80), the old and the new PIN each padded with FF
    // to 64.
    std::string change = "00 24 00 01 80 " + ascii_1234 + repeat_hex("FF", 60) + " 35 36 37 38" +
                         repeat_hex("FF", 60);
    // The key file is selected again before each attempt.
    fake.expect(key_df_apdu(APP_LONG_AID), sw_ok);
    fake.expect(change, "63 C1");
    fake.expect(key_df_apdu(APP_LONG_AID), sw_ok);
    fake.expect(change, sw_ok);
    user.change_pin("1234", "5678", "5678");
    user.change_pin("1234", "5678", "5678");
    EXPECT_EQ(ops.change_pin(), 1);
    EXPECT_EQ(user.messages(),
              (std::vector<std::string>{"Bad PIN!\n1 attempts\tleft.", "Pin changed."}));
}

TEST_F(OperationsTest, ChangePinEndsWhenTheCardIsGone) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_reconnect(fake, APP_X509V2);
    // The card vanishes on the first CHANGE, so the second dialog answer is never used.
    fake.vanish_at_step(fake.steps_total());
    user.change_pin("1234", "5678", "5678");
    user.change_pin("1234", "5678", "5678");
    EXPECT_EQ(ops.change_pin(), 0);
    EXPECT_TRUE(user.messages().empty());
    EXPECT_EQ(user.answers_left(), 1u) << "the dialog came back for a card that is gone";
}

// The selects and reads of a certificate file holding `file` on an X509V2 card.
void expect_cert_file(FakePcsc& fake, const ByteVector& file) {
    expect_reconnect(fake, APP_X509V2);
    fake.expect(key_df_apdu(APP_X509V2), sw_ok);
    // The SELECT of 3400 is answered 61 06, so the driver fetches 6 bytes of file information. In
    // it, the two bytes after 80 02 give the file size, high byte first, and READ BINARY asks for
    // that many bytes with a one-byte length. A 5-byte file gives "00 05" and "00 B0 00 00 05".
    fake.expect("00 A4 02 00 02 34 00", "61 06");
    char size[48];
    std::snprintf(size, sizeof size, " %02zX %02zX", file.size() >> 8, file.size() & 0xFF);
    fake.expect("00 C0 00 00 06", std::string("62 04 80 02") + size + " 90 00");
    char read[48];
    std::snprintf(read, sizeof read, "00 B0 00 00 %02zX", file.size());
    fake.expect(read, bytes_hex(file) + " 90 00");
}

ByteVector locality(const std::string& tag, const std::string& value) {
    // 06 03 55 04 07 is the DER OID of localityName. It is followed by the string tag (13
    // printable, 0C UTF8), a one-byte length and the value.
    ByteVector bytes = hex_bytes("06 03 55 04 07 " + tag);
    bytes.push_back(static_cast<uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

TEST_F(OperationsTest, LocationIsTheFirstPrintableLocality) {
    // A UTF8 locality is passed over for a later printable one. A length of 0x20 with only two
    // bytes left, and a long-form length 81 80, both give no value.
    struct Case {
        const char* what;
        std::vector<ByteVector> parts;
        int result;
        std::string location;
        int32_t code;
    } cases[] = {
        {"printable", {locality("13", "Praha")}, 1, "Praha", result_ok},
        {"UTF8 first", {locality("0C", "Brno"), locality("13", "Zlin")}, 1, "Zlin", result_ok},
        {"none", {locality("0C", "Brno")}, 0, "", result_no_certificate_value},
        {"value past the file's end",
         {hex_bytes("55 04 07 13 20 41 42")},
         0,
         "",
         result_no_certificate_value},
        {"long form", {hex_bytes("55 04 07 13 81 80 41")}, 0, "", result_no_certificate_value},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        local.add_reader("Reader");
        expect_application_found(local, APP_X509V2);
        DeviceOps ops{};
        ASSERT_EQ(card_init_ops(&ops), 1);
        // The SEQUENCE header claims 256 bytes, but the file is only as long as its parts and the
        // READ BINARY covers only that.
        ByteVector file = hex_bytes("30 82 01 00");
        for (const ByteVector& part : c.parts) file.insert(file.end(), part.begin(), part.end());
        expect_cert_file(local, file);
        char output[1024] = {};
        int32_t length = sizeof output;
        EXPECT_EQ(ops.get_location(output, &length), c.result) << c.what;
        EXPECT_EQ(std::string(output), c.location) << c.what;
        // length comes back as the size of the value without the NUL, or 0 when nothing is found.
        EXPECT_EQ(length, static_cast<int32_t>(c.location.size())) << c.what;
        EXPECT_EQ(card_state.last_error, c.code) << c.what;
        local.expect_script_done();
        EXPECT_EQ(local.connected_cards(), 0u) << c.what;
    }
}

// The caller's in/out length is the capacity: the value and room for a NUL must fit.
TEST_F(OperationsTest, LocationLongerThanTheCallersBufferGivesMinus6) {
    for (int32_t capacity : {5, 6}) {
        FakePcsc local;
        local.add_reader("Reader");
        expect_application_found(local, APP_X509V2);
        DeviceOps ops{};
        ASSERT_EQ(card_init_ops(&ops), 1);
        ByteVector file = hex_bytes("30 82 01 00");
        ByteVector value = locality("13", "Praha");
        file.insert(file.end(), value.begin(), value.end());
        expect_cert_file(local, file);
        char output[16] = {};
        int32_t length = capacity;
        // "Praha" is 5 bytes, so a capacity of 5 leaves no room for the NUL and 6 is the first
        // that fits.
        bool fits = capacity > 5;
        EXPECT_EQ(ops.get_location(output, &length), fits ? 1 : 0) << capacity;
        EXPECT_EQ(card_state.last_error, fits ? result_ok : result_buffer_too_small) << capacity;
        EXPECT_EQ(std::string(output), fits ? "Praha" : "") << capacity;
        EXPECT_EQ(length, fits ? 5 : 0) << capacity;
        local.expect_script_done();
        EXPECT_EQ(local.connected_cards(), 0u);
    }
}

TEST_F(OperationsTest, CertificateIsTheBase64OfTheFileWhateverTheKind) {
    // Five bytes make two Base64 groups, the last one padded, so the text ends in '='.
    ByteVector file = hex_bytes("30 03 02 01 05");
    // Kinds 0, 1 and 77 all read the same file.
    for (int kind : {0, 1, 77}) {
        FakePcsc local;
        local.add_reader("Reader");
        expect_application_found(local, APP_X509V2);
        DeviceOps ops{};
        ASSERT_EQ(card_init_ops(&ops), 1);
        expect_cert_file(local, file);
        char output[2049] = {};
        int32_t length = sizeof output;
        EXPECT_EQ(ops.get_certificate(kind, output, &length), 0);
        EXPECT_STREQ(output, "MAMCAQU=") << "kind " << kind;
        local.expect_script_done();
    }
}

TEST_F(OperationsTest, NoReaderAndNoCardLeaveTheTableEmpty) {
    // With no reader added, the reader list is empty and card_init_ops leaves every entry of the
    // table null.
    FakePcsc no_reader;
    DeviceOps ops{};
    EXPECT_EQ(card_init_ops(&ops), 0);
    EXPECT_EQ(card_state.last_error, result_no_reader);
    EXPECT_EQ(ops.sign_text, nullptr);
    pcsc_close();

    // The second fake is built while the first still exists and stays active until it is
    // destroyed.
    FakePcsc empty;
    empty.add_reader("Reader", false);
    EXPECT_EQ(card_init_ops(&ops), 0);
    EXPECT_EQ(card_state.last_error, result_no_card);
    pcsc_close();
}

TEST_F(OperationsTest, StoredEntryLargerThanTheCallersBufferIsNotCopied) {
    DeviceOps ops = select_card(APP_X509V2);
    pcsc_close();
    // "0123456789" needs 11 bytes with its NUL, more than the 8 given, so nothing is copied.
    store_signature("0123456789");
    char small[8] = {};
    EXPECT_EQ(ops.get_signature(0, small, sizeof small), 0);
    EXPECT_EQ(card_state.last_error, result_buffer_too_small);
    EXPECT_STREQ(small, "");
    // No non-standard list is stored for entry 0, so its length is -1.
    EXPECT_EQ(ops.get_nonstd_stored_len(0), -1);
    EXPECT_EQ(card_state.last_error, result_no_stored_entry);
}

// getLastError selects the card again before it reads the code: the commands of that
// selection succeed, and must not hide the failure of the operation before it.
TEST_F(OperationsTest, SelectingTheCardAgainKeepsTheLastFailure) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_reconnect(fake, APP_X509V2);
    user.cancel();
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0);
    ops.finish();
    const struct {
        const char* after;
        int32_t code;
    } cases[] = {{"a cancelled PIN", result_pin_cancelled},
                 {"a missing stored signature", result_no_stored_entry}};
    for (const auto& c : cases) {
        // The second case adds a failing get_signature after the cancelled PIN, so the last error
        // changes before the next search.
        if (c.code == result_no_stored_entry) {
            EXPECT_EQ(ops.get_signature(3, output, sizeof output), 0);
        }
        // Each case runs a fresh search, and its successful SELECTs must leave the earlier code in
        // place.
        expect_application_found(fake, APP_X509V2);
        DeviceOps again{};
        ASSERT_EQ(card_init_ops(&again), 1) << c.after;
        EXPECT_EQ(again.get_last_error(), c.code) << "after " << c.after;
        pcsc_close();
    }
}

// The PIN the user typed, kept nowhere once the card has answered it: a message box
// keeps the browser waiting on the user for as long as it is open.
const std::string distinctive_pin = "73915824";
// Eight digits fill the X509V2 PIN field up to 7 FF bytes.
const std::string distinctive_pin_hex = "37 33 39 31 35 38 32 34";

void expect_pin_gone_during_messages(ScriptedUser& user, const std::string& pin) {
    // Runs while each message box is shown. The PIN must be in neither the last dialog's buffers
    // nor the raw bytes of card_state. user is captured by reference and must outlive the
    // callback.
    user.during_message = [&user, pin](const std::string& text) {
        EXPECT_FALSE(user.last_dialog_buffers_hold(pin)) << "PIN kept during \"" << text << "\"";
        const auto* state = reinterpret_cast<const char*>(&card_state);
        EXPECT_EQ(std::string(state, sizeof card_state).find(pin), std::string::npos)
            << "PIN in the driver's state during \"" << text << "\"";
    };
}

TEST_F(OperationsTest, ARejectedPinIsWipedBeforeBadPinShows) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_reconnect(fake, APP_X509V2);
    // The PIN is not 1234, so the login is queued by hand: refused, then accepted, then the key
    // file select.
    fake.expect(verify_apdu(APP_X509V2, distinctive_pin_hex, 8), "63 C2");
    fake.expect(verify_apdu(APP_X509V2, distinctive_pin_hex, 8), sw_ok);
    fake.expect(key_df_apdu(APP_X509V2), sw_ok);
    expect_signing_env(fake, APP_X509V2, true);
    expect_signature(fake);
    user.type_pin(distinctive_pin);
    user.type_pin(distinctive_pin);
    expect_pin_gone_during_messages(user, distinctive_pin);
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 1);
    ops.finish();
    EXPECT_EQ(user.messages().size(), 1u);
}

TEST_F(OperationsTest, PinChangeBoxesOpenWithEveryPinWiped) {
    DeviceOps ops = select_card(APP_X509V2);
    expect_reconnect(fake, APP_X509V2);
    const std::string new_pin = "86420975";
    // X509V2's CHANGE carries 30 bytes (Lc 1E), the old and the new PIN each padded with FF to 15.
    const std::string change = "00 24 00 80 1E " + distinctive_pin_hex + repeat_hex("FF", 7) +
                               " 38 36 34 32 30 39 37 35" + repeat_hex("FF", 7);
    fake.expect(change, "63 C1");
    fake.expect(change, sw_ok);
    // First comes a mismatch, which sends nothing, then a wrong old PIN answered 63 C1, then an
    // accepted change.
    user.change_pin(distinctive_pin, new_pin, "86420976");
    user.change_pin(distinctive_pin, new_pin, new_pin);
    user.change_pin(distinctive_pin, new_pin, new_pin);
    int boxes = 0;
    user.during_message = [&](const std::string& text) {
        ++boxes;
        for (const std::string& pin : {distinctive_pin, new_pin}) {
            EXPECT_FALSE(user.last_dialog_buffers_hold(pin)) << "a PIN kept during " << text;
        }
    };
    EXPECT_EQ(ops.change_pin(), 1);
    EXPECT_EQ(user.messages(),
              (std::vector<std::string>{"Two PIN's are not identical!",
                                        "Bad PIN!\n1 attempts\tleft.", "Pin changed."}));
    // There is one box for each of the three messages, and each box is checked for both PINs.
    EXPECT_EQ(boxes, 3);
}

// Texts queued while the PIN dialog is open (page script runs meanwhile) are not signed
// with the PIN the user typed for the batch on screen.
TEST_F(OperationsTest, ABatchIsTheTextsQueuedBeforeThePinIsAsked) {
    DeviceOps ops = select_card(APP_X509V2);
    ops.add_text("confirmed");
    expect_login(fake, APP_X509V2, {sw_ok});
    expect_signing_env(fake, APP_X509V2, true);
    expect_signature(fake);
    user.type_pin("1234");
    // during_dialog runs while the PIN dialog is open and queues another text.
    user.during_dialog = [&] { ops.add_text("queued during the dialog"); };
    ASSERT_EQ(ops.sign_stored(), 1) << "last error " << card_state.last_error;
    char signature[513] = {};
    ASSERT_EQ(ops.get_signature(0, signature, sizeof signature), 1);
    verify_envelope(signature, "confirmed", test_key());
    EXPECT_EQ(ops.get_signature(1, signature, sizeof signature), 1);
    EXPECT_STREQ(signature, "") << "the list ends after the one text of the batch";
}

}  // namespace
