// The real GTK 2 dialogs on a display of their own, driven through their widgets.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/dialogs/dialog_robot.h"
#include "tests/dialogs/x11_window.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

// These are the widget names the dialogs give their controls; find_named matches on these strings.
constexpr char pin_field[] = "1001";
constexpr char old_field[] = "1006";
constexpr char new_field[] = "1008";
constexpr char repeat_field[] = "1010";
constexpr char ok_button[] = "1002";
constexpr char cancel_button[] = "1003";
constexpr const char* change_fields[] = {old_field, new_field, repeat_field};
// These are the mode arguments of the dialog functions. The character cases below show 1 admitting
// only digits and 0 admitting any character the 8-bit PIN can carry.
constexpr int digits_only = 1;
constexpr int any_characters = 0;

class Dialogs : public ::testing::Test {
protected:
    // gtk_init_check fails without a display, which stops the test. Resetting the backend to null
    // and the owner window to 0 makes each test start from the same setup whatever the previous
    // one set.
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        dialog_set_backend(nullptr);
        owner_window_set(0);
    }
    // Every dialog must be both unmapped and destroyed by the time its call returns, including one
    // that the robot's give_up closed.
    void TearDown() override {
        EXPECT_EQ(showing_dialog(), nullptr) << "a dialog outlived its call";
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            EXPECT_FALSE(GTK_IS_DIALOG(item->data)) << "a dialog was never destroyed";
        g_list_free(windows);
    }

    // Filling with 'x' first lets the checks tell bytes the dialog wrote or zeroed apart from what
    // the buffer held before.
    int enter(int mode = digits_only, DevicePicture device = DevicePicture::card) {
        std::memset(pin, 'x', sizeof pin);
        return pin_dialog_enter(pin, pin_buffer_size, mode, device);
    }
    // All three buffers are filled to pin_buffer_size but the call gets only pin_change_size, so a
    // byte at pin_change_size still reading 'x' proves nothing was written past the given size.
    int change(int mode = digits_only, DevicePicture device = DevicePicture::card) {
        for (char* buffer : {old_pin, new_pin, repeat}) std::memset(buffer, 'x', pin_buffer_size);
        return pin_dialog_change(old_pin, new_pin, repeat, pin_change_size, mode, device);
    }
    static bool all_zero(const char* buffer, int size) {
        for (int i = 0; i < size; ++i)
            if (buffer[i]) return false;
        return true;
    }

    // The robot's timer runs across every dialog call in one test, and each call's modal loop
    // gives it ticks. Its destructor, which checks that all steps ran, runs after TearDown.
    DialogRobot robot;
    char pin[pin_buffer_size];
    char old_pin[pin_buffer_size];
    char new_pin[pin_buffer_size];
    char repeat[pin_buffer_size];
};

TEST_F(Dialogs, PinEntryShowsItsTextsAndReturnsTheTypedPin) {
    robot
        .then([](GtkWidget* dialog) {
            // The entry dialog's title is the OVREX_CAPTION text exactly, tab included. The change
            // dialog's title comes from another key, as PageTextsShowAtTheNextOpening shows.
            EXPECT_EQ(title_of(dialog), "Zelmar\tOvrex");
            EXPECT_EQ(text_of(dialog, "1004"), "PIN:");
            EXPECT_EQ(text_of(dialog, ok_button), "OK");
            EXPECT_EQ(text_of(dialog, cancel_button), "Cancel");
            GtkWidget* field = find_named(dialog, pin_field);
            ASSERT_TRUE(field);
            EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(field))) << "PIN shown in clear";
            EXPECT_TRUE(gtk_widget_is_focus(field));
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
            // The OK click goes in a second step so it runs on a later tick, after the typed keys
            // have reached the field.
            type_keys(dialog, pin_field, "1234");
            save_screenshot(dialog, "pin_entry");
        })
        .then([](GtkWidget* dialog) { click(dialog, ok_button); });
    EXPECT_EQ(enter(), 1);
    EXPECT_STREQ(pin, "1234");
}

