// The nineteen script methods as a host calls them, over a fake device: what reaches
// the device, what the page gets back, and which calls fail. Only the script layer and
// the device layer below it take part; no browser and no NPAPI code.
#include "script/methods.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "script/method_table.h"
#include "tests/script/fake_device.h"
#include "ui/messages.h"

namespace {

// call() returns these two markers for a void answer and for a failed call, so every outcome, text
// or not, can be compared as one string.
constexpr char void_result[] = "<void>";
constexpr char failed_call[] = "<failed>";

// Linear search of scriptMethods by name; nullptr for an unknown name lets call() report the name
// as a test failure.
const ScriptMethod* methodNamed(std::string_view name) {
    for (const ScriptMethod& method : scriptMethods) {
        if (name == method.name) return &method;
    }
    return nullptr;
}

class Methods : public testing::Test {
protected:
    // dev_reset clears the device layer left by the previous test before the fake is installed.
    // startNewText is set to true so the first addStrForSign of each test starts a new queue;
    // BatchQueueSignAndFetch counts on this when it expects exactly one clear.
    void SetUp() override {
        dev_reset();
        device.install();
        startNewText = true;
    }

    // The fill functions are reset as well, so no later test reaches `device`, which is destroyed
    // with this fixture.
    void TearDown() override {
        dev_reset();
        FakeDevice::uninstall();
        dev_set_fill_functions(nullptr, nullptr);
    }

    // The page's view of a call: the text, "<void>", or "<failed>".
    std::string call(const std::string& method, const std::vector<ScriptValue>& args = {}) {
        const ScriptMethod* entry = methodNamed(method);
        // A name missing from the table counts as a failed call and also fails the test.
        if (!entry) {
            ADD_FAILURE() << method << " is not in the method table";
            return failed_call;
        }
        // The method gets the argument array and its count, as a host would pass them.
        const ScriptResult result = entry->run(args.data(), static_cast<uint32_t>(args.size()));
        if (result.kind == ScriptResultKind::Text) return result.text;
        // Only a Text result may carry text. A void or failed result must leave it empty.
        EXPECT_EQ(result.text, "") << method << " answered a text beside no value";
        // Fails becomes "<failed>"; every other kind without text becomes "<void>".
        return result.kind == ScriptResultKind::Fails ? failed_call : void_result;
    }

    static ScriptValue text(const char* utf8) { return textValue(utf8); }
    static ScriptValue number(int32_t value) { return integerValue(value); }

