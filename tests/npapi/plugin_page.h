// A loaded plug-in in the browser double with no signing device, and the checks that
// every test of the page ends with.
#pragma once

#include <gtest/gtest.h>

#include "device/device.h"
#include "npapi/scriptable_object.h"
#include "tests/support/browser_double.h"

class PluginPage : public testing::Test {
protected:
    static int noDevice(DeviceOps*) { return 0; }

    void SetUp() override {
        dev_set_fill_functions(noDevice, noDevice);
        dev_reset();
        barCounter = 17;
        ASSERT_EQ(browser.loadPlugin(), NPERR_NO_ERROR);
    }

    // Every string and object the plug-in was handed, or handed over, is given back once.
    void TearDown() override {
        browser.closePage();
        EXPECT_EQ(browser.liveAllocations(), 0u) << "NPN_MemAlloc memory never freed";
        EXPECT_EQ(browser.badFrees(), 0) << "memory or objects given back twice";
        dev_set_fill_functions(nullptr, nullptr);
    }

    BrowserDouble browser;
};
