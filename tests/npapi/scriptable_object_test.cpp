// The scriptable object family as the page sees it: the "bar" counter, "PluginType" and
// Construct, the method names, the default call, and the reset of the device layer when
// the last reference of any object goes.
#include <gtest/gtest.h>

#include "npapi/method_identifiers.h"
#include "tests/npapi/plugin_page.h"

namespace {

// Each test gets one instance, its scriptable object (released in TearDown), and the object held
// by the window's pluginobj property. Tests compare behaviour through both objects.
class ScriptableObject : public PluginPage {
protected:
    void SetUp() override {
        PluginPage::SetUp();
        instance = browser.newInstance();
        ASSERT_NE(instance, nullptr);
        element = browser.scriptableObject(instance);
        ASSERT_NE(element, nullptr);
        const NPVariant pluginobj = browser.property(browser.window(), "pluginobj");
        ASSERT_EQ(pluginobj.type, NPVariantType_Object);
        windowObject = pluginobj.value.objectValue;
    }

    void TearDown() override {
        browser.releaseObject(element);
        PluginPage::TearDown();
    }

    // A fresh object from "PluginType"; the reference is the test's.
    NPObject* pluginType(NPObject* from) {
        NPVariant value;
        EXPECT_TRUE(browser.getProperty(from, "PluginType", &value));
        EXPECT_EQ(value.type, NPVariantType_Object);
        // On a wrong type the EXPECTs above have already failed, and null is returned so callers
        // can ASSERT on it.
        return value.type == NPVariantType_Object ? value.value.objectValue : nullptr;
    }

    // Reads bar through the browser and checks that the answer is an Int32.
    int32_t readBar(NPObject* from) {
        NPVariant value;
        EXPECT_TRUE(browser.getProperty(from, "bar", &value));
        EXPECT_EQ(value.type, NPVariantType_Int32);
        return value.value.intValue;
    }

