// X11 requests the dialog tests make themselves, kept apart because Xlib's macros (None,
// Bool) clash with GoogleTest's names.
#pragma once

#include <gtk/gtk.h>

// Sends WM_DELETE_WINDOW, as a window manager does when the user clicks the close box.
void send_close_request(GtkWidget* dialog);
// The window `dialog` is a transient for, or 0.
unsigned long transient_parent(GtkWidget* dialog);
// A window made with Xlib alone, unknown to GDK, as a browser's own window is.
unsigned long new_foreign_window();
void destroy_foreign_window(unsigned long window);
