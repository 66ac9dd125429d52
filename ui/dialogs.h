// The user interface that the drivers use: the PIN entry and PIN change dialogs and the
// message box. The toolkit sits behind a backend table so another host (or a test) can
// supply its own.
#pragma once

#include <cstdint>

#include "ui/device_pictures.h"

// Sizes the drivers use for their PIN buffers.
inline constexpr int pin_buffer_size = 30;
inline constexpr int pin_change_size = 29;

// Fills `pin` with zeros, shows the PIN entry dialog modally with the picture of the
// device that asks. Returns 1 when the user confirmed a non-empty PIN (now in `pin`), -1
// when the user cancelled, 0 otherwise (for example when no dialog can be shown).
int pin_dialog_enter(char* pin, int size, int digits_only, DevicePicture device);
// Fills the three buffers with zeros, shows the PIN change dialog modally. Returns 1
// when the user confirmed, else 0.
int pin_dialog_change(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
                      DevicePicture device);
// Shows `text` with the "OVREX_CAPTION" caption and one OK button; returns 0 when closed.
int message_box(const char* text);

// The native window that owns dialogs and message boxes (an X11 Window id, a Windows
// HWND), or 0. A pointer-sized integer holds either on every platform.
uintptr_t owner_window();
// The plug-in host tells the user interface which browser window it serves.
void owner_window_set(uintptr_t window);

// A host that serves many sites names the one asking (a page's origin), so the user sees
// who wants the PIN: the dialogs and message boxes then show it on a line of their own.
// Null or empty (the plug-in's case: it serves the page the browser shows) shows nothing.
void dialog_set_requester(const char* requester);
// The requester set last, or the empty text.
const char* dialog_requester();

// A toolkit's implementation of the three dialogs. The pointers receive the arguments
// unchanged (buffers already zeroed); the results are those of the functions above.
struct DialogBackend {
    int (*pin_enter)(char* pin, int size, int digits_only, DevicePicture device);
    int (*pin_change)(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
                      DevicePicture device);
    int (*message)(const char* text, const char* caption);
};

// Installs a backend; null restores the platform's own.
void dialog_set_backend(const DialogBackend* backend);
// The platform's own backend (GTK 2 on X11).
const DialogBackend* dialog_platform_backend();
