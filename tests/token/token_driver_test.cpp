// The token driver against real SoftHSM2 tokens, found under the second vendor name.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/token/token_test_fixture.h"
#include "token/token.h"

namespace {

using Bytes = std::vector<unsigned char>;

// SHA-1 DigestInfo of "abc", as a page would hand it to makeSignHash.
const Bytes digest_info =
    from_hex("3021300906052B0E03021A05000414A9993E364706816ABA3E25717850C26C9CD0D89D");

// True only for a non-empty, even-length string of 0-9 and A-F: lowercase digits fail, and "0A1"
// fails on its odd length.
bool upper_hex(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
    }
    return !text.empty() && text.size() % 2 == 0;
}

class TokenDriver : public TokenTest {};

// The text has an empty nonstandard= field and the non-ASCII bytes E9 F5; the driver signs the
// text with the field filled by their hex, "E9F5", and only the signing key's signature verifies.
TEST_F(TokenDriver, MakeSignSignsTheTextWithItsNonstandardFieldFilledUsingTheSigningKey) {
    make_standard_token();
    user.type_pin(soft_token_pin);
    const std::string text = "amount=10&name=\xE9\xF5&nonstandard=&id=7";
    const std::string hex = call(dev_sign_text, text);
    ASSERT_TRUE(upper_hex(hex)) << hex;
    // 512 hex digits are a 256-byte signature.
    EXPECT_EQ(hex.size(), 512u);
    EXPECT_TRUE(
        verifies_sha1("sign", "amount=10&name=\xE9\xF5&nonstandard=E9F5&id=7", from_hex(hex)));
    EXPECT_FALSE(
        verifies_sha1("auth", "amount=10&name=\xE9\xF5&nonstandard=E9F5&id=7", from_hex(hex)));
    EXPECT_EQ(dev_get_last_error(), result_ok);
    char list[16] = {};
    // The list's size 5 counts the four hex digits and the terminating NUL.
    EXPECT_EQ(dev_get_nonstd_chars_size(), 5);
    EXPECT_EQ(dev_get_nonstd_chars(list, 5), 1);
    EXPECT_STREQ(list, "E9F5");
    // The one PIN dialog is the token's enter dialog, with the size and digits_only values the
    // driver passes it.
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].kind, "enter");
    EXPECT_EQ(user.shown()[0].size, 30);
    EXPECT_EQ(user.shown()[0].digits_only, 0);
    EXPECT_EQ(user.shown()[0].device, DevicePicture::token);
    char type[device_name_size];
    dev_get_type(type, sizeof type);
    EXPECT_STREQ(type, "TOKEN");
}

TEST_F(TokenDriver, LoginSignsWithTheAuthenticationKey) {
    make_standard_token();
    user.type_pin(soft_token_pin);
    // dev_sign_login signs with the authentication key, not the signing key as dev_sign_text does.
    const std::string hex = call(dev_sign_login, "challenge-123");
    EXPECT_TRUE(verifies_sha1("auth", "challenge-123", from_hex(hex))) << hex;
}

TEST_F(TokenDriver, MakeSignHashSignsTheDecodedBytesAsTheyAre) {
    make_standard_token();
    user.type_pin(soft_token_pin);
    const std::string signature = call(dev_sign_hash, to_base64(digest_info));
    // Recovering the signed bytes gives back exactly the decoded input, so the driver adds no
    // DigestInfo of its own around a hash.
    EXPECT_EQ(recovered("sign", from_base64(signature)), digest_info) << signature;
    EXPECT_EQ(dev_get_last_error(), result_ok);
}

TEST_F(TokenDriver, MakeSignHashRefusesWhatIsNotBase64WithoutAResultCode) {
    make_standard_token();
    // An inner space, padding before the end, an empty string, a lone newline and 400 'A's (300
    // decoded bytes) are each refused with 0 while the last error stays result_ok.
    for (const std::string& hash :
         std::vector<std::string>{"QUJD QUJD", "QQ=A", "", "\n", std::string(400, 'A')}) {
        user.type_pin(soft_token_pin);
        EXPECT_EQ(call(dev_sign_hash, hash), "<failed>") << hash;
        EXPECT_EQ(dev_get_last_error(), result_ok) << hash;
    }
}

