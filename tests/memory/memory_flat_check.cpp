// A page that calls the plug-in all day must not make the browser grow. Every script method
// is called 10 000 times through the browser double, first with no device (pcscd without
// readers, no token library), then with a fake device, and then the simulated card signs
// 1 000 texts through pcscd. After a warm-up, resident memory may grow by at most 256 KiB in
// each phase; the leak checker (AddressSanitizer's) runs when the process ends.
//
// Runs under tools/pcsc_env/pcsc_env.py (see CMakeLists.txt); the card is inserted for the
// last phase through the harness's control socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/device.h"
#include "tests/script/fake_device.h"
#include "tests/support/browser_double.h"
#include "ui/dialogs.h"

// The sanitizer allocator's count of bytes allocated and not freed (GCC ships no header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

constexpr long growth_limit_kib = 256;
constexpr int method_rounds = 10000;
constexpr int card_signings = 1000;
constexpr int warm_up_share = 10;  // the first tenth of each phase is warm-up
constexpr char card_pin[] = "1234";

// ------------------------------------------------------------------------------ the user

// Types the card's PIN into every PIN dialog and closes every other one; it keeps no record,
// so that the test's own memory stays as flat as the plug-in's should.
int type_card_pin(char* pin, int size, int, DevicePicture) {
    std::snprintf(pin, static_cast<size_t>(size), "%s", card_pin);
    return 1;
}
int cancel_pin_change(char*, char*, char*, int, int, DevicePicture) { return -1; }
int close_message(const char*, const char*) { return 1; }
const DialogBackend quiet_user = {type_card_pin, cancel_pin_change, close_message};

// ------------------------------------------------------------------------------ the page

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Bytes the program has allocated and not freed, by the sanitizer allocator's count.
long heap_in_use() { return static_cast<long>(__sanitizer_get_current_allocated_bytes()); }

NPVariant text(const char* utf8) { return BrowserDouble::stringArgument(utf8); }
NPVariant number(int32_t value) { return BrowserDouble::intArgument(value); }

struct MethodCall {
    const char* method;
    std::vector<NPVariant> arguments;
};

// Every script method once, in an order a bank page uses them.
const std::vector<MethodCall>& every_method() {
    static const std::vector<MethodCall> calls = {
        {"setParam", {text("BAD_PIN"), text("Chybn\xC3\xBD PIN!")}},
        {"setDeviceType", {text("")}},
        {"showVersion", {}},
        {"clear", {}},
        {"getVersion", {}},
        {"getDeviceType", {}},
        {"getLastError", {}},
        {"getLocation", {}},
        {"addStrForSign",
         {text("amount=1&nonstandard=&to=\xC4\x8C"
               "esk\xC3\xA1")}},
        {"signStored", {}},
        {"getSignature", {number(0)}},
        {"getNonstandardStored", {number(0)}},
        {"addStrForSign", {text("qZk+NkcGgWq6PiVxeFDCbJzQ2J0=")}},
        {"signStoredHash", {}},
        {"makeSign", {text("amount=2&nonstandard=&to=\xC5\xA0tefan")}},
        {"makeSignHash", {text("qZk+NkcGgWq6PiVxeFDCbJzQ2J0=")}},
        {"login", {text("challenge 0123456789")}},
        {"getNonstandardChars", {}},
        {"getCertificateBase64", {number(certificate_signing)}},
        {"changePin", {}},
    };
    return calls;
}

class Page {
public:
    Page() {
        dialog_set_backend(&quiet_user);
        EXPECT_EQ(browser_.loadPlugin(), NPERR_NO_ERROR);
        NPP instance = browser_.newInstance();
        EXPECT_NE(instance, nullptr);
        element_ = instance ? browser_.scriptableObject(instance) : nullptr;
    }
    ~Page() {
        if (element_) browser_.releaseObject(element_);
        browser_.closePage();
        EXPECT_EQ(browser_.liveAllocations(), 0u) << "NPN_MemAlloc memory never freed";
        dialog_set_backend(nullptr);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // The page's result text ("" for void), or "<failed>".
    std::string call(const MethodCall& call) {
        NPVariant result;
        if (!element_ || !browser_.invoke(element_, call.method, call.arguments, &result))
            return "<failed>";
        const std::string answer =
            result.type == NPVariantType_String ? browser_.takeString(result) : "";
        // The double's own call log is for other tests; here it would only grow.
        browser_.calls.clear();
        browser_.scripts.clear();
        browser_.setValues.clear();
        return answer;
    }

private:
    BrowserDouble browser_;
    NPObject* element_ = nullptr;
};

// Runs `round` `rounds` times and checks the resident memory after the warm-up share.
template <typename Round>
void expect_flat(const char* phase, int rounds, Round round) {
    const int warm_up = rounds / warm_up_share;
    for (int i = 0; i < warm_up; ++i) round(i);
    const long before = resident_kib();
    const long heap_before = heap_in_use();
    for (int i = warm_up; i < rounds; ++i) round(i);
    const long after = resident_kib();
    const long heap_after = heap_in_use();
    std::printf(
        "%s: resident %ld KiB after %d warm-up rounds, %ld KiB after %d rounds: %+ld KiB; "
        "heap in use %+ld bytes\n",
        phase, before, warm_up, after, rounds, after - before, heap_after - heap_before);
    EXPECT_LE(after - before, growth_limit_kib) << phase;
}

void every_method_rounds(const char* phase) {
    Page page;
    expect_flat(phase, method_rounds, [&page](int) {
        for (const MethodCall& call : every_method()) {
            ASSERT_NE(page.call(call), "<failed>") << call.method;
        }
    });
}

TEST(MemoryFlat, EveryMethodWithoutDevice) {
    ASSERT_NE(std::getenv("RZ_CARD_CONTROL"), nullptr) << "run through tools/pcsc_env";
    dev_reset();
    every_method_rounds("every method, no device");
    EXPECT_EQ(dev_get_last_error(), result_no_device);
}

TEST(MemoryFlat, EveryMethodWithFakeDevice) {
    FakeDevice device;
    device.install();
    every_method_rounds("every method, fake device");
    EXPECT_GT(device.finishCalls, method_rounds);
    FakeDevice::uninstall();
    dev_set_fill_functions(nullptr, nullptr);
}

TEST(MemoryFlat, CardSigningsThroughPcscd) {
    const std::string insert = std::string("/usr/bin/python3 ") + std::getenv("RZ_PCSC_ENV") +
                               " control insert 0 --apps x509v2 --pin " + card_pin;
    ASSERT_EQ(std::system(insert.c_str()), 0) << insert;
    dev_reset();
    Page page;
    const MethodCall make_sign = {"makeSign", {text("amount=3&nonstandard=&to=\xC3\xA1")}};
    expect_flat("makeSign with the simulated card", card_signings, [&](int i) {
        ASSERT_GT(page.call(make_sign).size(), 100u) << "signing " << i << " failed";
    });
}

}  // namespace