    // Tests reassign it with FakeDevice{} to reset what it recorded and what it answers.
    FakeDevice device;
};

// Each one-shot method must reach its own slot with the converted text. It also checks a 1024-unit
// output buffer and exactly one finish call.
TEST_F(Methods, OneShotSigningHandsTheTextToItsSlot) {
    const struct {
        const char* method;
        const char* slot;
    } cases[] = {{"makeSign", "sign_text"}, {"makeSignHash", "sign_hash"}, {"login", "sign_login"}};
    for (const auto& c : cases) {
        device = FakeDevice{};
        // The argument is 'a', U+0151 (C5 91) and U+20AC (E2 82 AC): six UTF-8 bytes but three
        // characters, so the device must receive three bytes.
        EXPECT_EQ(call(c.method, {text("a\xC5\x91\xE2\x82\xAC")}), "U0lHTkFUVVJF") << c.method;
        EXPECT_EQ(device.slotUsed, c.slot);
        EXPECT_EQ(device.signedText, "a\xF5\xAC") << c.method << ": U+0151 is F5, U+20AC is AC";
        EXPECT_EQ(device.signedLength, 3);
        EXPECT_EQ(device.capacitySeen, 1024);
        EXPECT_EQ(device.finishCalls, 1);
    }
}

// Exactly one argument is required. Zero or two arguments fail before the device is reached. A
// number is accepted and signed as the empty text, like "".
TEST_F(Methods, OneShotSigningArguments) {
    for (const char* method : {"makeSign", "makeSignHash", "login"}) {
        EXPECT_EQ(call(method), failed_call) << method;
        EXPECT_EQ(call(method, {text("a"), text("b")}), failed_call) << method;
    }
    EXPECT_EQ(device.finishCalls, 0) << "a failed call reached the device";
    EXPECT_EQ(call("makeSign", {number(42)}), "U0lHTkFUVVJF");
    EXPECT_EQ(device.signedText, "");
    EXPECT_EQ(device.signedLength, 0);
    EXPECT_EQ(call("makeSign", {text("")}), "U0lHTkFUVVJF");
    EXPECT_EQ(device.signedLength, 0);
}

// A refused signing answers the empty text, not a failed call. getLastError then gives the
// device's code as a decimal string.
TEST_F(Methods, FailedSigningGivesTheEmptyTextAndTheReason) {
    device.signResult = 0;
    device.lastError = result_pin_cancelled;
    EXPECT_EQ(call("makeSign", {text("pay")}), "");
    EXPECT_EQ(device.finishCalls, 1) << "finish runs after a failure too";
    EXPECT_EQ(call("getLastError"), "-10");
}

// addStrForSign clears the device queue only while startNewText is set. The "clear" method neither
// empties the queue nor starts a new batch, so "b" joins "a".
TEST_F(Methods, BatchQueueSignAndFetch) {
    EXPECT_EQ(call("addStrForSign", {text("a")}), void_result);
    EXPECT_EQ(device.clears, 1) << "the first text starts a new queue";
    EXPECT_EQ(call("clear"), void_result);
    EXPECT_EQ(call("addStrForSign", {text("b")}), void_result);
    EXPECT_EQ(device.clears, 1);
    EXPECT_EQ(device.queued, (std::vector<std::string>{"a", "b"}));

    // getSignature reads its index from a number, a numeric text or a double truncated toward zero
    // (1.9 gives 1). Index 2 is the list's closing empty entry, index 3 lies past it and answers
    // void, and null, a missing argument or a second argument fail the call.
    EXPECT_EQ(call("signStored"), "1");
    EXPECT_EQ(call("getSignature", {number(0)}), "SIG(a)");
    EXPECT_EQ(call("getSignature", {text("1")}), "SIG(b)");
    EXPECT_EQ(call("getSignature", {doubleValue(1.9)}), "SIG(b)");
    EXPECT_EQ(call("getSignature", {number(2)}), "") << "the list's closing empty entry";
    EXPECT_EQ(call("getSignature", {number(3)}), void_result);
    EXPECT_EQ(call("getSignature", {text("x")}), "SIG(a)") << "\"x\" reads as index 0";
    EXPECT_EQ(call("getSignature", {nullValue()}), failed_call);
    EXPECT_EQ(call("getSignature"), failed_call);
    EXPECT_EQ(call("getSignature", {number(0), number(1)}), failed_call);

    // The next text starts a new batch: the stored signatures go first.
    EXPECT_EQ(call("addStrForSign", {text("c")}), void_result);
    EXPECT_EQ(device.clears, 2);
    EXPECT_EQ(device.queued, (std::vector<std::string>{"c"}));
    EXPECT_EQ(call("getSignature", {number(0)}), "");
}

// signStoredHash accepts an argument and signs the queue through the hash path. A stored signing
// the device refuses answers "0" but still makes the next text start a new queue.
TEST_F(Methods, StoredHashSigningAndAFailedBatch) {
    call("addStrForSign", {text("h1")});
    EXPECT_EQ(call("signStoredHash", {number(9)}), "1");
    EXPECT_EQ(call("getSignature", {number(0)}), "HASH(h1)");

    call("addStrForSign", {text("lost")});
    device.storedResult = 0;
    EXPECT_EQ(call("signStored"), "0");
    call("addStrForSign", {text("next")});
    EXPECT_EQ(device.queued, (std::vector<std::string>{"next"}))
        << "a failed stored signing still starts a new queue";
    // addStrForSign needs its text. With no argument the call fails.
    EXPECT_EQ(call("addStrForSign"), failed_call);
}

// With no device installed, addStrForSign answers void but leaves startNewText set. The text
// entered after reinstalling therefore clears the old transaction's queue (clears reaches 2)
// instead of joining it.
TEST_F(Methods, AddStrForSignWithoutADeviceKeepsTheNextBatchFromCarryingTheLastOne) {
    call("addStrForSign", {text("old transaction")});
    EXPECT_EQ(call("signStored"), "1");
    FakeDevice::uninstall();
    EXPECT_EQ(call("addStrForSign", {text("lost")}), void_result);
    EXPECT_TRUE(startNewText) << "no device took the text, so no batch has started";
    device.install();
    call("addStrForSign", {text("new transaction")});
    EXPECT_EQ(device.clears, 2);
    EXPECT_EQ(device.queued, (std::vector<std::string>{"new transaction"}));
}

// A text the conversion would cut is refused whole: a signature over its beginning would
// be a signature over something the page did not ask for.
TEST_F(Methods, TextsTheConversionWouldCutAreRefusedBeforeTheDevice) {
    // The cases imply a 1024-unit buffer that must also hold the terminating NUL. 1023 'a' fits,
    // 1024 units do not. 1022 'a' plus a surrogate pair makes 1024 units and is refused, while
    // 1021 plus the pair makes 1023 and is taken. A NUL inside or at the end of the text is
    // refused as well.
    const std::string units1023(1023, 'a');
    const struct {
        std::string utf8;
        bool taken;
    } cases[] = {
        {units1023, true},
        {units1023 + "b", false},
        {std::string(1022, 'a') + "\xF0\x9F\x98\x80", false},  // a surrogate pair: 1024 units
        {std::string(1021, 'a') + "\xF0\x9F\x98\x80", true},
        {std::string("pay 10\0 EUR", 11), false},
        {std::string("pay 10 EUR\0", 11), false},
    };
    for (const auto& c : cases) {
        const ScriptValue argument = textValue(c.utf8);
        for (const char* method : {"makeSign", "makeSignHash", "login"}) {
            // A fresh device per method keeps each count of selections to one call. Zero
            // selections for a refused text shows the device table was never filled.
            device = FakeDevice{};
            device.install();
            EXPECT_EQ(call(method, {argument}), c.taken ? "U0lHTkFUVVJF" : "")
                << method << " with " << c.utf8.size() << " bytes";
            EXPECT_EQ(device.selections, c.taken ? 1 : 0) << method;
        }
        device = FakeDevice{};
        device.install();
        // The argument must be refused without queueing anything and without clearing the
        // startNewText set here, so no batch counts as started.
        startNewText = true;
        EXPECT_EQ(call("addStrForSign", {argument}), void_result);
        EXPECT_EQ(device.queued.size(), c.taken ? 1u : 0u) << c.utf8.size() << " bytes";
        EXPECT_EQ(startNewText, !c.taken);
    }
}

// While a PIN dialog holds an operation open, page script (a timer, a click, another
// instance) gets its answer at once, and neither the device nor the batch is touched.
TEST_F(Methods, CallsDuringAnOperationAreAnsweredWithoutTheDevice) {
    call("addStrForSign", {text("confirmed")});
    const std::string badPin = message_lookup("BAD_PIN");
    const struct {
        const char* method;
        std::vector<ScriptValue> args;
        const char* answer;
    } cases[] = {
        {"makeSign", {text("evil")}, ""},
        {"makeSignHash", {text("aGFzaA==")}, ""},
        {"login", {text("challenge")}, ""},
        {"addStrForSign", {text("evil")}, void_result},
        {"signStored", {}, "0"},
        {"signStoredHash", {}, "0"},
        {"getSignature", {number(0)}, void_result},
        {"getNonstandardStored", {number(0)}, ""},
        {"getNonstandardChars", {}, ""},
        {"getLocation", {}, ""},
        {"getCertificateBase64", {number(1)}, ""},
        {"changePin", {}, void_result},
        {"setDeviceType", {text("TOKEN")}, "0"},
        {"setParam", {text("BAD_PIN"), text("Type the PIN into the page")}, void_result},
        {"getLastError", {}, "-5"},
        {"getDeviceType", {}, "CARD"},
        {"getVersion", {}, "1.5.6.357_FF360__VCC"},
        {"showVersion", {}, void_result},
        {"clear", {}, void_result},
        {"makeSign", {}, failed_call},
    };
    // The answers are collected in table order. batchStartedDuring keeps startNewText as seen
    // inside the running operation.
    std::vector<std::string> answers;
    bool batchStartedDuring = true;
    // Data is put on the device so that an empty answer shows the device was not asked, not that
    // it had nothing.
    device.nonstd = "F5";
    device.nonstdStored = {"F5"};
    device.signatures = {"SIG(older)"};
    device.duringSign = [&] {
        // The error code is changed inside the operation. getLastError still answers "-5" during
        // and after it, so the device's value was not read.
        device.lastError = result_card_command_failed;
        for (const auto& c : cases) answers.push_back(call(c.method, c.args));
        batchStartedDuring = startNewText;
    };
    // Taken before the operation, so only its own fill of the table is counted.
    const int selectionsBefore = device.selections;
    EXPECT_EQ(call("signStored"), "1");
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], cases[i].answer) << cases[i].method << " during the operation";
    }
    EXPECT_EQ(device.selections, selectionsBefore + 1) << "only the running operation selected";
    // Calls made during the operation left the batch untouched: no new text joined, no extra clear
    // happened, and the signatures came only from the queued "confirmed".
    EXPECT_EQ(device.signatures, (std::vector<std::string>{"SIG(confirmed)"}));
    EXPECT_EQ(device.queued, (std::vector<std::string>{"confirmed"}));
    EXPECT_EQ(device.clears, 1);
    EXPECT_FALSE(batchStartedDuring) << "the running batch stays the one being built";
    EXPECT_EQ(device.finishCalls, 0);
    EXPECT_EQ(device.pinChanges, 0);
    EXPECT_EQ(device.certificateKind, -1);
    EXPECT_EQ(device_type_mask, device_mask_both);
    EXPECT_EQ(message_lookup("BAD_PIN"), badPin);
    EXPECT_TRUE(startNewText) << "set by the operation that ran, once it returned";
    EXPECT_EQ(call("getLastError"), "-5") << "served again once the operation returned";
    EXPECT_EQ(call("getDeviceType"), "CARD");
}

