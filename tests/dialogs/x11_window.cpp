/*
 * Test helpers that talk to the X server directly. They send a dialog the close request a window
 * manager would send, and read the window the dialog is transient for. A second X connection,
 * opened on first use, plays another client: it owns plain windows and may grab the keyboard or
 * pointer. That connection stays open for the rest of the process, and the destroy and release
 * helpers do nothing before it exists. A keyboard taken with hold_keyboard_elsewhere stays held
 * until let_go_of_keyboard_elsewhere is called.
 */
#include "tests/dialogs/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

// The dialog must be realized so that it has a GdkWindow. Format 32 lets the atoms fit in data.l.
// With an empty event mask and no propagation, X delivers the message only to the client that
// created the window, which is GDK's connection.
void send_close_request(GtkWidget* dialog) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    Display* display = GDK_WINDOW_XDISPLAY(window);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, GDK_WINDOW_XID(window), False, NoEventMask, &event);
    // XSendEvent only buffers the request; syncing puts it at the server before the test goes on
    // to wait for the dialog's reaction.
    XSync(display, False);
}

unsigned long transient_parent(GtkWidget* dialog) {
    Window parent = 0;
    GdkWindow* window = gtk_widget_get_window(dialog);
    // XGetTransientForHint returns zero when the window has no WM_TRANSIENT_FOR property, so 0
    // means no parent.
    if (!XGetTransientForHint(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &parent))
        return 0;
    return parent;
}

namespace {

// The browser's windows belong to another X connection than GDK's; so do these, which
// also keeps their ids from being reused by GDK's next window.
Display* foreign_connection = nullptr;

Display* other_client() {
    // Stays null when no display can be opened, and callers then answer 0 or false.
    if (!foreign_connection) foreign_connection = XOpenDisplay(nullptr);
    return foreign_connection;
}

bool grab_keyboard(Display* display) {
    // A grab on the root window succeeds only while no other client holds the keyboard.
    return XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                         CurrentTime) == GrabSuccess;
}

}  // namespace

unsigned long new_foreign_window() {
    constexpr unsigned width = 800, height = 600;
    Display* display = other_client();
    if (!display) return 0;
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, window);
    // Mapping and syncing before the id is returned lets GDK's connection already see the window
    // when the test hands it on.
    XSync(display, False);
    return window;
}

void destroy_foreign_window(unsigned long window) {
    if (!foreign_connection) return;
    XDestroyWindow(foreign_connection, window);
    XSync(foreign_connection, False);
}

bool input_free_for_other_clients() {
    Display* display = other_client();
    if (!display) return false;
    const bool keyboard = grab_keyboard(display);
    // Each grab is let go at once, so the probe never keeps input. The keyboard is released before
    // the pointer is tried, so the two answers do not affect each other.
    if (keyboard) XUngrabKeyboard(display, CurrentTime);
    const bool pointer =
        XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                     GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
    if (pointer) XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return keyboard && pointer;
}

bool hold_keyboard_elsewhere() {
    Display* display = other_client();
    if (!display || !grab_keyboard(display)) return false;
    // Syncing makes the grab take effect at the server before the test opens or drives a dialog.
    XSync(display, False);
    return true;
}

void let_go_of_keyboard_elsewhere() {
    if (!foreign_connection) return;
    XUngrabKeyboard(foreign_connection, CurrentTime);
    XSync(foreign_connection, False);
}
