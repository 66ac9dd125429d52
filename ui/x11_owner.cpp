#include "ui/dialogs.h"

namespace {

// The browser's top-level X11 window, as the plug-in host learned it from the browser
// (NPNVnetscapeWindow); 0 until then. X11 has no notion of a thread's active window, so
// the window the browser names stands in for it.
unsigned long browser_window = 0;

}  // namespace

unsigned long owner_window() { return browser_window; }

void owner_window_set(unsigned long window) { browser_window = window; }
