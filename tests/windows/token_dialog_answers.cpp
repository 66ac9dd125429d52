/*
 * Drives the plug-in's PIN dialogs from another thread: each routine is a thread start function
 * given a DialogAnswers, in which dialog_note records every check. A routine waits for its dialog
 * by caption and field, checks the picture, the labels and that each PIN field takes letters, then
 * types PINs, presses OK and answers the message box that follows. A dialog that does not appear
 * is noted as failed and ends the routine.
 */
#include "tests/windows/token_dialog_answers.h"

#include <string>

namespace {

constexpr char surplus[] = "-and-more-than-fits";  // typed after the PIN, dropped by the dialog
constexpr int old_pin_field = 1006;
constexpr int new_pin_field = 1008;
constexpr int repeat_field = 1010;

// A field styled ES_NUMBER would refuse letters.
bool any_characters(HWND field) { return (GetWindowLongPtrA(field, GWL_STYLE) & ES_NUMBER) == 0; }

void check_token_picture(DialogAnswers& answers, HWND dialog, const std::string& which) {
    dialog_note(answers,
                IsWindowVisible(GetDlgItem(dialog, token_picture)) &&
                    !IsWindowVisible(GetDlgItem(dialog, card_picture)),
                which + " shows the token picture (2000), not the card's (2001)");
}

// Letters go into `field` as typed; the field is emptied again.
void check_letters_typed(DialogAnswers& answers, HWND dialog, int field, const std::string& which) {
    HWND control = GetDlgItem(dialog, field);
    // Mixed letters and digits show that the field is not limited to numbers; emptying it
    // afterwards keeps later typing from appending to them.
    dialog_type(control, "a1b");
    dialog_note(answers, any_characters(control) && dialog_item_text(dialog, field) == "a1b",
                which + " field " + std::to_string(field) + " takes letters: \"a1b\" stays");
    SetDlgItemTextA(dialog, field, "");
}

// The message box with the plug-in's caption: its text checked, then OK pressed.
void answer_message_box(DialogAnswers& answers, const std::string& expected) {
    HWND box = dialog_wait(token_caption, pin_field, false);
    const std::string text = box ? message_box_text(box) : "<none>";
    dialog_note(answers, box && text == expected,
                "message box \"" + text + "\" captioned with OVREX_CAPTION as set by the page");
    if (box) SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

void type_into(HWND dialog, int field, const std::string& text) {
    dialog_type(GetDlgItem(dialog, field), text.c_str());
}

}  // namespace

DWORD WINAPI token_sign_user(void* argument) {
    auto& answers = *static_cast<DialogAnswers*>(argument);
    HWND dialog = dialog_wait(token_caption, pin_field);
    dialog_note(answers, dialog != nullptr, "PIN entry dialog titled with OVREX_CAPTION as set");
    if (!dialog) return 0;
    check_token_picture(answers, dialog, "dialog 102");
    check_letters_typed(answers, dialog, pin_field, "dialog 102");
    // The wrong PIN comes first, so the dialog must report "Bad PIN!" and open again before the
    // right PIN is typed.
    type_into(dialog, pin_field, "wrong-pin");
    SendMessageA(GetDlgItem(dialog, ok_button), BM_CLICK, 0, 0);
    answer_message_box(answers, "Bad PIN!");
    dialog = dialog_wait(token_caption, pin_field);
    dialog_note(answers, dialog != nullptr, "PIN entry dialog asked again after the wrong PIN");
    if (!dialog) return 0;
    type_into(dialog, pin_field, std::string(token_pin_28) + surplus);
    SendMessageA(GetDlgItem(dialog, ok_button), BM_CLICK, 0, 0);
    return 0;
}

DWORD WINAPI token_change_user(void* argument) {
    auto& answers = *static_cast<DialogAnswers*>(argument);
    HWND dialog = dialog_wait(token_change_caption, old_pin_field);
    dialog_note(answers, dialog != nullptr,
                "PIN change dialog titled with OVREX_CAPTION_CHANGE_PIN as set");
    if (!dialog) return 0;
    // The labels are matched by exact text, leading space and tab included.
    dialog_note(answers,
                dialog_item_text(dialog, 1007) == " Old PIN:" &&
                    dialog_item_text(dialog, 1009) == " New PIN:" &&
                    dialog_item_text(dialog, 1011) == "\tRe-enter:",
                "dialog 101 labels from OLDPIN_NAME, NEWPIN_NAME, REENTER_NAME");
    dialog_note(answers,
                dialog_item_text(dialog, ok_button) == "OK" &&
                    dialog_item_text(dialog, cancel_button) == "Cancel",
                "dialog 101 buttons OK and Cancel");
    check_token_picture(answers, dialog, "dialog 101");
    // Each of the three PIN fields must take letters.
    for (int field : {old_pin_field, new_pin_field, repeat_field}) {
        check_letters_typed(answers, dialog, field, "dialog 101");
    }
    type_into(dialog, old_pin_field, std::string(token_pin_28) + surplus);
    // The same new PIN goes in both fields, so the change can succeed and "Pin changed." must
    // follow.
    type_into(dialog, new_pin_field, "new-PIN");
    type_into(dialog, repeat_field, "new-PIN");
    SendMessageA(GetDlgItem(dialog, ok_button), BM_CLICK, 0, 0);
    answer_message_box(answers, "Pin changed.");
    return 0;
}
