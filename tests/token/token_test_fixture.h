// The common ground of the token tests: a SoftHSM2 store of the test's own, the scripted
// user, the device layer set to the token, and empty stored lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "device/device.h"
#include "signdata/string_list.h"
#include "tests/support/scripted_user.h"
#include "tests/token/soft_token.h"
#include "token/token.h"

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<SoftTokenStore>();
        dev_reset();
        ASSERT_EQ(dev_set_type("TOKEN"), 1);
        string_lists_clear();
        char drop[1024];
        if (dev_probe_token_library()) nonstd_take(drop, sizeof drop);
    }
    void TearDown() override {
        dev_reset();
        // Closes the session this test opened before its token store goes away.
        token_state_reset();
        string_lists_clear();
        store.reset();
    }

    // A token holding the authentication certificate and key under 01 and the signing
    // ones under 02.
    void make_standard_token() {
        store->add_token("main");
        store->put_certificate("main", "auth", "01");
        store->put_key("main", "auth", "01");
        store->put_certificate("main", "sign", "02");
        store->put_key("main", "sign", "02");
    }

    using SignEntry = int (*)(const char*, int32_t, char*, int32_t*);
    // The entry's output text, or "<failed>" when it returned 0.
    static std::string call(SignEntry entry, const std::string& text) {
        char output[1024] = {};
        int32_t length = sizeof output;
        if (!entry(text.c_str(), static_cast<int32_t>(text.size()), output, &length)) {
            return "<failed>";
        }
        EXPECT_EQ(length, static_cast<int32_t>(std::string(output).size()));
        return output;
    }
    static std::string certificate(int kind) {
        char output[2049] = {};
        int32_t length = sizeof output;
        dev_get_certificate(kind, output, &length);
        return output;
    }

    std::unique_ptr<SoftTokenStore> store;
    ScriptedUser user;
};
