// Threads that play the user at the token's dialogs, opened by the plug-in under the captions
// the page set: the PIN entry dialog (a wrong PIN, its message box, then a PIN longer than the
// dialog takes) and the PIN change dialog (its message box after the change).
#pragma once

#include "tests/windows/dialog_answers.h"

inline constexpr char token_caption[] = "RZ token\tcaption";         // set as OVREX_CAPTION
inline constexpr char token_change_caption[] = "RZ change caption";  // OVREX_CAPTION_CHANGE_PIN
// The token's PIN for signing: exactly the 28 characters the entry dialog passes on.
inline constexpr char token_pin_28[] = "token-PIN-of-28-characters!!";
// The token's PIN for the change: the 27 characters the change dialog passes on.
inline constexpr char token_pin_27[] = "token-PIN-of-28-characters!";

DWORD WINAPI token_sign_user(void* answers);
DWORD WINAPI token_change_user(void* answers);