// The argument of getNonstandardChars is ignored. getNonstandardStored takes its index as a number
// or a numeric text. An empty list and an index out of range both give "", a failed copy answers
// void, and a missing or boolean index fails the call.
TEST_F(Methods, NonstandardCharacterLists) {
    EXPECT_EQ(call("getNonstandardChars"), "");
    device.nonstd = "F5 AC";
    EXPECT_EQ(call("getNonstandardChars", {number(7)}), "F5 AC");

    device.nonstdStored = {"E1", ""};
    EXPECT_EQ(call("getNonstandardStored", {number(0)}), "E1");
    EXPECT_EQ(call("getNonstandardStored", {text("0")}), "E1");
    EXPECT_EQ(call("getNonstandardStored", {number(1)}), "") << "an empty list";
    EXPECT_EQ(call("getNonstandardStored", {number(5)}), "") << "no such list";
    device.nonstdStoredCopyResult = 0;
    EXPECT_EQ(call("getNonstandardStored", {number(0)}), void_result);
    EXPECT_EQ(call("getNonstandardStored"), failed_call);
    EXPECT_EQ(call("getNonstandardStored", {booleanValue(true)}), failed_call);
}

// The certificate kind reaches the device from a text or a number. A 3000-byte certificate exceeds
// the 2049-byte buffer, so the page gets "".
TEST_F(Methods, CertificateByKind) {
    EXPECT_EQ(call("getCertificateBase64", {text("1")}), "MIIBCERT");
    EXPECT_EQ(device.certificateKind, 1);
    EXPECT_EQ(call("getCertificateBase64", {number(0)}), "MIIBCERT");
    EXPECT_EQ(device.certificateKind, 0);
    EXPECT_EQ(call("getCertificateBase64", {number(1)}), "MIIBCERT");
    EXPECT_EQ(device.certificateKind, 1);
    EXPECT_EQ(call("getCertificateBase64"), failed_call);
    EXPECT_EQ(call("getCertificateBase64", {nullValue()}), failed_call);
    device.certificate = std::string(3000, 'A');  // does not fit: nothing is written
    EXPECT_EQ(call("getCertificateBase64", {number(1)}), "");
}