TEST_F(TokenDriver, BatchesAreSignedInOrderOneSignaturePerText) {
    make_standard_token();
    const std::vector<std::string> texts = {"first nonstandard=", "second \xE1", "third"};
    for (const std::string& text : texts) ASSERT_EQ(dev_add_text(text.c_str()), 1);
    user.type_pin(soft_token_pin);
    ASSERT_EQ(dev_sign_stored(), 1);
    // The signed texts equal the stored ones: the first's empty field stays empty because that
    // text has no non-ASCII byte, while the second lists E1 though it has no field to fill.
    const std::vector<std::string> signed_texts = {"first nonstandard=", "second \xE1", "third"};
    const std::vector<std::string> lists = {"", "E1", ""};
    for (int i = 0; i < 3; ++i) {
        // 513 bytes hold 512 hex digits and the NUL.
        char signature[513] = {};
        ASSERT_EQ(dev_get_signature(i, signature, sizeof signature), 1) << i;
        EXPECT_TRUE(upper_hex(signature)) << i;
        EXPECT_TRUE(verifies_sha1("sign", signed_texts[i], from_hex(signature))) << "entry " << i;
        char list[16] = {};
        ASSERT_EQ(dev_get_nonstd_stored(i, list, sizeof list), 1) << i;
        EXPECT_EQ(list, lists[i]) << i;
        EXPECT_EQ(dev_get_nonstd_stored_len(i), static_cast<int>(lists[i].size()));
    }
    // Index 3 is the empty entry closing the batch; the buffer starts with 'x' to show it is
    // overwritten with "". Index 4 is past the end, and 100 bytes cannot hold a 512-digit
    // signature.
    char signature[513] = {'x'};
    EXPECT_EQ(dev_get_signature(3, signature, sizeof signature), 1) << "closing empty entry";
    EXPECT_STREQ(signature, "");
    EXPECT_EQ(dev_get_signature(4, signature, sizeof signature), 0);
    EXPECT_EQ(dev_get_last_error(), result_no_stored_entry);
    EXPECT_EQ(dev_get_signature(0, signature, 100), 0) << "a signature does not fit 100 bytes";
    EXPECT_EQ(dev_get_last_error(), result_buffer_too_small);
    // The whole batch is signed after a single PIN dialog.
    EXPECT_EQ(user.dialogs_opened(), 1) << "one PIN for the whole batch";
}

TEST_F(TokenDriver, HashBatchesGiveBase64SignaturesInOrder) {
    make_standard_token();
    const std::vector<Bytes> hashes = {digest_info, from_hex("00112233"), from_hex("FF")};
    for (const Bytes& hash : hashes) ASSERT_EQ(dev_add_text(to_base64(hash).c_str()), 1);
    user.type_pin(soft_token_pin);
    ASSERT_EQ(dev_sign_stored_hash(), 1);
    for (int i = 0; i < 3; ++i) {
        char signature[1024] = {};
        ASSERT_EQ(dev_get_signature(i, signature, sizeof signature), 1);
        EXPECT_EQ(recovered("sign", from_base64(signature)), hashes[i]) << "entry " << i;
    }
    // A hash batch keeps no non-standard character list, which the length -1 reports.
    EXPECT_EQ(dev_get_nonstd_stored_len(0), -1);
}

// A batch ends at the first empty text; a text that cannot be signed ends it as failed,
// keeping the signatures made before it.
TEST_F(TokenDriver, BatchesEndAtAnEmptyTextOrAtTheFirstFailure) {
    // Each case names the batch, its stored texts, the entry that signs them all and that entry's
    // result. In both only the first text is signed: the empty text ends the first batch with 1,
    // and the bad Base64 ends the second with 0, neither setting an error code.
    const struct {
        const char* batch;
        std::vector<std::string> texts;
        int (*sign_all)();
        int result;
    } cases[] = {
        {"texts with an empty second", {"one", "", "three"}, dev_sign_stored, 1},
        {"hashes with a bad second",
         {to_base64(digest_info), "not Base64!", to_base64(digest_info)},
         dev_sign_stored_hash,
         0},
    };
    make_standard_token();
    for (const auto& c : cases) {
        // Stored texts left from the previous case are dropped before this case adds its own.
        dev_clear_stored();
        for (const std::string& text : c.texts) ASSERT_EQ(dev_add_text(text.c_str()), 1);
        user.type_pin(soft_token_pin);
        EXPECT_EQ(c.sign_all(), c.result) << c.batch;
        EXPECT_EQ(dev_get_last_error(), result_ok) << c.batch;
        char signature[1024] = {};
        EXPECT_EQ(dev_get_signature(0, signature, sizeof signature), 1) << c.batch;
        EXPECT_NE(signature[0], '\0') << c.batch;
        EXPECT_EQ(dev_get_signature(1, signature, sizeof signature), 1) << c.batch;
        EXPECT_STREQ(signature, "") << c.batch << ": only the closing empty entry follows";
        EXPECT_EQ(dev_get_signature(2, signature, sizeof signature), 0) << c.batch;
    }
}