// The second step finding the dialog still open with an empty field proves that OK on an empty PIN
// neither closes nor answers. Return then confirms just as OK does.
TEST_F(Dialogs, EmptyOkKeepsThePinEntryOpenAndReturnConfirms) {
    robot.then([](GtkWidget* dialog) { click(dialog, ok_button); }).then([](GtkWidget* dialog) {
        EXPECT_EQ(text_of(dialog, pin_field), "");
        type_keys(dialog, pin_field, "5678");
        press_key(dialog, pin_field, GDK_KEY_Return);
    });
    EXPECT_EQ(enter(), 1);
    EXPECT_STREQ(pin, "5678");
}

TEST_F(Dialogs, LongPinsAreCutToTheBufferLessTwo) {
    // The caller gets at most size − 2 characters. For example, with a size of 10 the 40 sevens
    // would arrive as 8 sevens followed by zero bytes.
    const std::string typed(40, '7');
    robot.then([&](GtkWidget* dialog) {
        paste_text(dialog, pin_field, typed.c_str());
        EXPECT_EQ(text_of(dialog, pin_field), typed) << "the field itself has no limit";
        click(dialog, ok_button);
    });
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(std::string(pin), typed.substr(0, pin_buffer_size - 2));

    // The change dialog is given the smaller pin_change_size, and all three fields are cut at
    // pin_change_size − 2 with the two bytes after the cut zeroed.
    robot.then([&](GtkWidget* dialog) {
        for (const char* field : change_fields) paste_text(dialog, field, typed.c_str());
        click(dialog, ok_button);
    });
    ASSERT_EQ(change(), 1);
    for (const char* buffer : {old_pin, new_pin, repeat}) {
        EXPECT_EQ(std::string(buffer), typed.substr(0, pin_change_size - 2));
        EXPECT_TRUE(all_zero(buffer + pin_change_size - 2, 2)) << "beyond the cut";
        EXPECT_EQ(buffer[pin_change_size], 'x') << "written past the given size";
    }
}

// Each case types its keys one by one and then inserts its pasted text at once, in every field;
// the caller must receive expected from each field.
struct CharacterCase {
    const char* name;
    int mode;
    const char* typed;     // key by key
    const char* pasted;    // in one insertion
    const char* expected;  // what the caller gets
};

void PrintTo(const CharacterCase& c, std::ostream* out) { *out << c.name; }

class FieldCharacters : public Dialogs, public ::testing::WithParamInterface<CharacterCase> {};

// The same input goes into the entry field and then into all three change fields, so a single
// field that filters differently fails the test.
TEST_P(FieldCharacters, InEveryField) {
    const CharacterCase& c = GetParam();
    auto fill = [&c](GtkWidget* dialog, const char* field) {
        type_keys(dialog, field, c.typed);
        paste_text(dialog, field, c.pasted);
    };
    robot.then([&](GtkWidget* dialog) {
        fill(dialog, pin_field);
        click(dialog, ok_button);
    });
    ASSERT_EQ(enter(c.mode), 1);
    EXPECT_STREQ(pin, c.expected);

    robot.then([&](GtkWidget* dialog) {
        for (const char* field : change_fields) fill(dialog, field);
        click(dialog, ok_button);
    });
    ASSERT_EQ(change(c.mode), 1);
    EXPECT_STREQ(old_pin, c.expected);
    EXPECT_STREQ(new_pin, c.expected);
    EXPECT_STREQ(repeat, c.expected) << "the repeat field follows the mode too";
}

// With digits only, refused keys are dropped one at a time, but the paste "4x5" adds nothing
// rather than "45": an insertion containing any refused character is dropped whole. Typed and
// pasted text is UTF-8, while expected is the 8-bit PIN, so an accepted two-byte character arrives
// as one byte.
INSTANTIATE_TEST_SUITE_P(
    Modes, FieldCharacters,
    ::testing::Values(
        CharacterCase{"DigitsOnlyRefusesLetters", digits_only, "1a2B3 ", "4x5", "123"},
        CharacterCase{"DigitsOnlyTakesAllDigits", digits_only, "0189", "", "0189"},
        CharacterCase{"AnyCharactersTakesLetters", any_characters, "1a2B3 ", "x\xc5\x99",
                      "1a2B3 x\xf8"},
        // A character the 8-bit PIN cannot carry (a euro sign) is refused.
        CharacterCase{"AnyCharactersRefusesNon8859_2", any_characters, "ab", "\xe2\x82\xac", "ab"}),
    [](const ::testing::TestParamInfo<CharacterCase>& info) {
        // The case name becomes part of the test name, so it may hold only letters, digits and
        // underscores.
        return std::string(info.param.name);
    });

