// A signing device for the script methods' tests, installed as the card driver through
// dev_set_fill_functions. It records what the methods hand over and answers with texts
// the test chooses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device.h"

struct FakeDevice {
    // What the device saw.
    std::string slotUsed;  // "sign_text", "sign_hash" or "sign_login"
    std::string signedText;
    int32_t signedLength = -1;
    int32_t capacitySeen = -1;  // of the latest call with an output buffer
    int finishCalls = 0;
    std::vector<std::string> queued;
    int clears = 0;
    int storedSignings = 0;
    int certificateKind = -1;
    int pinChanges = 0;
    int selections = 0;  // fills of the table: each one reached the device

    // Runs once inside the next signing slot (one-shot or stored), as page script runs
    // while a PIN dialog is open.
    std::function<void()> duringSign;

    // What the device answers.
    std::string signature = "U0lHTkFUVVJF";
    int signResult = 1;
    int storedResult = 1;
    std::vector<std::string> signatures;  // filled by the stored signing from `queued`
    std::string nonstd;
    std::vector<std::string> nonstdStored;
    int nonstdStoredCopyResult = 1;
    std::string certificate = "MIIBCERT";
    std::string location = "Praha";
    int lastError = 1;

    // Installs this device as the card; the token stays absent.
    void install();
    static void uninstall();
};