TEST_F(TokenDriver, AnEmptyBatchStillAsksForThePin) {
    make_standard_token();
    user.type_pin(soft_token_pin);
    // An empty batch opens the PIN dialog and succeeds, yet leaves not even a closing empty entry,
    // so index 0 gives 0.
    EXPECT_EQ(dev_sign_stored(), 1);
    EXPECT_EQ(user.dialogs_opened(), 1);
    char signature[16];
    EXPECT_EQ(dev_get_signature(0, signature, sizeof signature), 0);
}

TEST_F(TokenDriver, LocationIsTheSixteenCharacterSerialNumber) {
    make_standard_token();
    char location[1024];
    // Filling the buffer with 'x' shows that the driver writes the terminating NUL itself.
    std::memset(location, 'x', sizeof location);
    int32_t length = sizeof location;
    ASSERT_EQ(dev_get_location(location, &length), 1);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(std::strlen(location), 16u);
    std::string serial = store->serial("main");
    // Pads a shorter serial with spaces, or cuts a longer one, to the 16 characters the location
    // has.
    serial.resize(16, ' ');
    EXPECT_EQ(std::string(location), serial);
    int32_t small = 16;
    // A 16-byte buffer holds the serial but not its NUL, so the call fails.
    EXPECT_EQ(dev_get_location(location, &small), 0) << "no room for the NUL";
}

TEST_F(TokenDriver, CertificatesOfEachKindWithoutLogIn) {
    make_standard_token();
    // Kind 1 is the authentication certificate, kind 0 the signing one, and kind 2 none; none of
    // these opens a PIN dialog.
    EXPECT_EQ(certificate(1), to_base64(fixture_bytes("auth.der")));
    EXPECT_EQ(certificate(0), to_base64(fixture_bytes("sign.der")));
    EXPECT_EQ(certificate(2), "");
    EXPECT_EQ(user.dialogs_opened(), 0);
    // A Base64 certificate does not fit 100 bytes, so the zeroed buffer stays "".
    char small[100] = {};
    int32_t length = sizeof small;
    dev_get_certificate(1, small, &length);
    EXPECT_STREQ(small, "") << "a too small output stays unwritten";
}

TEST_F(TokenDriver, WrongPinIsAnsweredAndAskedAgainEveryOperationAsksAnew) {
    make_standard_token();
    user.type_pin("9999");
    user.type_pin(soft_token_pin);
    // The first operation takes two dialogs, the wrong PIN and then the right one, with "Bad PIN!"
    // between; the second opens a third, so no PIN is kept between operations.
    EXPECT_NE(call(dev_sign_text, "a"), "<failed>");
    EXPECT_EQ(user.messages(), std::vector<std::string>{"Bad PIN!"});
    user.type_pin(soft_token_pin);
    EXPECT_NE(call(dev_sign_text, "b"), "<failed>");
    EXPECT_EQ(user.dialogs_opened(), 3);
}

TEST_F(TokenDriver, CancelledPinGivesMinusTen) {
    make_standard_token();
    user.cancel();
    EXPECT_EQ(call(dev_sign_text, "a"), "<failed>");
    // Cancelling sets result_pin_cancelled, while a dialog that fails to open leaves result_ok.
    EXPECT_EQ(dev_get_last_error(), result_pin_cancelled);
    user.fail_dialog();
    EXPECT_EQ(call(dev_sign_login, "a"), "<failed>");
    EXPECT_EQ(dev_get_last_error(), result_ok) << "a dialog that cannot open is no cancel";
}

