// The script methods behind Invoke: browser variants become script values, and each kind
// of script result becomes Invoke's answer and result variant.
#include "npapi/script_values.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "script/conversion.h"
#include "script/methods.h"
#include "tests/npapi/plugin_page.h"
#include "tests/script/fake_device.h"
#include "ui/messages.h"

namespace {

// Renders a script value as one comparable string. Text is shown together with its size so
// embedded NULs stay visible, and a boolean streams as 1 or 0.
std::string describe(const ScriptValue& value) {
    std::ostringstream out;
    switch (value.type) {
        case ScriptValueType::Undefined:
            return "undefined";
        case ScriptValueType::Null:
            return "null";
        case ScriptValueType::Boolean:
            out << "boolean " << value.boolean;
            break;
        case ScriptValueType::Integer:
            out << "integer " << value.integer;
            break;
        case ScriptValueType::Double:
            out << "double " << value.number;
            break;
        case ScriptValueType::Text:
            out << "text [" << value.text << "] " << value.text.size();
            break;
    }
    return out.str();
}

// Points a string variant at the caller's characters with an explicit length. The length, not a
// NUL, marks the end, which lets the cases below pass embedded NULs and lengths shorter than the
// buffer.
NPVariant stringVariant(const char* characters, uint32_t length) {
    NPVariant variant;
    STRINGN_TO_NPVARIANT(characters, length, variant);
    return variant;
}

TEST(ScriptValueFromVariant, EveryVariantType) {
    NPObject object = {};
    NPVariant objectVariant;
    OBJECT_TO_NPVARIANT(&object, objectVariant);
    NPVariant voidVariant;
    VOID_TO_NPVARIANT(voidVariant);
    // An object variant becomes undefined. A zero length or a null character pointer yields the
    // empty text, whatever length is given with it.
    const struct {
        NPVariant variant;
        std::string expected;
    } cases[] = {
        {voidVariant, "undefined"},
        {objectVariant, "undefined"},
        {BrowserDouble::nullArgument(), "null"},
        {BrowserDouble::boolArgument(true), "boolean 1"},
        {BrowserDouble::intArgument(-7), "integer -7"},
        {BrowserDouble::doubleArgument(2.5), "double 2.5"},
        {stringVariant("a\0b", 3), std::string("text [a\0b] 3", 12)},
        {stringVariant("abc", 0), "text [] 0"},
        {stringVariant(nullptr, 5), "text [] 0"},  // no characters: the empty text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(scriptValueFromVariant(c.variant)), c.expected);
    }
}

TEST(ScriptValueFromVariant, AllArgumentsInOrder) {
    const NPVariant args[] = {BrowserDouble::intArgument(1), BrowserDouble::nullArgument(),
                              stringVariant("x", 1)};
    // One value per variant, kept in argument order.
    const auto values = scriptValuesFromVariants(args, 3);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(describe(values[0]), "integer 1");
    EXPECT_EQ(describe(values[1]), "null");
    EXPECT_EQ(describe(values[2]), "text [x] 1");
    // A count of 0 with no array still returns a non-null result, the form success takes here.
    EXPECT_NE(scriptValuesFromVariants(nullptr, 0), nullptr) << "no arguments is no failure";
}

// Calls resultForBrowser directly and turns its two outputs into a pair the tests can compare.
// takeString hands any browser-allocated string back, so PluginPage's TearDown finds no memory
// left live.
class ResultForBrowser : public PluginPage {
protected:
    // Invoke's answer and what the page sees: the text, "<void>" or "<not a string>".
    std::pair<bool, std::string> answer(const ScriptResult& scriptResult) {
        NPVariant result;
        // Starting as void means a result the call leaves untouched reads as "<void>".
        VOID_TO_NPVARIANT(result);
        const bool answered = resultForBrowser(scriptResult, &result);
        if (result.type == NPVariantType_Void) return {answered, "<void>"};
        return {answered, browser.takeString(result)};
    }
};

TEST_F(ResultForBrowser, EachKindOfResult) {
    // A failed call answers false with no result, and a void result answers true with none. Text,
    // even empty text, answers true with a copy.
    EXPECT_EQ(answer(failedCall()), std::make_pair(false, std::string("<void>")));
    EXPECT_EQ(answer(voidResult()), std::make_pair(true, std::string("<void>")));
    EXPECT_EQ(answer(textResult("")), std::make_pair(true, std::string("")));
    EXPECT_EQ(answer(textResult("MIIB")), std::make_pair(true, std::string("MIIB")));
    // With allocations refused no copy can be made, so the answer turns to false and the result
    // stays void.
    browser.failAllocations = true;
    EXPECT_EQ(answer(textResult("MIIB")), std::make_pair(false, std::string("<void>")))
        << "the browser gave no memory for the answer";
}

TEST_F(ResultForBrowser, CopyIsFreshAndZeroTerminatedInTheBrowsersMemory) {
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const char buffer[4] = {'a', 'b', 'c', 'd'};  // no NUL: the copy stops at the buffer's end
    ASSERT_TRUE(copyForBrowser(textInBuffer(buffer, sizeof buffer), &result));
    ASSERT_EQ(result.type, NPVariantType_String);
    // The copy is one byte longer than the four characters, and that extra byte is the terminator.
    EXPECT_EQ(result.value.stringValue.UTF8Characters[4], '\0');
    // Exactly one browser allocation is live until takeString gives it back.
    EXPECT_EQ(browser.liveAllocations(), 1u);
    EXPECT_EQ(browser.takeString(result), "abcd");
    EXPECT_EQ(browser.liveAllocations(), 0u);
}

// The page's calls through the scriptable object reach the methods with every argument.
class ScriptAdapter : public PluginPage {
protected:
    // The fake device is installed before the instance is made, so the device layer's fill
    // functions already point at it.
    void SetUp() override {
        PluginPage::SetUp();
        device.install();
        startNewText = true;
        NPP instance = browser.newInstance();
        ASSERT_NE(instance, nullptr);
        element = browser.scriptableObject(instance);
        ASSERT_NE(element, nullptr);
    }

