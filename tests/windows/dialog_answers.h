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
// Waits for the thread (the dialog has been answered or never came).
void dialog_answers_stop(DialogAnswers& answers);
