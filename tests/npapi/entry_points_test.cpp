// The exports and the plug-in table: table checks in their order, what is filled, and
// the answers of the plug-in functions to missing instances.
#include <gtest/gtest.h>

#include <cstring>

#include "npapi/npapi.h"
#include "tests/support/browser_double.h"

namespace {

// Fill byte for tables the plug-in must not write: any byte that differs afterwards was written by
// the code under test.
constexpr unsigned char untouched = 0xAB;

// Every byte, padding included, gets the fill byte except size, which the browser sets and the
// plug-in reads to decide whether the table is large enough.
NPPluginFuncs untouchedPluginTable(uint16_t size) {
    NPPluginFuncs table;
    std::memset(&table, untouched, sizeof table);
    table.size = size;
    return table;
}

bool onlySizeSet(const NPPluginFuncs& table) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
    // Starts right after the size field, the only member the caller wrote.
    for (size_t i = sizeof table.size; i < sizeof table; ++i) {
        if (bytes[i] != untouched) return false;
    }
    return true;
}

// A null table and a table one byte shorter than plugin_table_min_size are both refused, and the
// short one is left unwritten. A table of exactly that size is filled up to setvalue and no
// further, and its size stays as the browser gave it.
TEST(EntryPoints, PluginTableMustReachItsLastFilledEntry) {
    EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

    NPPluginFuncs shortTable = untouchedPluginTable(plugin_table_min_size - 1);
    EXPECT_EQ(NP_GetEntryPoints(&shortTable), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_TRUE(onlySizeSet(shortTable)) << "a refused table was written";

    NPPluginFuncs exact = untouchedPluginTable(plugin_table_min_size);
    ASSERT_EQ(NP_GetEntryPoints(&exact), NPERR_NO_ERROR);
    EXPECT_EQ(exact.size, plugin_table_min_size) << "size is the browser's";
    EXPECT_EQ(exact.version, 27);
    EXPECT_EQ(exact.javaClass, nullptr);
    EXPECT_NE(exact.newp, nullptr);
    EXPECT_NE(exact.setvalue, nullptr);
    const auto* later = reinterpret_cast<const unsigned char*>(&exact.gotfocus);
    // offsetof gives where gotfocus starts; every byte from there to the end of the struct must
    // still hold the fill byte.
    for (size_t i = 0; i < sizeof exact - offsetof(NPPluginFuncs, gotfocus); ++i) {
        ASSERT_EQ(later[i], untouched) << "entry after setvalue written at byte " << i;
    }
}

TEST(EntryPoints, TableSizesFollowThisPlatformsLayout) {
    // x86_64: 4 bytes of header padded to 8, then pointers; the browser here (QtWebKit)
    // hands over 160 and 448.
    EXPECT_EQ(plugin_table_min_size, 8 + 14 * 8);
    EXPECT_EQ(browser_table_min_size, 8 + 40 * 8);
}

// One NP_Initialize call: whether each table is passed, the browser table's version and size, the
// plug-in table's size and the code expected back.
struct InitializeCase {
    const char* what;
    bool browserTable;
    uint16_t browserVersion;
    uint16_t browserSize;
    bool pluginTable;
    uint16_t pluginSize;
    NPError expected;
};

class InitializeChecks : public testing::TestWithParam<InitializeCase> {};

// A refused call must leave the plug-in table unwritten; an accepted one fills it. NP_Shutdown
// runs in every case and must succeed even after a refused initialization.
TEST_P(InitializeChecks, AnswerInTheirOrder) {
    const InitializeCase& c = GetParam();
    BrowserDouble browser;
    NPNetscapeFuncs& table = browser.browserTable();
    table.version = c.browserVersion;
    table.size = c.browserSize;
    NPPluginFuncs plugin = untouchedPluginTable(c.pluginSize);
    const NPError result =
        NP_Initialize(c.browserTable ? &table : nullptr, c.pluginTable ? &plugin : nullptr);
    EXPECT_EQ(result, c.expected) << c.what;
    if (result != NPERR_NO_ERROR) {
        EXPECT_TRUE(onlySizeSet(plugin)) << c.what << ": plug-in table written";
    } else {
        EXPECT_EQ(plugin.version, 27) << c.what;
        EXPECT_NE(plugin.newp, nullptr) << c.what;
    }
    EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
}

constexpr uint16_t browser_size = browser_table_min_size;
constexpr uint16_t plugin_size = plugin_table_min_size;

// The second case gives version 256, whose high byte is the major version 1, together with a short
// table. Its code differs from the plain short-table case, so the version is checked before the
// size. A missing table on either side, or one a byte short, gets the same code.
INSTANTIATE_TEST_SUITE_P(
    Tables, InitializeChecks,
    testing::Values(
        InitializeCase{"no browser table", false, 27, browser_size, true, plugin_size, 3},
        InitializeCase{"major version 1 before a short size", true, 256, browser_size - 1, true,
                       plugin_size, 8},
        InitializeCase{"browser table one byte short", true, 27, browser_size - 1, true,
                       plugin_size, 3},
        InitializeCase{"browser table exact", true, 27, browser_size, true, plugin_size, 0},
        InitializeCase{"QtWebKit's tables", true, 26, 448, true, 160, 0},
        InitializeCase{"no plug-in table", true, 27, browser_size, false, plugin_size, 3},
        InitializeCase{"plug-in table one byte short", true, 27, browser_size, true,
                       plugin_size - 1, 3}));

// NP_GetValue answers the name and description without an instance. An unknown variable or a null
// out-pointer is a generic error.
TEST(EntryPoints, NameDescriptionAndMimeType) {
    const char* text = nullptr;
    ASSERT_EQ(NP_GetValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "rarazir2");
    ASSERT_EQ(NP_GetValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Zelmar OVREX plugin 1.5.6.357_FF360__VCC");
    EXPECT_EQ(NP_GetValue(nullptr, NPPVpluginWindowBool, &text), NPERR_GENERIC_ERROR);
    EXPECT_EQ(NP_GetValue(nullptr, NPPVpluginNameString, nullptr), NPERR_GENERIC_ERROR);
    EXPECT_STREQ(NP_GetMIMEDescription(), "application/x-ovrex2::Ovrex chipcard plugin");
}

// With no instance, every plug-in function answers 2 except event, which answers 0; newp is also
// given a null instance.
TEST(PluginFunctions, MissingInstanceAndStreams) {
    BrowserDouble browser;
    ASSERT_EQ(browser.loadPlugin(), NPERR_NO_ERROR);
    const NPPluginFuncs& p = browser.pluginTable();
    char mime[] = "application/x-ovrex2";
    NPWindow window = {};
    const char* value = nullptr;
    EXPECT_EQ(p.newp(mime, nullptr, 1, 0, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(p.destroy(nullptr, nullptr), 2);
    EXPECT_EQ(p.setwindow(nullptr, &window), 2);
    EXPECT_EQ(p.newstream(nullptr, mime, nullptr, 0, nullptr), 2);
    EXPECT_EQ(p.destroystream(nullptr, nullptr, 0), 2);
    EXPECT_EQ(p.writeready(nullptr, nullptr), 2);
    EXPECT_EQ(p.write(nullptr, nullptr, 0, 77, nullptr), 2);
    EXPECT_EQ(p.getvalue(nullptr, NPPVpluginNameString, &value), 2);
    EXPECT_EQ(p.setvalue(nullptr, NPNVxDisplay, nullptr), 2);
    EXPECT_EQ(p.event(nullptr, nullptr), 0);

    // Here pdata is null. setwindow and getvalue refuse with 1, while the other functions accept
    // quietly: writeready offers a large count and write claims all 77 bytes.
    NPP_t bare = {};  // an instance the plug-in never created
    EXPECT_EQ(p.setwindow(&bare, &window), 1);
    EXPECT_EQ(p.getvalue(&bare, NPPVpluginNameString, &value), 1);
    EXPECT_EQ(p.destroy(&bare, nullptr), 0);
    EXPECT_EQ(p.newstream(&bare, mime, nullptr, 0, nullptr), 0);
    EXPECT_EQ(p.destroystream(&bare, nullptr, 0), 0);
    EXPECT_EQ(p.writeready(&bare, nullptr), 0x0FFFFFFF);
    EXPECT_EQ(p.write(&bare, nullptr, 0, 77, nullptr), 77);
    EXPECT_EQ(p.setvalue(&bare, NPNVxDisplay, nullptr), 0);
    EXPECT_EQ(p.event(&bare, nullptr), 0);
}

}  // namespace