    // The scriptable object is released and the fake removed before PluginPage's TearDown counts
    // leftover allocations and double frees.
    void TearDown() override {
        browser.releaseObject(element);
        FakeDevice::uninstall();
        PluginPage::TearDown();
    }

    // Reduces an Invoke to one string. A false answer gives "<failed>", and the result must then
    // be void. No value gives "<void>". Otherwise the text is returned and freed through
    // takeString.
    std::string call(const std::string& method, const std::vector<NPVariant>& args) {
        NPVariant result;
        if (!browser.invoke(element, method, args, &result)) {
            EXPECT_EQ(result.type, NPVariantType_Void) << method << " failed with a result";
            return "<failed>";
        }
        if (result.type == NPVariantType_Void) return "<void>";
        return browser.takeString(result);
    }

    FakeDevice device;
    NPObject* element = nullptr;
};

TEST_F(ScriptAdapter, ArgumentsReachTheMethodsAsThePageWroteThem) {
    // Length 5 takes in the NUL and the z. The empty answer and the unsigned text show that the
    // method saw all five bytes.
    EXPECT_EQ(call("makeSign", {stringVariant("a\xC5\x91\0z", 5)}), "")
        << "the whole string, NUL and all, reached the method, which refuses it";
    EXPECT_EQ(device.signedText, "") << "a text holding U+0000 is not signed in part";
    // Length 4 drops the trailing q. The two UTF-8 bytes of U+0151 arrive as the single byte 0xF5,
    // so the device sees three bytes.
    EXPECT_EQ(call("makeSign", {stringVariant("a\xC5\x91zq", 4)}), "U0lHTkFUVVJF");
    EXPECT_EQ(device.signedText, "a\xF5z") << "the string's length, not a NUL, ends it";
    EXPECT_EQ(call("addStrForSign", {stringVariant("a", 1)}), "<void>");
    EXPECT_EQ(call("addStrForSign", {stringVariant("b", 1)}), "<void>");
    // Both queued texts are signed, and the fake then holds SIG(a) and SIG(b) at indexes 0 and 1.
    EXPECT_EQ(call("signStored", {}), "1");

    NPObject object = {};
    NPVariant objectVariant;
    OBJECT_TO_NPVARIANT(&object, objectVariant);
    // The text "1", the integer 1 and the double 1.9 all select index 1. Index 3 lies past the two
    // signatures and the fake's empty end entry, so the device refuses it and the call answers
    // void. Null, true and an object give no integer, and the call fails.
    const struct {
        NPVariant index;
        const char* expected;
    } cases[] = {
        {stringVariant("1", 1), "SIG(b)"},
        {BrowserDouble::intArgument(1), "SIG(b)"},
        {BrowserDouble::doubleArgument(1.9), "SIG(b)"},
        {BrowserDouble::intArgument(3), "<void>"},
        {BrowserDouble::nullArgument(), "<failed>"},
        {BrowserDouble::boolArgument(true), "<failed>"},
        {objectVariant, "<failed>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("getSignature", {c.index}), c.expected) << c.expected;
    }
    // Two arguments where one is expected fail the call.
    EXPECT_EQ(call("getSignature", {BrowserDouble::intArgument(0), BrowserDouble::intArgument(1)}),
              "<failed>");
}

TEST_F(ScriptAdapter, TheSecondArgumentToo) {
    // The message is saved and put back at the end, so later tests do not see "PIN?".
    const std::string before = message_lookup("ENTER_PIN");
    EXPECT_EQ(call("setParam", {stringVariant("ENTER_PIN", 9), stringVariant("PIN?", 4)}),
              "<void>");
    // The second argument became the message text, which shows it reached the method.
    EXPECT_STREQ(message_lookup("ENTER_PIN"), "PIN?");
    message_table_set("ENTER_PIN", before.c_str());
}

}  // namespace
