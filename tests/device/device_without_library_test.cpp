// Runs without any token vendor library on the loader's path.
#include <gtest/gtest.h>

#include "device/device.h"
#include "tests/device/fake_drivers.h"

namespace {

// The token fake is ready, but without its vendor library the layer never fills it.
TEST(DeviceWithoutTokenLibrary, TheTokenIsNeverTriedAndTheProbeStaysAtZero) {
    install_fake_drivers();
    fake_token.ready = true;
    char name[device_name_size];
    // Neither an empty type nor an explicit TOKEN selects anything, so the name stays empty and
    // the error is result_no_device.
    for (const char* kind : {"", "TOKEN"}) {
        dev_set_type(kind);
        dev_get_type(name, sizeof name);
        EXPECT_STREQ(name, "") << "type \"" << kind << "\"";
        EXPECT_EQ(dev_get_last_error(), result_no_device);
    }
    EXPECT_EQ(fake_token.fills, 0);
    EXPECT_EQ(dev_probe_token_library(), 0);
    // No fixture runs here, so the test resets and unhooks the fakes itself.
    dev_reset();
    dev_set_fill_functions(nullptr, nullptr);
}

}  // namespace
