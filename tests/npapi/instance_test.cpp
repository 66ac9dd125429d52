// Instance creation and destruction with the page probes, the scriptable-object
// hand-out, the window attachment rule and the owner window for dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "npapi/plugin_instance.h"
#include "tests/npapi/plugin_page.h"
#include "ui/dialogs.h"

namespace {

using Instance = PluginPage;

// Keeps, in their order, the calls that do not start with prefix. It is used to drop identifier
// lookups so that the rest of the log can be compared as one list.
std::vector<std::string> without(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) != 0) kept.push_back(call);
    }
    return kept;
}

// Strips the prefix from each identifier lookup in the log, giving the names in the order they
// were asked.
std::vector<std::string> identifiersAsked(const std::vector<std::string>& calls) {
    std::vector<std::string> names;
    const std::string prefix = "getstringidentifier ";
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) == 0) names.push_back(call.substr(prefix.size()));
    }
    return names;
}

// The log of one instance creation is compared in full with identifier lookups taken out; the
// lookups are checked separately, by order, further down.
TEST_F(Instance, CreationProbesRunInTheirOrder) {
    browser.definePageBar([](const NPVariant*, uint32_t) {});
    ASSERT_NE(browser.newInstance(), nullptr);

    // Most reads of a variant are paired with a releasevariantvalue entry, and the document and
    // plugin objects with a releaseobject, so the expected log also fixes where references are
    // given back.
    const std::vector<std::string> expected = {"setvalue 3",  // windowless
                                               "getvalue 15",
                                               "setproperty foof",
                                               "getproperty foof",
                                               "releasevariantvalue",
                                               "identifierisstring document",
                                               "getproperty document",
                                               "getproperty title",
                                               "releasevariantvalue",
                                               "setproperty plugindoc",
                                               "evaluate document",
                                               "releasevariantvalue",
                                               "releaseobject document",
                                               "getproperty bar",
                                               "invokeDefault bar",
                                               "releasevariantvalue",
                                               "releasevariantvalue",
                                               "createobject",
                                               "setproperty pluginobj",
                                               "getproperty pluginobj",
                                               "releasevariantvalue",
                                               "releaseobject plugin",
                                               "uagent",
                                               "getvalue 3"};  // the browser window for dialogs
    EXPECT_EQ(without(browser.calls, "getstringidentifier"), expected);

    const std::vector<std::string> names = identifiersAsked(browser.calls);
    const std::vector<std::string> table = {"foof",
                                            "showVersion",
                                            "clear",
                                            "getLocation",
                                            "getLastError",
                                            "makeSign",
                                            "makeSignHash",
                                            "login",
                                            "setParam",
                                            "changePin",
                                            "getNonstandardChars",
                                            "addStrForSign",
                                            "signStored",
                                            "signStoredHash",
                                            "getSignature",
                                            "getNonstandardStored",
                                            "getVersion",
                                            "getDeviceType",
                                            "setDeviceType",
                                            "getCertificateBase64",
                                            "bar",
                                            "PluginType",
                                            "document"};
    // More identifiers may be asked for after the table, so only the first table.size names are
    // compared, in order.
    ASSERT_GE(names.size(), table.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + table.size()), table);
    // The first value the plug-in sets is NPPVpluginWindowBool with 0.
    EXPECT_EQ(browser.setValues.front(), (std::pair<int, intptr_t>{NPPVpluginWindowBool, 0}));
}

// After creation the probes' effects can be read on the page: window.foof holds 46,
// window.plugindoc is the document object, and the result element holds the evaluate probe's text.
TEST_F(Instance, ProbesLeaveTheirMarksOnThePage) {
    browser.addResultElement();
    ASSERT_NE(browser.newInstance(), nullptr);
    const NPVariant foof = browser.property(browser.window(), "foof");
    ASSERT_EQ(foof.type, NPVariantType_Int32);
    EXPECT_EQ(foof.value.intValue, 46);
    const NPVariant plugindoc = browser.property(browser.window(), "plugindoc");
    ASSERT_EQ(plugindoc.type, NPVariantType_Object);
    EXPECT_EQ(plugindoc.value.objectValue, browser.document());
    EXPECT_EQ(browser.resultHtml(), "<p>NPN_Evaluate() test, document = [object Window]</p>");

    // The window property "pluginobj" answers the methods like the element.
    const NPVariant pluginobj = browser.property(browser.window(), "pluginobj");
    ASSERT_EQ(pluginobj.type, NPVariantType_Object);
    NPVariant result;
    // The object stored as pluginobj answers getVersion with the version text. Every evaluation
    // the probes made asked for a result.
    ASSERT_TRUE(browser.invoke(pluginobj.value.objectValue, "getVersion", {}, &result));
    EXPECT_EQ(browser.takeString(result), "1.5.6.357_FF360__VCC");
    EXPECT_EQ(browser.evaluationsWithoutResult, 0);
}

