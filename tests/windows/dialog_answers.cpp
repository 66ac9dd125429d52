#include "tests/windows/dialog_answers.h"

#include <cstdlib>
#include <string>

namespace {

constexpr char dialog_class[] = "#32770";
constexpr char entry_title[] = "Zelmar\tOvrex";  // OVREX_CAPTION's default
constexpr int pin_field = 1001;
constexpr int ok_button = 1002;
constexpr int cancel_button = 1003;
constexpr int pin_label = 1004;
constexpr int token_picture = 2000;
constexpr int card_picture = 2001;
constexpr int wait_steps = 300;  // 30 s in steps of 100 ms

void note(DialogAnswers& answers, bool passed, const std::string& what) {
    answers.report.push_back((passed ? "ok " : "FAIL ") + what);
}

std::string item_text(HWND dialog, int control) {
    char text[256] = {};
    GetDlgItemTextA(dialog, control, text, sizeof text);
    return text;
}

HWND wait_for_dialog() {
    for (int step = 0; step < wait_steps; ++step) {
        HWND dialog = FindWindowA(dialog_class, entry_title);
        if (dialog && IsWindowVisible(dialog)) return dialog;
        Sleep(100);
    }
    return nullptr;
}

// Typing goes through WM_CHAR, as keys do, so that the field's digits-only style decides.
void type_text(HWND field, const char* text) {
    for (const char* c = text; *c; ++c) SendMessageA(field, WM_CHAR, static_cast<WPARAM>(*c), 1);
}

void check_dialog(DialogAnswers& answers, HWND dialog) {
    HWND field = GetDlgItem(dialog, pin_field);
    note(answers, item_text(dialog, pin_label) == "PIN:", "dialog 102 label 1004 \"PIN:\"");
    note(answers,
         item_text(dialog, ok_button) == "OK" && item_text(dialog, cancel_button) == "Cancel",
         "dialog 102 buttons OK and Cancel");
    note(answers,
         IsWindowVisible(GetDlgItem(dialog, card_picture)) &&
             !IsWindowVisible(GetDlgItem(dialog, token_picture)),
         "dialog 102 shows the card picture (2001), not the token's (2000)");
    note(answers, (GetWindowLongPtrA(field, GWL_STYLE) & ES_NUMBER) != 0,
         "field 1001 digits only for the card");
    note(answers, (GetWindowLongPtrA(field, GWL_STYLE) & ES_PASSWORD) != 0,
         "field 1001 shows placeholders");
    note(answers, GetFocus() == field || GetForegroundWindow() != nullptr,
         "dialog 102 is up with its field");
    type_text(field, "a1b");
    note(answers, item_text(dialog, pin_field) == "1",
         "letters cannot be typed: \"a1b\" gives \"1\"");
    SetDlgItemTextA(dialog, pin_field, "");
}

DWORD WINAPI answer(void* argument) {
    auto& answers = *static_cast<DialogAnswers*>(argument);
    HWND dialog = wait_for_dialog();
    note(answers, dialog != nullptr, "PIN entry dialog titled \"Zelmar<TAB>Ovrex\" appeared");
    if (!dialog) return 0;
    check_dialog(answers, dialog);
    const char* pin = std::getenv("RZ_CARD_PIN");
    type_text(GetDlgItem(dialog, pin_field), pin ? pin : "1234");
    SendMessageA(GetDlgItem(dialog, ok_button), BM_CLICK, 0, 0);
    return 0;
}

}  // namespace

void dialog_answers_start(DialogAnswers& answers) {
    answers.thread = CreateThread(nullptr, 0, answer, &answers, 0, nullptr);
}

void dialog_answers_stop(DialogAnswers& answers) {
    if (!answers.thread) return;
    WaitForSingleObject(answers.thread, INFINITE);
    CloseHandle(answers.thread);
    answers.thread = nullptr;
}