TEST_F(TokenDriver, PinChangeChecksTheRepeatAndTheOldPin) {
    make_standard_token();
    // The four scripted changes give three messages in four dialogs: the empty one, a repeat that
    // differs, a wrong old PIN and finally a success.
    user.change_pin("", "", "");  // asked again without a word and without C_SetPIN
    user.change_pin(soft_token_pin, "4321", "4322");
    user.change_pin("0000", "4321", "4321");
    user.change_pin(soft_token_pin, "4321", "4321");
    EXPECT_EQ(dev_change_pin(), 1);
    EXPECT_EQ(user.messages(), (std::vector<std::string>{"Two PIN's are not identical!", "Bad PIN!",
                                                         "Pin changed."}));
    EXPECT_EQ(user.dialogs_opened(), 4);
    EXPECT_EQ(user.shown()[0].kind, "change");
    EXPECT_EQ(user.shown()[0].size, 29);
    EXPECT_EQ(user.shown()[0].digits_only, 0);
    EXPECT_EQ(user.shown()[0].device, DevicePicture::token);
    // After the change the old PIN is answered "Bad PIN!" and the new one signs.
    user.type_pin(soft_token_pin);
    user.type_pin("4321");
    EXPECT_NE(call(dev_sign_text, "a"), "<failed>");
    EXPECT_EQ(user.messages().back(), "Bad PIN!") << "the old PIN no longer works";
    user.cancel();
    EXPECT_EQ(dev_change_pin(), 0);
    // A cancelled change gives 0, and every scripted answer has been used.
    EXPECT_EQ(user.answers_left(), 0u);
}

// Every PIN the user typed is wiped before a message box opens: the box keeps the browser
// waiting on the user, and its memory may be read meanwhile.
TEST_F(TokenDriver, PinsAreWipedBeforeEveryMessageBox) {
    make_standard_token();
    const std::vector<std::string> pins = {soft_token_pin, "86420975", "86420976", "73915824"};
    int boxes = 0;
    // Runs whenever a message box opens and checks that the last dialog's buffers hold none of the
    // PINs typed in this test.
    user.during_message = [&](const std::string& text) {
        ++boxes;
        for (const std::string& pin : pins) {
            EXPECT_FALSE(user.last_dialog_buffers_hold(pin)) << pin << " kept during " << text;
        }
    };
    // The first PIN is wrong, so "Bad PIN!" is shown before the right one signs.
    user.type_pin("73915824");
    user.type_pin(soft_token_pin);
    EXPECT_NE(call(dev_sign_text, "a"), "<failed>");
    user.change_pin(soft_token_pin, "86420975", "86420976");
    // A wrong old PIN, after the repeat that differed, gives the third of the four boxes.
    user.change_pin("73915824", "86420975", "86420975");
    user.change_pin(soft_token_pin, "86420975", "86420975");
    EXPECT_EQ(dev_change_pin(), 1);
    EXPECT_EQ(user.messages(), (std::vector<std::string>{"Bad PIN!", "Two PIN's are not identical!",
                                                         "Bad PIN!", "Pin changed."}));
    EXPECT_EQ(boxes, 4);
}

