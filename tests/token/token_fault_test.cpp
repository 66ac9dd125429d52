// The token driver against a module that misbehaves: the project's fault module under
// the first vendor name, forwarding to SoftHSM2, with SoftHSM2 itself under the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "tests/token/token_fault_fixture.h"

namespace {

TEST_F(TokenFaults, TheFirstLibraryIsUsedWhenItServes) {
    user.type_pin(soft_token_pin);
    EXPECT_TRUE(verifies_sha1("sign", "a", from_hex(call(dev_sign_text, "a"))));
    EXPECT_EQ(calls().login, 1);
    EXPECT_EQ(calls().sign, 1);
}

TEST_F(TokenFaults, ALibraryWithoutAUsableTokenGivesWayToTheSecond) {
    const struct {
        const char* fault;
        FaultPlan plan;
    } cases[] = {
        {"no function list", {.null_function_list = true}},
        {"a function missing from the list", {.list_lacks_set_pin = true}},
        {"C_Initialize fails", {.initialize_fails = true}},
        {"no slot with a token", {.no_token = true}},
        {"absurd slot count", {.slot_count = ~0UL}},
        {"token not present", {.token_not_present = true}},
        {"C_OpenSession fails", {.open_session_fails = true}},
    };
    for (const auto& c : cases) {
        plan(c.plan);
        user.type_pin(soft_token_pin);
        const std::string hex = call(dev_sign_text, "a");
        EXPECT_TRUE(verifies_sha1("sign", "a", from_hex(hex))) << c.fault << ": " << hex;
        EXPECT_EQ(calls().login, 0) << c.fault << ": the first library logged in";
    }
}

// The PIN dialog never confirms an empty PIN, but a backend may: the token is not asked.
TEST_F(TokenFaults, AnEmptyPinAsksAgainWithoutLoggingIn) {
    user.confirm_empty_pin();
    user.type_pin(soft_token_pin);
    EXPECT_TRUE(verifies_sha1("sign", "a", from_hex(call(dev_sign_text, "a"))));
    EXPECT_EQ(calls().login, 1);
    EXPECT_EQ(user.dialogs_opened(), 2);
    EXPECT_TRUE(user.messages().empty());
}

// Only a token that is not present makes the open give up on a library; any other
// failure of C_GetTokenInfo leaves the token in use.
TEST_F(TokenFaults, TokenInformationFailingOtherwiseKeepsTheLibrary) {
    plan({.token_info_result = CKR_DEVICE_ERROR});
    user.type_pin(soft_token_pin);
    EXPECT_TRUE(verifies_sha1("sign", "a", from_hex(call(dev_sign_text, "a"))));
    EXPECT_EQ(calls().login, 1);
}

// A module that answers every log-out with CKR_USER_NOT_LOGGED_IN: each operation still
// logs in with its own PIN and signs, and the answer changes no result code.
TEST_F(TokenFaults, LogOutAnsweredNotLoggedInChangesNothing) {
    plan({.logout_result = CKR_USER_NOT_LOGGED_IN});
    for (int round = 1; round <= 2; ++round) {
        user.type_pin(soft_token_pin);
        EXPECT_TRUE(verifies_sha1("sign", "a", from_hex(call(dev_sign_text, "a")))) << round;
        EXPECT_EQ(dev_get_last_error(), result_ok) << round;
    }
    EXPECT_EQ(calls().login, 2);
    EXPECT_EQ(user.dialogs_opened(), 2);
}

TEST_F(TokenFaults, APinThatMustBeChangedFirstIsOnlyAnnounced) {
    plan({.extra_token_flags = CKF_USER_PIN_TO_BE_CHANGED});
    user.type_pin(soft_token_pin);
    EXPECT_EQ(call(dev_sign_text, "a"), "<failed>");
    EXPECT_EQ(user.messages(), std::vector<std::string>{"PIN to be changed!"});
    EXPECT_EQ(user.dialogs_opened(), 0);
    EXPECT_EQ(dev_get_last_error(), result_ok);
}

TEST_F(TokenFaults, ALockedPinShowsNoAttemptsLeftAndAsksAgain) {
    plan({.locked_logins = 1});
    user.type_pin(soft_token_pin);
    user.type_pin(soft_token_pin);
    EXPECT_NE(call(dev_sign_text, "a"), "<failed>");
    EXPECT_EQ(user.messages(), std::vector<std::string>{"Bad PIN!\n0 attempts\tleft."});
    EXPECT_EQ(calls().login, 2);
}

TEST_F(TokenFaults, FailedSearchesAndSignaturesGiveTheirCodes) {
    const struct {
        const char* fault;
        FaultPlan plan;
        int code;
    } cases[] = {
        {"certificate search fails",
         {.find_fails_for = CKO_CERTIFICATE},
         result_no_certificate_value},
        {"key search fails", {.find_fails_for = CKO_PRIVATE_KEY}, result_token_search_failed},
        {"C_Sign fails", {.sign_fails = true}, result_sign_refused},
    };
    for (const auto& c : cases) {
        plan(c.plan);
        user.type_pin(soft_token_pin);
        EXPECT_EQ(call(dev_sign_text, "a"), "<failed>") << c.fault;
        EXPECT_EQ(dev_get_last_error(), c.code) << c.fault;
    }
}

// A module whose search never answers 0, or that answers more handles than it was asked
// for, has its search ended: the browser is not kept waiting, and the handles beyond
// those asked are never read.
TEST_F(TokenFaults, SearchesThatNeverEndOrAnswerTooMuchAreEnded) {
    const struct {
        const char* fault;
        FaultPlan plan;
        bool signs;
        int code;
    } cases[] = {
        {"a search that never ends", {.find_never_ends = true}, true, result_ok},
        {"more handles than asked", {.find_reports_extra = 3}, false, result_no_certificate_value},
    };
    for (const auto& c : cases) {
        plan(c.plan);
        user.type_pin(soft_token_pin);
        EXPECT_EQ(call(dev_sign_text, "a") != "<failed>", c.signs) << c.fault;
        EXPECT_EQ(dev_get_last_error(), c.code) << c.fault;
    }
}

// A key whose CKA_ID cannot be sized is skipped (the search then ends without a key); one
// that overflows its buffer on reading ends the search as failed.
TEST_F(TokenFaults, AttributeLengthsThatLieGiveACodeNotACrash) {
    // 2^40 where CK_ULONG has 64 bits; where it has 32 (Windows), its largest real length.
    const CK_ULONG huge = static_cast<CK_ULONG>(
        std::min<unsigned long long>(1ULL << 40, std::numeric_limits<CK_ULONG>::max() - 1));
    const struct {
        const char* fault;
        FaultPlan plan;
        int code;
        bool certificates_seen;
    } cases[] = {
        {"certificate value unavailable",
         {.lie_for = CKO_CERTIFICATE,
          .lie_attribute = CKA_VALUE,
          .lie_length = CK_UNAVAILABLE_INFORMATION},
         result_no_certificate_value,
         false},
        {"certificate value huge",
         {.lie_for = CKO_CERTIFICATE, .lie_attribute = CKA_VALUE, .lie_length = huge},
         result_no_certificate_value,
         false},
        {"certificate value larger than the buffer on reading",
         {.lie_for = CKO_CERTIFICATE,
          .lie_attribute = CKA_VALUE,
          .lie_length = 70000,
          .lie_when_reading = true},
         result_no_certificate_value,
         false},
        {"certificate label unavailable",
         {.lie_for = CKO_CERTIFICATE,
          .lie_attribute = CKA_LABEL,
          .lie_length = CK_UNAVAILABLE_INFORMATION},
         result_no_certificate_value,
         false},
        {"key id unavailable",
         {.lie_for = CKO_PRIVATE_KEY,
          .lie_attribute = CKA_ID,
          .lie_length = CK_UNAVAILABLE_INFORMATION},
         result_no_private_key,
         true},
        {"key id huge",
         {.lie_for = CKO_PRIVATE_KEY, .lie_attribute = CKA_ID, .lie_length = huge},
         result_no_private_key,
         true},
        {"key id longer than the buffer on reading",
         {.lie_for = CKO_PRIVATE_KEY,
          .lie_attribute = CKA_ID,
          .lie_length = 4096,
          .lie_when_reading = true},
         result_token_search_failed,
         true},
    };
    for (const auto& c : cases) {
        plan(c.plan);
        user.type_pin(soft_token_pin);
        EXPECT_EQ(call(dev_sign_text, "a"), "<failed>") << c.fault;
        EXPECT_EQ(dev_get_last_error(), c.code) << c.fault;
        EXPECT_EQ(certificate(0).empty(), !c.certificates_seen) << c.fault;
    }
}

}  // namespace
