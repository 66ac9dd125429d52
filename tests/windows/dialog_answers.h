// A thread that plays the user at the PIN entry dialog of the plug-in's own module: it
// waits for the dialog, checks what it shows, types the PIN (RZ_CARD_PIN, default 1234)
// and presses OK.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DialogAnswers {
    HANDLE thread = nullptr;
    std::vector<std::string> report;  // "ok ..." or "FAIL ..." lines, read after stop
};

// Starts the thread; `answers` must stay in place until dialog_answers_stop.
void dialog_answers_start(DialogAnswers& answers);
// Starts `user` as the thread instead, with `answers` as its argument.
void dialog_answers_start_with(DialogAnswers& answers, LPTHREAD_START_ROUTINE user);
// Waits for the thread (the dialog has been answered or never came).
void dialog_answers_stop(DialogAnswers& answers);

// What such a thread uses to play the user.
inline constexpr int pin_field = 1001;
inline constexpr int ok_button = 1002;
inline constexpr int cancel_button = 1003;
inline constexpr int token_picture = 2000;
inline constexpr int card_picture = 2001;
// The visible dialog or message box titled `title` that has (or lacks) control `control`,
// waited for up to 30 s; null when none came.
HWND dialog_wait(const char* title, int control, bool with_control = true);
std::string dialog_item_text(HWND dialog, int control);
// Types through WM_CHAR, as keys do, so that a field's digits-only style decides.
void dialog_type(HWND field, const char* text);
void dialog_note(DialogAnswers& answers, bool passed, const std::string& what);
// The text a message box shows (its one static control with text).
std::string message_box_text(HWND box);