// OK with the new PIN missing must empty every field and keep the dialog open. The second OK
// succeeds with no repeat at all, so only the old and new PINs are required.
TEST_F(Dialogs, PinChangeWithOnlyTheOldPinEmptiesAllFieldsAndStaysOpen) {
    robot
        .then([](GtkWidget* dialog) {
            EXPECT_EQ(title_of(dialog), "Zelmar Ovrex");
            EXPECT_EQ(text_of(dialog, "1007"), " Old PIN:");
            EXPECT_EQ(text_of(dialog, "1009"), " New PIN:");
            EXPECT_EQ(text_of(dialog, "1011"), "\tRe-enter:");
            EXPECT_TRUE(gtk_widget_is_focus(find_named(dialog, old_field)));
            type_keys(dialog, old_field, "1111");
            type_keys(dialog, repeat_field, "3333");
            save_screenshot(dialog, "pin_change");
            click(dialog, ok_button);
        })
        .then([](GtkWidget* dialog) {
            for (const char* field : change_fields)
                EXPECT_EQ(text_of(dialog, field), "") << "field " << field;
            type_keys(dialog, old_field, "1111");
            type_keys(dialog, new_field, "2222");
            click(dialog, ok_button);
        });
    EXPECT_EQ(change(), 1);
    EXPECT_STREQ(old_pin, "1111");
    EXPECT_STREQ(new_pin, "2222");
    EXPECT_STREQ(repeat, "") << "the repeat was read again, not kept from the first OK";
}

// This is one way to close a dialog without OK; each test case applies it to both dialogs.
struct Closer {
    const char* how;
    void (*close)(GtkWidget* dialog);
};

void PrintTo(const Closer& c, std::ostream* out) { *out << c.how; }

class Closing : public Dialogs, public ::testing::WithParamInterface<Closer> {};

// Cancelling the entry answers −1 while cancelling the change answers 0. Both must zero their
// whole buffers, including digits typed before the close.
TEST_P(Closing, CancelsAndLeavesNoPinBehind) {
    auto closer = GetParam().close;
    robot.then([&](GtkWidget* dialog) {
        type_keys(dialog, pin_field, "12");
        closer(dialog);
    });
    EXPECT_EQ(enter(), -1);
    EXPECT_TRUE(all_zero(pin, pin_buffer_size));

    // The change case first passes through a refused OK, so the closer acts on a dialog that has
    // already been sent back once.
    robot
        .then([](GtkWidget* dialog) {
            type_keys(dialog, old_field, "1111");
            click(dialog, ok_button);  // stays open: no new PIN
        })
        .then([&](GtkWidget* dialog) {
            type_keys(dialog, new_field, "2222");
            closer(dialog);
        });
    EXPECT_EQ(change(), 0);
    for (const char* buffer : {old_pin, new_pin, repeat})
        EXPECT_TRUE(all_zero(buffer, pin_change_size));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Closing,
    ::testing::Values(Closer{"CancelButton", [](GtkWidget* d) { click(d, cancel_button); }},
                      Closer{"CloseBox", click_close_box},
                      Closer{"Escape",
                             [](GtkWidget* d) { press_key(d, nullptr, GDK_KEY_Escape); }}),
    [](const ::testing::TestParamInfo<Closer>& info) { return std::string(info.param.how); });

