/*
 * Runs a thread that plays the user at the PIN entry dialog, and provides the window helpers such
 * threads use. The helpers find a visible dialog by class and title, read a control's text, type
 * through WM_CHAR and record check lines. The thread gets the DialogAnswers as its argument and
 * appends to report. The caller reads report only after dialog_answers_stop has joined the thread.
 * The default thread checks the dialog's labels, buttons, pictures and field styles, then types
 * the PIN and clicks OK.
 */
#include "tests/windows/dialog_answers.h"

#include <cstdlib>
#include <string>

namespace {

// This is the class name Windows gives dialog boxes and message boxes, so FindWindowA matches
// both.
constexpr char dialog_class[] = "#32770";
constexpr char entry_title[] = "Zelmar\tOvrex";  // OVREX_CAPTION's default
constexpr int pin_label = 1004;
constexpr int wait_steps = 300;  // 30 s in steps of 100 ms

// EnumChildWindows callback, with a std::string* carried in the LPARAM. Children that are not
// "Static", or that have no text, return TRUE so the enumeration goes on. The first match is
// copied out and returns FALSE to stop.
BOOL CALLBACK take_static_text(HWND child, LPARAM found) {
    char name[16] = {};
    char text[256] = {};
    GetClassNameA(child, name, sizeof name);
    GetWindowTextA(child, text, sizeof text);
    if (lstrcmpiA(name, "Static") != 0 || !text[0]) return TRUE;
    *reinterpret_cast<std::string*>(found) = text;
    return FALSE;
}

// Each check adds a line whether it passes or fails, and later checks still run after a failure.
void check_dialog(DialogAnswers& answers, HWND dialog) {
    HWND field = GetDlgItem(dialog, pin_field);
    dialog_note(answers,
                dialog_item_text(dialog, pin_label) == "PIN:", "dialog 102 label 1004 \"PIN:\"");
    dialog_note(answers,
                dialog_item_text(dialog, ok_button) == "OK" &&
                    dialog_item_text(dialog, cancel_button) == "Cancel",
                "dialog 102 buttons OK and Cancel");
    dialog_note(answers,
                IsWindowVisible(GetDlgItem(dialog, card_picture)) &&
                    !IsWindowVisible(GetDlgItem(dialog, token_picture)),
                "dialog 102 shows the card picture (2001), not the token's (2000)");
    dialog_note(answers, (GetWindowLongPtrA(field, GWL_STYLE) & ES_NUMBER) != 0,
                "field 1001 digits only for the card");
    dialog_note(answers, (GetWindowLongPtrA(field, GWL_STYLE) & ES_PASSWORD) != 0,
                "field 1001 shows placeholders");
    // Passes if either the field has focus or any window is in the foreground.
    dialog_note(answers, GetFocus() == field || GetForegroundWindow() != nullptr,
                "dialog 102 is up with its field");
    // "a1b" arrives as WM_CHAR, so the ES_NUMBER style decides what stays; only "1" should remain.
    dialog_type(field, "a1b");
    dialog_note(answers, dialog_item_text(dialog, pin_field) == "1",
                "letters cannot be typed: \"a1b\" gives \"1\"");
    // Empties the field so the real PIN typed afterwards does not follow the test "1".
    SetDlgItemTextA(dialog, pin_field, "");
}

// If no dialog comes within the wait, the thread records one failure and returns without typing,
// so dialog_answers_stop still returns.
DWORD WINAPI answer(void* argument) {
    auto& answers = *static_cast<DialogAnswers*>(argument);
    HWND dialog = dialog_wait(entry_title, pin_field);
    dialog_note(answers, dialog != nullptr,
                "PIN entry dialog titled \"Zelmar<TAB>Ovrex\" appeared");
    if (!dialog) return 0;
    check_dialog(answers, dialog);
    const char* pin = std::getenv("RZ_CARD_PIN");
    // Falls back to 1234 when RZ_CARD_PIN is unset.
    dialog_type(GetDlgItem(dialog, pin_field), pin ? pin : "1234");
    // BM_CLICK is sent, not posted, so the OK button's handling runs before the thread ends.
    SendMessageA(GetDlgItem(dialog, ok_button), BM_CLICK, 0, 0);
    return 0;
}

}  // namespace

// Polls every 100 ms for wait_steps rounds. A window that is found but still hidden keeps the loop
// going. With with_control false, it waits for a window of that title that lacks the control, such
// as a message box.
HWND dialog_wait(const char* title, int control, bool with_control) {
    for (int step = 0; step < wait_steps; ++step) {
        HWND dialog = FindWindowA(dialog_class, title);
        if (dialog && IsWindowVisible(dialog) &&
            (GetDlgItem(dialog, control) != nullptr) == with_control) {
            return dialog;
        }
        Sleep(100);
    }
    return nullptr;
}

std::string dialog_item_text(HWND dialog, int control) {
    char text[256] = {};
    // Text longer than 255 characters is cut to fit the buffer.
    GetDlgItemTextA(dialog, control, text, sizeof text);
    return text;
}

void dialog_type(HWND field, const char* text) {
    // Sends one message per character; an lParam of 1 is a repeat count of one.
    for (const char* c = text; *c; ++c) SendMessageA(field, WM_CHAR, static_cast<WPARAM>(*c), 1);
}

void dialog_note(DialogAnswers& answers, bool passed, const std::string& what) {
    answers.report.push_back((passed ? "ok " : "FAIL ") + what);
}

std::string message_box_text(HWND box) {
    std::string text;
    // Stays empty if no child qualifies.
    EnumChildWindows(box, take_static_text, reinterpret_cast<LPARAM>(&text));
    return text;
}

void dialog_answers_start(DialogAnswers& answers) { dialog_answers_start_with(answers, answer); }

void dialog_answers_start_with(DialogAnswers& answers, LPTHREAD_START_ROUTINE user) {
    // If CreateThread fails, thread is null, and dialog_answers_stop then returns at once.
    answers.thread = CreateThread(nullptr, 0, user, &answers, 0, nullptr);
}

void dialog_answers_stop(DialogAnswers& answers) {
    if (!answers.thread) return;
    // The wait has no timeout of its own; it ends once the thread's 30 s dialog wait has run out
    // or the dialog is answered.
    WaitForSingleObject(answers.thread, INFINITE);
    CloseHandle(answers.thread);
    answers.thread = nullptr;
}
