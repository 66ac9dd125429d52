/*
 * Tests the process-wide message table and the message box that reads its caption from it. Lookups
 * and sets go by exact key. The tests also cover the default texts, the cap on a value's length,
 * sets whose value points into the table itself, null input, and when a changed caption takes
 * effect. The fixture's TearDown writes every default back, so no test depends on what another
 * test left behind.
 */
#include "ui/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scripted_user.h"
#include "ui/dialogs.h"

namespace {

// One key, and the text the table must hold for it before any set.
struct Default {
    const char* key;
    const char* value;
};

// Tabs, leading spaces and trailing punctuation are part of the expected texts and are compared
// byte for byte.
const Default defaults[] = {
    {"OVREX_CAPTION", "Zelmar\tOvrex"},
    {"ENTER_PIN", "PIN:"},
    {"OLD_PIN", "Old PIN:"},
    {"NEW_PIN", "New PIN:"},
    {"BTN_OK", "OK"},
    {"BTN_CANCEL", "Cancel"},
    {"BAD_PIN", "Bad PIN!"},
    {"ERROR", "Error"},
    {"ATTEMPTS_LEFT", " attempts\tleft."},
    {"OLDPIN_NAME", " Old PIN:"},
    {"NEWPIN_NAME", " New PIN:"},
    {"REENTER_NAME", "\tRe-enter:"},
    {"PIN_MISMATCH", "Two PIN's are not identical!"},
    {"OVREX_CAPTION_CHANGE_PIN", "Zelmar Ovrex"},
    {"PIN_CHANGE_OK", "Pin changed."},
    {"PIN_TO_BE_CHANGED", "PIN to be changed!"},
    {"DEVICE_CARD", "<C>"},
    {"DEVICE_TOKEN", "<T>"},
};

// The table is process-wide: every test that changes a value puts the default back.
class MessageTable : public ::testing::Test {
protected:
    // Restores every row, not just the ones a test changed, so a failing test cannot leave its
    // value for the next one.
    void TearDown() override {
        for (const Default& entry : defaults) message_table_set(entry.key, entry.value);
    }
};

TEST_F(MessageTable, DefaultsAreExact) {
    // Checked at compile time: a table entry without a row here, or an extra row here, stops the
    // build.
    static_assert(sizeof(defaults) / sizeof(defaults[0]) == message_entry_count);
    for (const Default& entry : defaults) {
        const char* value = message_lookup(entry.key);
        // ASSERT ends the test before a null pointer reaches the std::string constructor.
        ASSERT_NE(value, nullptr) << entry.key;
        EXPECT_EQ(std::string(value), entry.value) << entry.key;
    }
}

TEST_F(MessageTable, UnknownOrDifferentlyCasedKeysFindNothingAndChangeNothing) {
    // Each key differs from a real one by case, a trailing space, being empty, or a missing last
    // letter. Set still returns 1 for these keys, so its result cannot show that nothing matched.
    for (const char* key : {"bad_pin", "BAD_PIN ", "", "BAD_PI", "NONEXISTENT"}) {
        EXPECT_EQ(message_lookup(key), nullptr) << key;
        EXPECT_EQ(message_table_set(key, "changed"), 1) << key;
    }
    EXPECT_EQ(message_lookup(nullptr), nullptr);
    EXPECT_EQ(message_table_set(nullptr, "changed"), 1);
    // None of the failed sets above wrote into a real entry.
    EXPECT_STREQ(message_lookup("BAD_PIN"), "Bad PIN!");
}

TEST_F(MessageTable, SetReplacesOnlyThatValue) {
    EXPECT_EQ(message_table_set("BAD_PIN", "Wrong PIN"), 1);
    EXPECT_STREQ(message_lookup("BAD_PIN"), "Wrong PIN");
    EXPECT_STREQ(message_lookup("ATTEMPTS_LEFT"), " attempts\tleft.");
    // A shorter value leaves nothing of the longer one behind.
    message_table_set("PIN_MISMATCH", "x");
    EXPECT_STREQ(message_lookup("PIN_MISMATCH"), "x");
}

// A value of L characters is stored as its first min(L, 512); for example, 600 characters keep
// 512. The leading 'b' makes a copy taken from the wrong offset fail the comparison.
TEST_F(MessageTable, ValuesAreCutAfter512Characters) {
    const struct {
        size_t length;
        size_t stored;
    } cases[] = {{511, 511}, {512, 512}, {513, 512}, {600, 512}, {5000, 512}};
    for (const auto& c : cases) {
        std::string value(c.length, 'a');
        value[0] = 'b';
        message_table_set("ERROR", value.c_str());
        EXPECT_EQ(std::string(message_lookup("ERROR")), value.substr(0, c.stored))
            << "value of " << c.length << " characters";
    }
}

TEST_F(MessageTable, ValueTakenFromTheTableItselfIsKept) {
    // The looked-up text is the table's own storage; handing it back must not lose it.
    message_table_set("BAD_PIN", message_lookup("BAD_PIN"));
    EXPECT_STREQ(message_lookup("BAD_PIN"), "Bad PIN!");
    // The pointer lands past "Bad " inside the entry's own storage, so source and target overlap;
    // the expected result is "PIN!".
    message_table_set("BAD_PIN", message_lookup("BAD_PIN") + 4);
    EXPECT_STREQ(message_lookup("BAD_PIN"), "PIN!");
    // The copy goes from one entry's storage into another entry.
    message_table_set("ERROR", message_lookup("BAD_PIN"));
    EXPECT_STREQ(message_lookup("ERROR"), "PIN!");
}

TEST_F(MessageTable, NullValueEmptiesTheEntry) {
    message_table_set("ERROR", nullptr);
    // A null value leaves an empty string, and lookup still returns a non-null pointer.
    EXPECT_STREQ(message_lookup("ERROR"), "");
}

// The caption is looked up for every message box: a page's setParam shows from the next one.
TEST(MessageBox, CaptionFollowsThePagesSetting) {
    // user collects each box that message_box shows; the caption of each box is read back through
    // shown().
    ScriptedUser user;
    message_box("one");
    message_table_set("OVREX_CAPTION", "Banka \xE8");
    message_box("two");
    // Put back by hand, because this plain TEST has no fixture TearDown.
    message_table_set("OVREX_CAPTION", "Zelmar\tOvrex");
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[0].caption, "Zelmar\tOvrex");
    // The first box kept the old caption, so the caption is read when each box is shown.
    EXPECT_EQ(user.shown()[1].caption, "Banka \xE8");
}

}  // namespace
