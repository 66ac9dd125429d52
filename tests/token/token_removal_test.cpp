// A token taken out between two operations and put back, with one vendor's module installed:
// the fault module, forwarding to the test's token, under the first vendor name only.
#include <gtest/gtest.h>

#include "tests/token/token_fault_fixture.h"

namespace {

TEST_F(TokenFaults, ATokenTakenOutIsNotAskedForAndServesAgainOncePutBack) {
    user.type_pin(soft_token_pin);
    ASSERT_TRUE(verifies_sha1("sign", "a", from_hex(call(dev_sign_text, "a"))));
    plan({.no_token = true});
    EXPECT_EQ(call(dev_sign_text, "b"), "<failed>");
    EXPECT_EQ(dev_get_last_error(), result_no_device);
    EXPECT_EQ(certificate(0), "");
    EXPECT_EQ(dev_add_text("c"), 0);
    EXPECT_EQ(user.dialogs_opened(), 1) << "no PIN is asked for a token that is not there";
    EXPECT_EQ(calls().login, 0);
    plan({});
    user.type_pin(soft_token_pin);
    EXPECT_TRUE(verifies_sha1("sign", "d", from_hex(call(dev_sign_text, "d"))));
    EXPECT_EQ(calls().login, 1);
}

}  // namespace