    NPP instance = nullptr;
    NPObject* element = nullptr;
    NPObject* windowObject = nullptr;
};

TEST_F(ScriptableObject, BarCountsByFiveOverAllObjects) {
    // 17 is the value PluginPage's SetUp gives the counter.
    EXPECT_EQ(readBar(element), 17);
    NPVariant five = BrowserDouble::intArgument(5);
    // Setting bar is accepted, and setting any other name is refused.
    EXPECT_TRUE(element->_class->setProperty(element, browser.id("bar"), &five));
    EXPECT_FALSE(element->_class->setProperty(element, browser.id("foo"), &five));
    // Each read returns five more than the read before it, whichever object is read: 17, then 22,
    // then 27. The message flags a value that the set of 5 moved instead.
    EXPECT_EQ(readBar(windowObject), 22) << "setting bar changed the counter";
    EXPECT_EQ(readBar(element), 27);
}

TEST_F(ScriptableObject, OtherPropertiesReadAsVoid) {
    NPVariant value = BrowserDouble::intArgument(1);
    // Preset to an integer, so the check shows that getProperty overwrote it with void while still
    // answering true.
    EXPECT_TRUE(element->_class->getProperty(element, browser.id("foo"), &value));
    EXPECT_EQ(value.type, NPVariantType_Void);
}

TEST_F(ScriptableObject, PluginTypeAndConstructGiveNewObjects) {
    NPObject* first = pluginType(element);
    NPObject* second = pluginType(element);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each read of PluginType makes a distinct object that only the test holds, hence one
    // reference.
    EXPECT_NE(first, second);
    EXPECT_EQ(browser.references(first), 1u);

    NPVariant constructed;
    ASSERT_TRUE(first->_class->construct(first, nullptr, 0, &constructed));
    ASSERT_EQ(constructed.type, NPVariantType_Object);
    EXPECT_NE(constructed.value.objectValue, first);
    EXPECT_NE(constructed.value.objectValue, second);
    // The scriptable object itself constructs nothing.
    NPVariant none;
    EXPECT_FALSE(element->_class->construct(element, nullptr, 0, &none));

    // Every object obtained here is released, so the test leaves nothing behind for TearDown's
    // checks.
    browser.release(constructed);
    browser.releaseObject(first);
    browser.releaseObject(second);
}

TEST_F(ScriptableObject, MethodNamesAndProperties) {
    // Every name in the method table must be a method of the scriptable object. hasProperty is
    // false even for bar and PluginType, which getProperty still serves.
    for (const ScriptMethod& method : scriptMethods) {
        EXPECT_TRUE(element->_class->hasMethod(element, browser.id(method.name))) << method.name;
    }
    for (const char* name : {"foo", "bar", "PluginType", "foof"}) {
        EXPECT_FALSE(element->_class->hasMethod(element, browser.id(name))) << name;
    }
    for (const char* name : {"bar", "PluginType", "makeSign", "foo"}) {
        EXPECT_FALSE(element->_class->hasProperty(element, browser.id(name))) << name;
    }
    NPObject* constructable = pluginType(element);
    // The object from PluginType has none of the methods, so invoking one of them fails.
    EXPECT_FALSE(constructable->_class->hasMethod(constructable, browser.id("makeSign")));
    NPVariant result;
    EXPECT_FALSE(browser.invoke(constructable, "getVersion", {}, &result));
    EXPECT_FALSE(element->_class->removeProperty(element, browser.id("bar")));
    NPIdentifier* names = nullptr;
    uint32_t count = 0;
    // Enumeration is refused and the output pointer left null, so there is nothing to free.
    EXPECT_FALSE(element->_class->enumerate(element, &names, &count));
    EXPECT_EQ(names, nullptr);
    browser.releaseObject(constructable);
}

TEST_F(ScriptableObject, UnknownMethodFailsTheCall) {
    NPVariant result;
    // "bar" is a property, not a method, so invoking it fails like an unknown name, and the result
    // stays void.
    EXPECT_FALSE(browser.invoke(element, "foo", {}, &result));
    EXPECT_FALSE(browser.invoke(element, "bar", {}, &result));
    EXPECT_EQ(result.type, NPVariantType_Void);
}

TEST_F(ScriptableObject, CallingTheObjectItself) {
    const NPVariant args[] = {BrowserDouble::intArgument(1), BrowserDouble::stringArgument("x")};
    NPVariant result;
    // The default call ignores its two arguments and answers a fixed string of 25 bytes.
    ASSERT_TRUE(element->_class->invokeDefault(element, args, 2, &result));
    ASSERT_EQ(result.type, NPVariantType_String);
    EXPECT_EQ(result.value.stringValue.UTF8Length, 25u);
    EXPECT_EQ(browser.takeString(result), "default method return val");
    NPObject* constructable = pluginType(element);
    // The constructable object has no default call.
    EXPECT_FALSE(constructable->_class->invokeDefault(constructable, nullptr, 0, &result));
    browser.releaseObject(constructable);
}

TEST_F(ScriptableObject, NoMemoryForTheAnswerFailsTheCall) {
    // A refused allocation fails getVersion's answer. The flag is cleared before teardown.
    browser.failAllocations = true;
    NPVariant result;
    EXPECT_FALSE(browser.invoke(element, "getVersion", {}, &result));
    EXPECT_EQ(result.type, NPVariantType_Void);
    browser.failAllocations = false;
}

TEST_F(ScriptableObject, LastReleaseOfAnyObjectResetsTheDeviceKinds) {
    const NPVariant token[] = {BrowserDouble::stringArgument("TOKEN")};
    NPVariant result;
    NPObject* constructable = pluginType(element);
    // A second reference, so the first release below is not the last.
    browser.browserTable().retainobject(constructable);

    // setDeviceType narrows the device kinds to the token. The mask stays narrowed until some
    // object's last reference goes.
    ASSERT_TRUE(browser.invoke(element, "setDeviceType", {token[0]}, &result));
    EXPECT_EQ(browser.takeString(result), "1");
    EXPECT_EQ(device_type_mask, device_mask_token);

    browser.releaseObject(constructable);  // not the last reference
    EXPECT_EQ(device_type_mask, device_mask_token);
    // The second release destroys the object, and only that puts the mask back to both kinds.
    browser.releaseObject(constructable);
    EXPECT_FALSE(browser.isLive(constructable));
    EXPECT_EQ(device_type_mask, device_mask_both);
}

// A browser out of objects: every creation the plug-in asks for answers false, and nothing
// is left half made.
TEST_F(ScriptableObject, ObjectsTheBrowserCannotCreateFailTheCall) {
    NPObject* constructable = pluginType(element);
    ASSERT_NE(constructable, nullptr);
    // From here every object creation fails: the PluginType read, construct, and a new instance's
    // scriptable object.
    browser.failObjectCreation = true;
    NPVariant value;
    EXPECT_FALSE(browser.getProperty(element, "PluginType", &value));
    EXPECT_FALSE(constructable->_class->construct(constructable, nullptr, 0, &value));
    EXPECT_EQ(browser.scriptableObject(browser.newInstance()), nullptr)
        << "a new instance without its object hands out none";
    EXPECT_EQ(browser.property(browser.window(), "pluginobj").type, NPVariantType_Object)
        << "the first instance's pluginobj stays";
    // Creation is turned back on before the cleanup below.
    browser.failObjectCreation = false;
    browser.releaseObject(constructable);
}

}  // namespace
