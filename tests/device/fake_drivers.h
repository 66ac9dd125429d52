// Fake card and token drivers for the device-layer tests: each records its calls and
// answers as the test configures it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device.h"

struct FakeDriver {
    bool ready = false;
    int fills = 0;
    int last_error = 0;
    int sign_result = 1;
    bool fill_all_slots = true;
    std::vector<std::string> calls;  // slot names in call order
    // Runs once inside the next signing slot (also sign_stored), as page script does while a PIN
    // dialog is up.
    std::function<void()> during_sign;
};

extern FakeDriver fake_card;
extern FakeDriver fake_token;

// Resets both fakes and installs them as the device layer's fill functions.
void install_fake_drivers();
