/*
 * Drives GTK dialogs from a repeating GLib timeout. On each tick it finds the mapped dialog and
 * runs one queued step on it, so the steps run inside whatever main loop the dialog under test is
 * spinning. The constructor registers the timer and the destructor removes it, failing the test if
 * any steps are left. Once a fixed deadline passes, the robot closes the showing dialog instead of
 * running steps. The free helpers walk the widget tree by name or by type to read what is shown,
 * and they deliver key presses, text insertions and clicks to named widgets.
 */
#include "tests/dialogs/dialog_robot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/dialogs/x11_window.h"

namespace {

// Steps are tried every 20 ms. The 15-second deadline counts from the robot's construction, not
// from each step.
constexpr guint tick_milliseconds = 20;
constexpr gint64 patience_microseconds = 15 * G_USEC_PER_SEC;

// gdk_flush sends queued requests to the X server. The loop then handles every event already
// pending without blocking, so a simulated key has taken effect before the helper returns.
void process_pending_events() {
    gdk_flush();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

struct Search {
    const char* name;
    GtkWidget* found;
};

// Searches depth first, and gtk_container_forall includes internal children. The first widget
// whose name matches wins, and later matches are ignored.
void search_named(GtkWidget* widget, gpointer data) {
    auto* search = static_cast<Search*>(data);
    if (search->found) return;
    if (g_strcmp0(gtk_widget_get_name(widget), search->name) == 0) {
        search->found = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), search_named, data);
}

struct Count {
    GType type;
    int shown;
    GtkWidget* first;
    std::string label;
    bool label_found;
};

// A hidden widget is skipped together with its whole subtree.
void count_widgets(GtkWidget* widget, gpointer data) {
    auto* count = static_cast<Count*>(data);
    if (!gtk_widget_get_visible(widget)) return;
    // The post-increment test is true only while shown was still 0, so first keeps the first
    // visible widget of the type.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, count->type) && !count->shown++) count->first = widget;
    if (GTK_IS_LABEL(widget) && count->label == gtk_label_get_text(GTK_LABEL(widget)))
        count->label_found = true;
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), count_widgets, data);
}

// A missing name, or a widget that is not an entry, records a failure and returns null so that the
// caller can stop.
GtkWidget* field(GtkWidget* dialog, const char* name) {
    GtkWidget* widget = find_named(dialog, name);
    EXPECT_TRUE(widget && GTK_IS_ENTRY(widget)) << "no edit field " << name;
    return widget && GTK_IS_ENTRY(widget) ? widget : nullptr;
}

}  // namespace

// The timer carries this as its data, so the robot must stay at one address. The header deletes
// copying, which also leaves no implicit move.
DialogRobot::DialogRobot()
    : timer_(g_timeout_add(tick_milliseconds, tick, this)),
      deadline_(g_get_monotonic_time() + patience_microseconds) {}

DialogRobot::~DialogRobot() {
    g_source_remove(timer_);
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps never ran";
}

DialogRobot& DialogRobot::then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

// Runs at most one step per tick, and only while a dialog is mapped, so a step waits for the next
// dialog to appear. G_SOURCE_CONTINUE keeps the timer alive until the destructor removes it.
gboolean DialogRobot::tick(gpointer data) {
    auto* robot = static_cast<DialogRobot*>(data);
    GtkWidget* dialog = showing_dialog();
    if (g_get_monotonic_time() > robot->deadline_) {
        robot->give_up(dialog);
    } else if (dialog && !robot->steps_.empty()) {
        // The step is moved out and popped before it runs, so a step that opens a nested dialog
        // loop or queues more steps finds the queue already advanced.
        Step step = std::move(robot->steps_.front());
        robot->steps_.pop_front();
        step(dialog);
    }
    return G_SOURCE_CONTINUE;
}

// A dialog that outlives the test's patience is closed so that the test ends and fails.
void DialogRobot::give_up(GtkWidget* dialog) {
    // With no dialog showing nothing happens, and each later tick past the deadline tries again.
    if (!dialog) return;
    ADD_FAILURE() << "dialog \"" << title_of(dialog) << "\" still open after the test's steps";
    // Clearing the queue keeps stale steps off the next dialog and leaves the destructor with
    // nothing more to report.
    steps_.clear();
    // A delete-event response ends the dialog's run as a close by the user would.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

GtkWidget* find_named(GtkWidget* root, const char* name) {
    Search search = {name, nullptr};
    search_named(root, &search);
    return search.found;
}

// When several dialogs are mapped, the last one in the toplevel list is returned. Only the list is
// freed; its windows are not unreferenced.
GtkWidget* showing_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = static_cast<GtkWidget*>(item->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_mapped(window)) found = window;
    }
    g_list_free(windows);
    return found;
}

std::string title_of(GtkWidget* dialog) {
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    return title ? title : "";
}