TEST_F(Instance, IdentifierProbeAlertsWhenNamesAreNotStrings) {
    // When the browser says identifiers are not strings, the first script the plug-in runs is the
    // alert, and it still asks for a result for it.
    browser.identifiersAreStrings = false;
    ASSERT_NE(browser.newInstance(), nullptr);
    ASSERT_FALSE(browser.scripts.empty());
    EXPECT_EQ(browser.scripts.front(), "alert('NPN_IdentifierIsString() test failed!');");
    EXPECT_EQ(browser.evaluationsWithoutResult, 0) << "QtWebKit crashes without a result";
}

// bar is invoked once per new instance, each time with the page window as its only argument, so
// two creations give the window twice.
TEST_F(Instance, BarIsCalledOncePerInstanceWithTheWindow) {
    std::vector<NPObject*> seen;
    browser.definePageBar([&](const NPVariant* args, uint32_t count) {
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(args[0].type, NPVariantType_Object);
        seen.push_back(args[0].value.objectValue);
    });
    browser.newInstance();
    browser.newInstance();
    EXPECT_EQ(seen, (std::vector<NPObject*>{browser.window(), browser.window()}));
}

TEST_F(Instance, BarThatIsNotAFunctionIsNotCalled) {
    NPVariant notAFunction = BrowserDouble::intArgument(5);
    // Replaces the page's bar with the number 5 before creation. The log is cleared so only the
    // creation's calls count, and it must hold no invokeDefault of bar.
    browser.browserTable().setproperty(nullptr, browser.window(), browser.id("bar"), &notAFunction);
    browser.calls.clear();
    ASSERT_NE(browser.newInstance(), nullptr);
    EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "invokeDefault bar"), 0);
}

// From inside bar, the instance being created is asked for its scriptable object. It answers a
// generic error and leaves the out-pointer null, while pdata is set once creation returns.
TEST_F(Instance, InstanceIsNotVisibleWhileTheProbesRun) {
    NPError duringProbes = NPERR_NO_ERROR;
    NPObject* object = nullptr;
    browser.definePageBar([&](const NPVariant*, uint32_t) {
        duringProbes = browser.pluginTable().getvalue(browser.lastInstance(),
                                                      NPPVpluginScriptableNPObject, &object);
    });
    NPP instance = browser.newInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(duringProbes, NPERR_GENERIC_ERROR);
    EXPECT_EQ(object, nullptr);
    EXPECT_NE(instance->pdata, nullptr);
}

TEST_F(Instance, WithoutAWindowObjectTheInstanceStillStarts) {
    // Without a window object the foof probe is skipped, and creation still succeeds.
    browser.giveWindowObject = false;
    NPP instance = browser.newInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "setproperty foof"), 0);
}

// The first hand-out creates the object with two references, the instance's and the caller's; each
// later hand-out returns the same object with one more.
TEST_F(Instance, ScriptableObjectIsTheSameWithOneMoreReferenceEachTime) {
    NPP instance = browser.newInstance();
    NPObject* first = browser.scriptableObject(instance);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(browser.references(first), 2u);  // the instance's and the caller's
    NPObject* second = browser.scriptableObject(instance);
    EXPECT_EQ(second, first);
    EXPECT_EQ(browser.references(first), 3u);

    // Destruction drops the instance's reference; the browser's stay.
    EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
    // Destroying the instance clears pdata and drops only the instance's reference. The two
    // references the test took keep the object alive until both are released.
    EXPECT_EQ(instance->pdata, nullptr);
    EXPECT_EQ(browser.references(first), 2u);
    browser.releaseObject(first);
    browser.releaseObject(first);
    EXPECT_FALSE(browser.isLive(first));
}

TEST_F(Instance, NameAndDescriptionThroughTheInstance) {
    NPP instance = browser.newInstance();
    const char* text = nullptr;
    ASSERT_EQ(browser.pluginTable().getvalue(instance, NPPVpluginNameString, &text), 0);
    EXPECT_STREQ(text, "rarazir2");
    ASSERT_EQ(browser.pluginTable().getvalue(instance, NPPVpluginDescriptionString, &text), 0);
    EXPECT_STREQ(text, "Zelmar OVREX plugin 1.5.6.357_FF360__VCC");
    EXPECT_EQ(browser.pluginTable().getvalue(instance, NPPVpluginWindowBool, &text), 1);
}

TEST_F(Instance, WindowObjectReferencesBalanceWithSeveralInstances) {
    // Two overlapping instances each take and give back window-object references; after both are
    // destroyed, the count is back where it started.
    const uint32_t before = browser.references(browser.window());
    NPP first = browser.newInstance();
    NPP second = browser.newInstance();
    browser.destroyInstance(first);
    browser.destroyInstance(second);
    EXPECT_EQ(browser.references(browser.window()), before);
}