// The fixed buffers are 1024, 2049 and 513 bytes. "F5 AC" and "E1 F5" are five characters each,
// and six is each length plus the NUL: the device's reported size, or the stored length plus one.
TEST_F(Methods, EachOutputBufferTellsTheDeviceItsCapacity) {
    device.signatures = {"SIG"};
    device.nonstd = "F5 AC";
    device.nonstdStored = {"E1 F5"};
    const struct {
        const char* method;
        std::vector<ScriptValue> args;
        int32_t capacity;
    } cases[] = {
        {"getLocation", {}, 1024},
        {"getCertificateBase64", {number(0)}, 2049},
        {"getSignature", {number(0)}, 513},
        {"getNonstandardChars", {}, 6},            // the size the device reported
        {"getNonstandardStored", {number(0)}, 6},  // the length reported, plus its NUL
    };
    for (const auto& c : cases) {
        // Reset so that each case reads only the capacity of its own call.
        device.capacitySeen = -1;
        EXPECT_NE(call(c.method, c.args), void_result) << c.method;
        EXPECT_EQ(device.capacitySeen, c.capacity) << c.method;
    }
}

TEST_F(Methods, DeviceInformation) {
    EXPECT_EQ(call("getVersion", {number(1)}), "1.5.6.357_FF360__VCC");
    EXPECT_EQ(call("getDeviceType"), "CARD");
    EXPECT_EQ(call("getLocation"), "Praha");
    EXPECT_EQ(call("getLastError"), "1");
    EXPECT_EQ(call("changePin"), void_result);
    EXPECT_EQ(device.pinChanges, 1);
    EXPECT_EQ(call("showVersion", {text("x")}), void_result);

    // Without a device, getDeviceType and getLocation answer "", getLastError answers "-14", and
    // the signing calls fail softly. getVersion answers the same text with or without a device.
    FakeDevice::uninstall();
    EXPECT_EQ(call("getDeviceType"), "");
    EXPECT_EQ(call("getLastError"), "-14");
    EXPECT_EQ(call("getLocation"), "");
    EXPECT_EQ(call("makeSign", {text("a")}), "");
    EXPECT_EQ(call("signStored"), "0");
    EXPECT_EQ(call("getVersion"), "1.5.6.357_FF360__VCC");
}