// Tries label, then button, then entry. A name matching none of them records a failure and yields
// an empty string.
std::string text_of(GtkWidget* dialog, const char* name) {
    GtkWidget* widget = find_named(dialog, name);
    const char* text = nullptr;
    if (widget && GTK_IS_LABEL(widget)) text = gtk_label_get_text(GTK_LABEL(widget));
    if (widget && GTK_IS_BUTTON(widget)) text = gtk_button_get_label(GTK_BUTTON(widget));
    if (widget && GTK_IS_ENTRY(widget)) text = gtk_entry_get_text(GTK_ENTRY(widget));
    EXPECT_TRUE(text) << "no widget with text named " << name;
    return text ? text : "";
}

// Checks mapped rather than visible, so a widget inside a hidden parent counts as not shown.
bool is_shown(GtkWidget* dialog, const char* name) {
    GtkWidget* widget = find_named(dialog, name);
    EXPECT_TRUE(widget) << "no widget named " << name;
    return widget && gtk_widget_get_mapped(widget);
}

// count_shown and first_shown pass an empty label text and read only shown or first. shows_label
// reads only label_found.
int count_shown(GtkWidget* root, GType type) {
    Count count = {type, 0, nullptr, "", false};
    count_widgets(root, &count);
    return count.shown;
}

GtkWidget* first_shown(GtkWidget* root, GType type) {
    Count count = {type, 0, nullptr, "", false};
    count_widgets(root, &count);
    return count.first;
}

bool shows_label(GtkWidget* root, const std::string& text) {
    Count count = {GTK_TYPE_LABEL, 0, nullptr, text, false};
    count_widgets(root, &count);
    return count.label_found;
}

void type_keys(GtkWidget* dialog, const char* field_name, const std::string& keys) {
    for (char key : keys) {
        // Uppercase letters carry the Shift modifier so the event matches what a keyboard sends;
        // every other character is sent unmodified.
        auto shift = g_ascii_isupper(key) ? GDK_SHIFT_MASK : GdkModifierType(0);
        press_key(dialog, field_name, gdk_unicode_to_keyval(static_cast<guchar>(key)), shift);
    }
}

void press_key(GtkWidget* dialog, const char* field_name, guint keyval, GdkModifierType modifiers) {
    // With no field name the key goes to the window's focus widget, and nothing is sent when no
    // widget has the focus.
    GtkWidget* target =
        field_name ? field(dialog, field_name) : gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!target) return;
    // Grabbing the focus selects the field's text, which the next key would replace.
    if (!gtk_widget_is_focus(target)) gtk_widget_grab_focus(target);
    // Moving the cursor to the end makes each key append instead of replacing the text that
    // grabbing the focus selected.
    if (GTK_IS_EDITABLE(target)) gtk_editable_set_position(GTK_EDITABLE(target), -1);
    GdkWindow* window = gtk_widget_get_window(target);
    // Both a press and a release are simulated, and each must be accepted by GDK.
    for (GdkEventType kind : {GDK_KEY_PRESS, GDK_KEY_RELEASE})
        EXPECT_TRUE(gdk_test_simulate_key(window, -1, -1, keyval, modifiers, kind));
    // Handling the pending events lets the field hold the key before the next key or step.
    process_pending_events();
}

void paste_text(GtkWidget* dialog, const char* field_name, const char* text) {
    GtkWidget* entry = field(dialog, field_name);
    if (!entry) return;
    // Inserts the whole text at the cursor in one call, with no key events and no change of focus,
    // the way a paste would.
    gint position = gtk_editable_get_position(GTK_EDITABLE(entry));
    gtk_editable_insert_text(GTK_EDITABLE(entry), text, -1, &position);
}

void click(GtkWidget* dialog, const char* button_name) {
    GtkWidget* button = find_named(dialog, button_name);
    // ASSERT_TRUE returns only from this helper, so the calling step goes on after a missing
    // button.
    ASSERT_TRUE(button && GTK_IS_BUTTON(button)) << "no button " << button_name;
    gtk_button_clicked(GTK_BUTTON(button));
}

void click_close_box(GtkWidget* dialog) {
    // Handling the pending events afterwards lets the dialog react to the close request before the
    // step returns.
    send_close_request(dialog);
    process_pending_events();
}

void save_screenshot(GtkWidget* dialog, const char* name) {
    const char* folder = std::getenv("RZ_DIALOG_SCREENSHOTS");
    // Without RZ_DIALOG_SCREENSHOTS set, nothing is captured and the test is unaffected.
    if (!folder) return;
    // Pending events are handled first so the capture shows the window redrawn with the step's
    // latest input.
    process_pending_events();
    GdkWindow* window = gtk_widget_get_window(dialog);
    gint width = 0, height = 0;
    gdk_drawable_get_size(window, &width, &height);
    // A null destination makes GDK allocate a new pixbuf covering the whole window; the pixbuf is
    // unreferenced after saving.
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, 0, 0, 0, 0, width, height);
    ASSERT_TRUE(shot);
    std::string path = std::string(folder) + "/" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(shot);
}
