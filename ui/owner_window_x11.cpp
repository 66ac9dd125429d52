#include "ui/dialogs.h"

namespace {

// The browser's top-level X11 window, as the plug-in host learned it from the browser
// (NPNVnetscapeWindow); 0 until then. X11 has no notion of a thread's active window, so
// the window the browser names stands in for it.
uintptr_t browser_window = 0;

}  // namespace

uintptr_t owner_window() { return browser_window; }

void owner_window_set(uintptr_t window) { browser_window = window; }