// Destroying any instance empties the window-object slot, also while the probes of
// another one run: the probes that follow must not hand the browser a null object.
TEST_F(Instance, PageScriptDestroyingAnotherInstanceDuringTheProbes) {
    // The first instance is destroyed from bar while the second is being created, and the pdata
    // guard keeps a later bar call from destroying it twice. The second instance still starts and
    // is destroyed normally, and the window's reference count returns to its start.
    const uint32_t before = browser.references(browser.window());
    NPP first = browser.newInstance();
    browser.definePageBar([&](const NPVariant*, uint32_t) {
        if (first && first->pdata) browser.destroyInstance(first);
    });
    NPP second = browser.newInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->pdata, nullptr);
    EXPECT_EQ(browser.destroyInstance(second), NPERR_NO_ERROR);
    EXPECT_EQ(browser.references(browser.window()), before);
}

// Page script run by the probes (here the page's "bar") may destroy the instance being
// created: nothing of it is left, and the probes after that do not run.
TEST_F(Instance, PageScriptDestroyingTheInstanceBeingCreated) {
    // bar destroys the instance that is still being created. newInstance then yields null, the
    // handle's pdata stays null, pluginobj is never set and no window reference is left.
    const uint32_t before = browser.references(browser.window());
    NPError destroyed = NPERR_GENERIC_ERROR;
    browser.definePageBar([&](const NPVariant*, uint32_t) {
        destroyed = browser.destroyInstance(browser.lastInstance());
    });
    EXPECT_EQ(browser.newInstance(), nullptr);
    EXPECT_EQ(destroyed, NPERR_NO_ERROR);
    EXPECT_EQ(browser.lastInstance()->pdata, nullptr) << "the handle was written after the destroy";
    EXPECT_EQ(browser.property(browser.window(), "pluginobj").type, NPVariantType_Void)
        << "a probe ran after the destroy";
    EXPECT_EQ(browser.references(browser.window()), before);
}

// Page script may run inside any call of the probes that runs script in a browser, and
// destroy there the instance being created or another one: the browser never gets the
// destroyed handle or an emptied window-object slot back, and no reference is lost or left.
TEST_F(Instance, PageScriptDestroyingAnInstanceInsideAnyProbeCall) {
    // The probe calls during which page script can run, named as they appear in the browser
    // double's log.
    const char* const probeCalls[] = {
        "setproperty foof",      "getproperty foof",  "getproperty document",
        "getproperty title",     "setproperty plugindoc", "evaluate document",
        "getproperty bar",       "invokeDefault bar", "setproperty pluginobj",
        "getproperty pluginobj"};
    browser.definePageBar([](const NPVariant*, uint32_t) {});
    const uint32_t before = browser.references(browser.window());
    for (const char* probeCall : probeCalls) {
        // Each call is tried twice: once destroying the instance being created, and once
        // destroying another instance made just before.
        for (const bool itself : {true, false}) {
            const std::string name = std::string(probeCall) + (itself ? ", itself" : ", another");
            NPP other = itself ? nullptr : browser.newInstance();
            bool destroyed = false;
            // The hook fires at the first log entry equal to this probe call, and the destroyed
            // flag keeps later matches from destroying anything again.
            browser.pageScriptDuring = [&](const std::string& call) {
                if (destroyed || call != probeCall) return;
                destroyed = true;
                browser.destroyInstance(itself ? browser.lastInstance() : other);
            };
            NPP created = browser.newInstance();
            browser.pageScriptDuring = nullptr;
            EXPECT_TRUE(destroyed) << name << ": the probes made no such call";
            // Creation fails exactly when the instance destroyed itself; destroying another one
            // leaves the new instance intact.
            EXPECT_EQ(created == nullptr, itself) << name;
            if (itself) {
                EXPECT_EQ(browser.lastInstance()->pdata, nullptr) << name;
            }
            // The surviving instance is destroyed so the reference count can be compared with the
            // start. misuse collects calls the double rejected and is cleared before the next
            // round.
            if (created) browser.destroyInstance(created);
            EXPECT_EQ(browser.misuse, std::vector<std::string>{}) << name;
            browser.misuse.clear();
            EXPECT_EQ(browser.references(browser.window()), before) << name;
        }
    }
}

