#include <windows.h>

#include "ui/dialogs.h"

// A console program (a test host) has no active window of its own worth owning a dialog:
// the desktop's foreground window stands in. A browser's plug-in thread has the browser
// window active, so Windows itself names the owner and the window the browser handed
// over (owner_window_set) is not needed.
uintptr_t owner_window() {
    HWND window = GetConsoleWindow() ? GetForegroundWindow() : GetActiveWindow();
    return reinterpret_cast<uintptr_t>(window);
}

void owner_window_set(uintptr_t) {}
