#include "ui/dialogs.h"

// The GTK 2 dialogs are not built yet: no dialog can be shown.
const DialogBackend* dialog_platform_backend() { return nullptr; }

namespace {
unsigned long owner = 0;
}

unsigned long owner_window() { return owner; }
void owner_window_set(unsigned long window) { owner = window; }
