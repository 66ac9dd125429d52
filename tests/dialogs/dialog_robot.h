// Plays the user at the real GTK dialogs from inside the test process: the steps run one
// per tick of the dialog's own modal loop, on whichever dialog is on screen.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>

class DialogRobot {
public:
    using Step = std::function<void(GtkWidget* dialog)>;

    DialogRobot();
    ~DialogRobot();
    DialogRobot(const DialogRobot&) = delete;
    DialogRobot& operator=(const DialogRobot&) = delete;

    // Queues a step; it runs once a dialog is showing.
    DialogRobot& then(Step step);
    bool all_steps_ran() const { return steps_.empty(); }

private:
    static gboolean tick(gpointer robot);
    void give_up(GtkWidget* dialog);

    std::deque<Step> steps_;
    guint timer_ = 0;
    gint64 deadline_ = 0;
};

// The widget named `name` (a control id) inside `root`, or null.
GtkWidget* find_named(GtkWidget* root, const char* name);
// The GTK dialog that is on screen, or null.
GtkWidget* showing_dialog();

// What the user sees.
std::string title_of(GtkWidget* dialog);
std::string text_of(GtkWidget* dialog, const char* name);  // label, button or edit field
bool is_shown(GtkWidget* dialog, const char* name);
int count_shown(GtkWidget* root, GType type);
GtkWidget* first_shown(GtkWidget* root, GType type);
bool shows_label(GtkWidget* root, const std::string& text);

// What the user does: keys go through the X server and the toolkit's event path into the
// edit field (null: into the widget that has the focus).
void type_keys(GtkWidget* dialog, const char* field_name, const std::string& keys);
void press_key(GtkWidget* dialog, const char* field_name, guint keyval,
               GdkModifierType modifiers = GdkModifierType(0));
void paste_text(GtkWidget* dialog, const char* field_name, const char* text);
void click(GtkWidget* dialog, const char* button_name);
void click_close_box(GtkWidget* dialog);

// Saves the dialog as NAME.png in the folder named by RZ_DIALOG_SCREENSHOTS, if set.
void save_screenshot(GtkWidget* dialog, const char* name);
