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

// Whether another X client (as the browser is) can take the keyboard and the pointer now;
// it lets them go at once.
bool input_free_for_other_clients();
// Another X client takes the keyboard and holds it until it lets go; false when it could
// not take it.
bool hold_keyboard_elsewhere();
void let_go_of_keyboard_elsewhere();