// setwindow with a null record is refused, and a zeroed record is accepted but attaches nothing.
// The first record with a type and a size attaches, and a later record, here with a window handle,
// is accepted without replacing it.
TEST_F(Instance, FirstWindowWinsUntilDestruction) {
    NPP instance = browser.newInstance();
    auto* plugin = static_cast<PluginInstance*>(instance->pdata);
    NPWindow none = {};  // windowed record without a window: QtWebKit's windowed mode
    NPWindow first = {};
    first.type = NPWindowTypeDrawable;
    first.width = 300;
    first.height = 50;
    NPWindow second = first;
    second.window = reinterpret_cast<void*>(0x77);

    EXPECT_EQ(browser.pluginTable().setwindow(instance, nullptr), NPERR_GENERIC_ERROR);
    EXPECT_EQ(browser.pluginTable().setwindow(instance, &none), NPERR_NO_ERROR);
    EXPECT_FALSE(plugin->isAttached());
    EXPECT_EQ(browser.pluginTable().setwindow(instance, &first), NPERR_NO_ERROR);
    EXPECT_EQ(browser.pluginTable().setwindow(instance, &second), NPERR_NO_ERROR);
    ASSERT_NE(plugin->attachedRecord(), nullptr);
    // The values are the instance's own: the browser may reuse or free its record.
    first.width = 1;
    first.height = 1;
    EXPECT_EQ(plugin->attachedRecord()->window, nullptr);
    EXPECT_EQ(plugin->attachedRecord()->type, NPWindowTypeDrawable);
    EXPECT_EQ(plugin->attachedRecord()->width, 300u);
    EXPECT_EQ(plugin->attachedRecord()->height, 50u);

    // detachWindow ends the attachment, after which isAttached is false and attachedRecord is
    // null.
    plugin->detachWindow();
    EXPECT_FALSE(plugin->isAttached());
    EXPECT_EQ(plugin->attachedRecord(), nullptr);
}

TEST_F(Instance, DisplayTextIsTheUserAgentCutTo127) {
    // A 200-character user agent is kept as its first 127 characters.
    browser.userAgent = std::string(200, 'u');
    NPP instance = browser.newInstance();
    EXPECT_EQ(std::string(static_cast<PluginInstance*>(instance->pdata)->text()),
              std::string(127, 'u'));
}

TEST_F(Instance, DialogsOwnedByTheBrowserWindowWhenItTells) {
    // owner_window is process-wide. It is set to 0 first so an earlier test cannot decide the
    // result, and reset at the end. Without the browser's window the owner stays 0; with it, the
    // owner becomes netscapeWindow.
    owner_window_set(0);
    browser.giveNetscapeWindow = false;
    browser.newInstance();
    EXPECT_EQ(owner_window(), 0u);
    browser.giveNetscapeWindow = true;
    browser.newInstance();
    EXPECT_EQ(owner_window(), browser.netscapeWindow);
    owner_window_set(0);
}

// Each call makes its own instance's browser window the owner of the dialogs it may open.
TEST_F(Instance, DialogsBelongToTheWindowOfTheCallingInstance) {
    // Each instance gets its own browser window, so alternating calls show that the owner follows
    // the calling object: first, then second, then first again.
    browser.netscapeWindow = 0x4200001;
    NPP first = browser.newInstance();
    browser.netscapeWindow = 0x4300001;
    NPP second = browser.newInstance();
    NPObject* firstObject = browser.scriptableObject(first);
    NPObject* secondObject = browser.scriptableObject(second);
    const struct {
        NPObject* object;
        uintptr_t owner;
    } calls[] = {{firstObject, 0x4200001}, {secondObject, 0x4300001}, {firstObject, 0x4200001}};
    for (const auto& c : calls) {
        NPVariant result;
        ASSERT_TRUE(browser.invoke(c.object, "getVersion", {}, &result));
        browser.release(result);
        EXPECT_EQ(owner_window(), c.owner);
    }
    // After its instance is destroyed, the first object still answers script calls, but it sets
    // the owner to 0.
    browser.destroyInstance(first);
    NPVariant result;
    ASSERT_TRUE(browser.invoke(firstObject, "getVersion", {}, &result));
    browser.release(result);
    EXPECT_EQ(owner_window(), 0u) << "an object that outlived its instance owns no dialog";
    browser.releaseObject(firstObject);
    browser.releaseObject(secondObject);
    owner_window_set(0);
}

TEST_F(Instance, StreamsAndEventsAreAcceptedAndIgnored) {
    NPP instance = browser.newInstance();
    const NPPluginFuncs& p = browser.pluginTable();
    // writeready offers a fixed large count, write claims every byte it is given (1234 here), and
    // an event that is not a paint event is not handled, so event answers 0.
    EXPECT_EQ(p.writeready(instance, nullptr), 0x0FFFFFFF);
    EXPECT_EQ(p.write(instance, nullptr, 0, 1234, nullptr), 1234);
    int notAPaintEvent[48] = {2};  // an XEvent of type KeyPress
    EXPECT_EQ(p.event(instance, notAPaintEvent), 0);
}

}  // namespace