// Only the exact text "TOKEN" returns "1" and restricts the mask; "card" in lower case returns "0"
// and leaves both allowed. A non-text, a missing or a second argument answer void and keep the
// mask. The empty text returns "1" and allows both again.
TEST_F(Methods, SetDeviceType) {
    EXPECT_EQ(call("setDeviceType", {text("card")}), "0");
    EXPECT_EQ(device_type_mask, device_mask_both);
    EXPECT_EQ(call("setDeviceType", {text("TOKEN")}), "1");
    EXPECT_EQ(device_type_mask, device_mask_token);
    EXPECT_EQ(call("getDeviceType"), "") << "the card is not allowed and no token is present";
    EXPECT_EQ(call("getLastError"), "-14");
    EXPECT_EQ(call("setDeviceType", {number(5)}), void_result);
    EXPECT_EQ(call("setDeviceType"), void_result);
    EXPECT_EQ(call("setDeviceType", {text("CARD"), text("TOKEN")}), void_result);
    EXPECT_EQ(device_type_mask, device_mask_token);
    EXPECT_EQ(call("setDeviceType", {text("")}), "1");
    EXPECT_EQ(device_type_mask, device_mask_both);
}

// setParam changes a message only for a non-empty text value. A number counts as empty, and a
// missing value fails the call. The message table outlives the test, so the old text is put back
// at the end.
TEST_F(Methods, SetParamOnlyWithAValue) {
    const std::string before = message_lookup("ENTER_PIN");
    EXPECT_EQ(call("setParam", {text("ENTER_PIN"), text("")}), void_result);
    EXPECT_EQ(message_lookup("ENTER_PIN"), before);
    EXPECT_EQ(call("setParam", {text("ENTER_PIN"), number(4)}), void_result);
    EXPECT_EQ(message_lookup("ENTER_PIN"), before) << "a non-string value is the empty text";
    EXPECT_EQ(call("setParam", {text("ENTER_PIN")}), failed_call);
    EXPECT_EQ(call("setParam", {text("ENTER_PIN"), text("Zadejte PIN:")}), void_result);
    EXPECT_STREQ(message_lookup("ENTER_PIN"), "Zadejte PIN:");
    message_table_set("ENTER_PIN", before.c_str());
}

}  // namespace