struct PictureCase {
    const char* name;
    DevicePicture device;
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

class PictureChoice : public Dialogs, public ::testing::WithParamInterface<PictureCase> {};

// Widgets 2000 and 2001 must be mapped according to the asking device, with exactly one of them
// shown, in both the entry and the change dialog.
TEST_P(PictureChoice, ShowsTheAskingDevice) {
    const DevicePicture device = GetParam().device;
    bool token = device == DevicePicture::token;
    auto check = [token](GtkWidget* dialog) {
        EXPECT_EQ(is_shown(dialog, "2000"), token) << "token picture";
        EXPECT_EQ(is_shown(dialog, "2001"), !token) << "card picture";
        if (token) save_screenshot(dialog, "pin_entry_token");
        click(dialog, cancel_button);
    };
    robot.then(check);
    EXPECT_EQ(enter(digits_only, device), -1);
    robot.then(check);
    EXPECT_EQ(change(digits_only, device), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, PictureChoice,
                         ::testing::Values(PictureCase{"Token", DevicePicture::token},
                                           PictureCase{"Card", DevicePicture::card}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Dialogs, PageTextsShowAtTheNextOpening) {
    // Texts set in the message table are taken up when a dialog next opens. The button label
    // arrives converted to UTF-8 with its underscore kept as a literal character.
    message_table_set("BTN_OK", "Potvrdi\xe8_ok");  // 8859-2: c with caron; no mnemonic
    message_table_set("OVREX_CAPTION", "Banka");
    auto check = [](const char* title) {
        return [title](GtkWidget* dialog) {
            EXPECT_EQ(text_of(dialog, ok_button), "Potvrdi\xc4\x8d_ok");
            EXPECT_EQ(title_of(dialog), title);
            click(dialog, cancel_button);
        };
    };
    robot.then(check("Banka"));
    EXPECT_EQ(enter(), -1);
    robot.then(check("Zelmar Ovrex"));  // its own key
    EXPECT_EQ(change(), 0);
    // The defaults are put back for later tests. The steps above check only with EXPECT, which
    // does not return, so a failure there still reaches this restore.
    message_table_set("BTN_OK", "OK");
    message_table_set("OVREX_CAPTION", "Zelmar\tOvrex");
}

TEST_F(Dialogs, MessageBoxShowsTheTextUnchangedWithOneOkButton) {
    // The text must appear byte for byte, newline and tab included, in a single visible label,
    // with exactly one visible button.
    const std::string text = "Bad PIN!\n2 attempts\tleft.";
    bool seen = false;
    robot.then([&](GtkWidget* dialog) {
        seen = true;
        EXPECT_EQ(title_of(dialog), "Zelmar\tOvrex");
        EXPECT_TRUE(shows_label(dialog, text)) << "text changed or missing";
        EXPECT_EQ(count_shown(dialog, GTK_TYPE_BUTTON), 1);
        GtkWidget* button = first_shown(dialog, GTK_TYPE_BUTTON);
        ASSERT_TRUE(button);
        // Images inside the button are allowed, so any visible image outside it would be an icon.
        EXPECT_EQ(count_shown(dialog, GTK_TYPE_IMAGE), count_shown(button, GTK_TYPE_IMAGE))
            << "a message box has no icon";
        save_screenshot(dialog, "message_box");
        gtk_button_clicked(GTK_BUTTON(button));
    });
    EXPECT_EQ(message_box(text.c_str()), 0);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(showing_dialog());
}

TEST_F(Dialogs, DialogsStandOnTheBrowserWindow) {
    unsigned long browser = new_foreign_window();
    owner_window_set(browser);
    robot.then([&](GtkWidget* dialog) {
        // Both dialog kinds must stand on the foreign window given to owner_window_set, not on a
        // window of this process.
        EXPECT_EQ(transient_parent(dialog), browser);
        click(dialog, cancel_button);
    });
    EXPECT_EQ(enter(), -1);
    robot.then([&](GtkWidget* dialog) {
        EXPECT_EQ(transient_parent(dialog), browser);
        gtk_button_clicked(GTK_BUTTON(first_shown(dialog, GTK_TYPE_BUTTON)));
    });
    EXPECT_EQ(message_box("x"), 0);
    destroy_foreign_window(browser);

    // The browser window is gone: the dialog still shows and works.
    robot.then([](GtkWidget* dialog) {
        type_keys(dialog, pin_field, "42");
        click(dialog, ok_button);
    });
    EXPECT_EQ(enter(), 1);
    EXPECT_STREQ(pin, "42");
}

// Runs the dialog's own loop until `condition` holds or about two seconds have passed.
template <typename Condition>
bool soon(Condition condition) {
    // Each pass handles at most one event without blocking and then sleeps 10 ms. The final check
    // after the deadline still counts a condition that came true on the last pass.
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!condition() && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10 * 1000);
    }
    return condition();
}

// The browser is another X client: while any dialog or message box is open, neither a
// click nor a keystroke can reach it.
TEST_F(Dialogs, InputStaysOnTheDialogWhileItIsOpen) {
    // Other clients must have free input before any dialog opens, or the grab check inside the
    // step would prove nothing.
    ASSERT_TRUE(input_free_for_other_clients());
    robot.then([](GtkWidget* dialog) {
        // The grab may follow the mapping of the dialog after a delay, so the step polls with soon
        // instead of checking once.
        EXPECT_TRUE(soon([] { return !input_free_for_other_clients(); }));
        click(dialog, cancel_button);
    });
    EXPECT_EQ(enter(), -1);
    EXPECT_TRUE(input_free_for_other_clients()) << "the PIN dialog kept the grab";
    robot.then([](GtkWidget* dialog) {
        EXPECT_TRUE(soon([] { return !input_free_for_other_clients(); }));
        gtk_button_clicked(GTK_BUTTON(first_shown(dialog, GTK_TYPE_BUTTON)));
    });
    EXPECT_EQ(message_box("x"), 0);
    EXPECT_TRUE(input_free_for_other_clients()) << "the message box kept the grab";
}

// A program that holds the keyboard does not keep the dialog from opening; once it lets
// go, the dialog takes the input.
TEST_F(Dialogs, OpensWhileAnotherProgramHoldsTheKeyboard) {
    // Another client takes the keyboard before the dialog opens. The step releases it and then
    // waits for the dialog to take over the input before typing.
    ASSERT_TRUE(hold_keyboard_elsewhere());
    robot.then([](GtkWidget* dialog) {
        let_go_of_keyboard_elsewhere();
        EXPECT_TRUE(soon([] { return !input_free_for_other_clients(); }));
        type_keys(dialog, pin_field, "42");
        click(dialog, ok_button);
    });
    EXPECT_EQ(enter(), 1);
    EXPECT_STREQ(pin, "42");
    // Releasing again covers a step that never ran, and once the dialog has returned no grab may
    // remain.
    let_go_of_keyboard_elsewhere();
    EXPECT_TRUE(input_free_for_other_clients());
}

TEST_F(Dialogs, NoSecondDialogWhileOneIsOpen) {
    robot.then([](GtkWidget* dialog) {
        char second[pin_buffer_size];
        // A call made while a dialog is open answers 0 at once without a second dialog, and the
        // first dialog stays the one showing.
        EXPECT_EQ(pin_dialog_enter(second, pin_buffer_size, digits_only, DevicePicture::card), 0);
        EXPECT_EQ(message_box("nested"), 0);
        EXPECT_EQ(showing_dialog(), dialog);
        click(dialog, cancel_button);
    });
    EXPECT_EQ(enter(), -1);
}

// A host that tears down every window of the process takes the dialog with it.
TEST_F(Dialogs, ADialogDestroyedByOthersCountsAsCancelled) {
    // Destroying the dialog from outside ends its run. The entry answers −1 and zeroes the two
    // typed digits, and the change answers 0.
    robot.then([](GtkWidget* dialog) {
        type_keys(dialog, pin_field, "12");
        gtk_widget_destroy(dialog);
    });
    EXPECT_EQ(enter(), -1);
    EXPECT_TRUE(all_zero(pin, pin_buffer_size));
    robot.then([](GtkWidget* dialog) {
        type_keys(dialog, old_field, "12");
        gtk_widget_destroy(dialog);
    });
    EXPECT_EQ(change(), 0);
}

// The browser tests answer the dialog as a keyboard user would, through the X server. With
// no window manager "windowactivate" fails; "windowfocus" gives the X input focus, and
// "type" and "key" without a window go through XTEST to it ("type" in the same chain
// would target the window with XSendEvent, which GTK's toplevel does not receive).
TEST_F(Dialogs, AKeyboardUserTypesIntoThePinEntry) {
    int xdotool_status = -1;
    // xdotool runs on its own thread because enter() blocks this one in the dialog's loop. timeout
    // limits the search to 10 seconds, and the dot in the title pattern matches whatever character
    // separates the two words.
    std::thread user([&xdotool_status] {
        xdotool_status = std::system(
            "timeout 10 xdotool search --sync --name 'Zelmar.Ovrex' windowfocus --sync %1 && "
            "xdotool type --delay 20 4321 && xdotool key Return");
    });
    int result = enter();
    // The thread is joined before its exit status is read, and only after the dialog has returned.
    user.join();
    EXPECT_EQ(xdotool_status, 0);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(pin, "4321");
}

}  // namespace