// Tokens on which a text cannot be signed, each with the code the page reads.
TEST_F(TokenDriver, TokensThatCannotSignTextsSayWhy) {
    struct Object {
        const char* fixture;
        const char* id;
        bool key;
    };
    // Each case lists a token's objects and the code the page reads: authentication objects alone,
    // a key under a different id from its certificate, an EC certificate beside usable signing
    // objects, and a 4096-bit key that C_Sign refuses.
    const struct {
        const char* token;
        std::vector<Object> objects;
        int code;
    } cases[] = {
        {"only an authentication certificate",
         {{"auth", "01", false}, {"auth", "01", true}},
         result_no_certificate_value},
        {"the key under another id",
         {{"sign", "02", false}, {"sign", "03", true}},
         result_no_private_key},
        {"an EC certificate beside usable ones",
         {{"sign", "02", false}, {"sign", "02", true}, {"ec", "05", false}},
         result_no_certificate_value},
        {"a 4096-bit key", {{"big", "07", false}, {"big", "07", true}}, result_sign_refused},
    };
    for (const auto& c : cases) {
        // A new store for each case, so the token holds only that case's objects.
        store = std::make_unique<SoftTokenStore>();
        store->add_token("case");
        for (const Object& object : c.objects) {
            if (object.key) {
                store->put_key("case", object.fixture, object.id);
            } else {
                store->put_certificate("case", object.fixture, object.id);
            }
        }
        user.type_pin(soft_token_pin);
        EXPECT_EQ(call(dev_sign_text, "a"), "<failed>") << c.token;
        EXPECT_EQ(dev_get_last_error(), c.code) << c.token;
        // The signing certificate reads as empty exactly in the cases answered
        // result_no_certificate_value.
        EXPECT_EQ(certificate(0).empty(), c.code == result_no_certificate_value) << c.token;
    }
    // One PIN dialog per case.
    EXPECT_EQ(user.dialogs_opened(), 4);
}

// The reset closes the session it finds instead of leaving it in the module, and the
// module stays initialised for the next operation.
TEST_F(TokenDriver, StateResetClosesTheSessionAndKeepsTheModuleInitialised) {
    make_standard_token();
    ASSERT_EQ(dev_add_text("a"), 1);
    // Storing a text is enough to open a session on the token.
    ASSERT_NE(token_state.session, 0u);
    CK_FUNCTION_LIST_PTR module = token_state.function_list;
    const CK_SESSION_HANDLE open = token_state.session;
    token_state_reset();
    EXPECT_EQ(token_state.session, 0u);
    EXPECT_EQ(token_state.function_list, nullptr);
    EXPECT_EQ(token_state.last_error, 0);
    CK_SESSION_INFO info;
    // The old handle is unknown to the module, so the reset closed the session rather than only
    // forgetting it.
    EXPECT_EQ(module->C_GetSessionInfo(open, &info), CKR_SESSION_HANDLE_INVALID);
    CK_ULONG slots = 0;
    // CKR_OK here shows the module is still initialised after the reset.
    EXPECT_EQ(module->C_GetSlotList(CK_TRUE, nullptr, &slots), CKR_OK);
    user.type_pin(soft_token_pin);
    EXPECT_NE(call(dev_sign_text, "b"), "<failed>");
}

// Two tokens: the operation runs on the one in the first slot the module lists, also when
// only the other one could sign. The parameter: whether the first one holds the keys.
class TwoTokens : public TokenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoTokens, TheFirstSlotIsUsed) {
    store->add_token("one");
    store->add_token("two");
    char location[32] = {};
    int32_t length = sizeof location;
    ASSERT_EQ(dev_get_location(location, &length), 1);
    // rfind at position 0 tests for a prefix: the location is the start of the first token's
    // serial.
    const bool one_is_first = store->serial("one").rfind(location, 0) == 0;
    const std::string first = one_is_first ? "one" : "two";
    ASSERT_EQ(store->serial(first).rfind(location, 0), 0u) << location;
    // True puts the keys on the first-listed token and false on the other, whichever of "one" and
    // "two" that is.
    const std::string with_keys = GetParam() == one_is_first ? "one" : "two";
    store->put_certificate(with_keys, "sign", "02");
    store->put_key(with_keys, "sign", "02");
    user.type_pin(soft_token_pin);
    const std::string hex = call(dev_sign_text, "b");
    if (GetParam()) {
        EXPECT_TRUE(verifies_sha1("sign", "b", from_hex(hex))) << hex;
    } else {
        EXPECT_EQ(hex, "<failed>");
        EXPECT_EQ(dev_get_last_error(), result_no_certificate_value);
    }
}

// Names the two instances First and Second after where the keys are.
INSTANTIATE_TEST_SUITE_P(KeysOn, TwoTokens, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "First" : "Second"; });

TEST_F(TokenDriver, WithoutAnInitialisedTokenNothingIsSelected) {
    // No token is made here, so no device is selected, the type reads "" and the error is
    // result_no_device.
    char type[device_name_size];
    dev_get_type(type, sizeof type);
    EXPECT_STREQ(type, "");
    EXPECT_EQ(dev_get_last_error(), result_no_device);
}

}  // namespace
