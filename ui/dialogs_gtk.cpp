// The dialogs on X11, built with GTK 2: the toolkit NPAPI browsers load on X11 (QtWebKit
// initialises GTK 2 in its own process, and GTK 3 cannot live beside it).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "signdata/wipe.h"
#include "ui/device_pictures.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

// One PIN field: its edit field and label, named by their control ids, and the label's key.
struct PinField {
    const char* entry_name;
    const char* label_name;
    const char* label_key;
};

struct PinDialogLayout {
    const char* title_key;
    const PinField* fields;
    int field_count;
    int required_count;  // the first fields that OK needs filled
};

constexpr PinField enter_fields[] = {{"1001", "1004", "ENTER_PIN"}};
constexpr PinField change_fields[] = {
    {"1006", "1007", "OLDPIN_NAME"},
    {"1008", "1009", "NEWPIN_NAME"},
    {"1010", "1011", "REENTER_NAME"},
};
constexpr PinDialogLayout enter_layout = {"OVREX_CAPTION", enter_fields, 1, 1};
constexpr PinDialogLayout change_layout = {"OVREX_CAPTION_CHANGE_PIN", change_fields, 3, 2};
constexpr int most_fields = 3;

constexpr char ok_button_name[] = "1002";
constexpr char cancel_button_name[] = "1003";
constexpr char token_picture_name[] = "2000";
constexpr char card_picture_name[] = "2001";
constexpr int entry_width_chars = 18;
constexpr int dialog_border = 8;
constexpr int spacing = 8;
constexpr int message_padding = 16;

enum class Outcome { confirmed, cancelled, not_shown };

// ---- 8-bit text: the message texts and PINs are ISO 8859-2, GTK speaks UTF-8 ----

constexpr int upper_half_first = 0xA0;
constexpr int upper_half_count = 0x60;
constexpr char eight_bit_charset[] = "ISO-8859-2";

// The characters of bytes 0xA0-0xFF, learned once from the system's converter so that no
// PIN ever passes through a converter's buffers.
const gunichar* upper_half() {
    static gunichar characters[upper_half_count];
    static bool learned = false;
    if (learned) return characters;
    char bytes[upper_half_count];
    for (int i = 0; i < upper_half_count; ++i) bytes[i] = static_cast<char>(upper_half_first + i);
    gchar* utf8 =
        g_convert(bytes, upper_half_count, "UTF-8", eight_bit_charset, nullptr, nullptr, nullptr);
    const gchar* next = utf8;
    for (int i = 0; i < upper_half_count; ++i) {
        characters[i] = next && *next ? g_utf8_get_char(next) : 0;
        if (next && *next) next = g_utf8_next_char(next);
    }
    g_free(utf8);
    learned = true;
    return characters;
}

// The 8-bit byte of `character`, or -1 when the code page has none.
int byte_for(gunichar character) {
    if (character < 0x80) return static_cast<int>(character);
    const gunichar* table = upper_half();
    for (int i = 0; i < upper_half_count; ++i)
        if (table[i] == character && character != 0) return upper_half_first + i;
    return -1;
}

gunichar character_for(unsigned char byte) {
    if (byte < 0x80) return byte;
    gunichar character = byte >= upper_half_first ? upper_half()[byte - upper_half_first] : 0;
    return character ? character : '?';
}

std::string to_utf8(const char* text) {
    std::string result;
    for (const char* p = text ? text : ""; *p; ++p) {
        gchar encoded[6];
        result.append(encoded,
                      g_unichar_to_utf8(character_for(static_cast<unsigned char>(*p)), encoded));
    }
    return result;
}

std::string message_text(const char* key) { return to_utf8(message_lookup(key)); }

// Copies at most `size` - 2 characters of `utf8` into `buffer` as 8-bit text with its NUL;
// a character the code page lacks (the fields refuse them) becomes '?'.
void copy_as_8bit(const char* utf8, char* buffer, int size) {
    secure_wipe(buffer, static_cast<size_t>(size));
    int written = 0;
    for (const char* p = utf8; *p && written < size - 2; p = g_utf8_next_char(p)) {
        int byte = byte_for(g_utf8_get_char(p));
        buffer[written++] = static_cast<char>(byte >= 0 ? byte : '?');
    }
}

// ---- the toolkit ----

bool toolkit_ready() {
    static bool asked = false;
    // Starting GTK ourselves must not switch the browser's process to the user's locale.
    if (!asked && !gdk_display_get_default()) gtk_disable_setlocale();
    asked = true;
    return gtk_init_check(nullptr, nullptr);
}

// One dialog at a time: a browser that runs page script from inside our modal loop must
// not stack a second PIN dialog over the first.
bool dialog_showing = false;

struct ShowingGuard {
    ShowingGuard() { dialog_showing = true; }
    ~ShowingGuard() { dialog_showing = false; }
    ShowingGuard(const ShowingGuard&) = delete;
    ShowingGuard& operator=(const ShowingGuard&) = delete;
};

bool can_show() { return !dialog_showing && toolkit_ready(); }

// The click that led here went to the browser, not to GDK, so GDK knows no user time to
// give the window manager; the server's present time lets focus-stealing prevention hand
// the keyboard to the dialog.
void present(GtkWidget* dialog) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    gtk_window_present_with_time(GTK_WINDOW(dialog), gdk_x11_get_server_time(window));
}

// The browser's window as GDK knows it; null for 0 and for values no X window id can take
// (X ids are 29 bits wide).
GdkWindow* foreign_window(uintptr_t owner) {
    constexpr uintptr_t largest_x_id = 0x1FFFFFFF;
    if (!owner || owner > largest_x_id) return nullptr;
    return gdk_window_foreign_new(static_cast<GdkNativeWindow>(owner));
}

// Makes the dialog a transient of the browser's window so it stays in front of it;
// without a browser window it is kept above all others.
void bring_to_front(GtkWidget* dialog) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_widget_realize(dialog);
    GdkWindow* browser = foreign_window(owner_window());
    if (browser && gdk_window_is_destroyed(browser)) {
        g_object_unref(browser);
        browser = nullptr;
    }
    if (!browser) {
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        return;
    }
    gdk_window_set_transient_for(gtk_widget_get_window(dialog), browser);
    g_object_unref(browser);
}

// ---- the input grab ----

// GTK's modality covers GTK's own windows only. The browser's windows belong to another X
// connection (Qt's), so without more a click would reach the page and run its script under
// the dialog, and a page could focus one of its fields to catch the PIN's keystrokes. An
// active grab of keyboard and pointer, as PIN entry programs take, keeps all input on the
// dialog. Another program may hold a grab for a moment (an open menu, a drag): the dialog
// tries again for about a second, then stays open without one.
constexpr guint grab_retry_ms = 50;
constexpr int grab_tries = 20;
constexpr char grab_key[] = "rarazir2-input-grab";

struct InputGrab {
    int tries_left = grab_tries;
    guint retry = 0;  // the pending retry's source, or 0
    bool held = false;
};

InputGrab* grab_of(GtkWidget* dialog) {
    return static_cast<InputGrab*>(g_object_get_data(G_OBJECT(dialog), grab_key));
}

// owner_events: the dialog's own widgets get their events as usual, every other
// client's window is cut off.
bool take_grab(GdkWindow* window) {
    if (gdk_keyboard_grab(window, TRUE, GDK_CURRENT_TIME) != GDK_GRAB_SUCCESS) return false;
    const auto pointer_events =
        GdkEventMask(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    if (gdk_pointer_grab(window, TRUE, pointer_events, nullptr, nullptr, GDK_CURRENT_TIME) ==
        GDK_GRAB_SUCCESS)
        return true;
    gdk_keyboard_ungrab(GDK_CURRENT_TIME);
    return false;
}

// One try; true while a further try is due.
gboolean try_grab(gpointer data) {
    auto* dialog = static_cast<GtkWidget*>(data);
    InputGrab* grab = grab_of(dialog);
    grab->held = take_grab(gtk_widget_get_window(dialog));
    const bool again = !grab->held && --grab->tries_left > 0;
    if (!again) grab->retry = 0;
    return again;
}

gboolean grab_when_mapped(GtkWidget* dialog, GdkEvent*, gpointer) {
    InputGrab* grab = grab_of(dialog);
    if (grab->held || grab->retry) return FALSE;
    if (try_grab(dialog)) grab->retry = g_timeout_add(grab_retry_ms, try_grab, dialog);
    return FALSE;
}

void delete_grab(gpointer grab) { delete static_cast<InputGrab*>(grab); }

void grab_input_while_shown(GtkWidget* dialog) {
    g_object_set_data_full(G_OBJECT(dialog), grab_key, new InputGrab, delete_grab);
    g_signal_connect(dialog, "map-event", G_CALLBACK(grab_when_mapped), nullptr);
}

void release_input(GtkWidget* dialog) {
    InputGrab* grab = grab_of(dialog);
    if (grab->retry) g_source_remove(grab->retry);
    if (grab->held) {
        gdk_pointer_ungrab(GDK_CURRENT_TIME);
        gdk_keyboard_ungrab(GDK_CURRENT_TIME);
        gdk_flush();
    }
    *grab = InputGrab{};
}

// Shows the dialog in front of the browser and waits for the user's answer.
gint run_in_front(GtkWidget* dialog) {
    if (!gtk_widget_get_mapped(dialog)) {
        bring_to_front(dialog);
        present(dialog);
    }
    return gtk_dialog_run(GTK_DIALOG(dialog));
}

GtkWidget* new_dialog(const std::string& title) {
    GtkWidget* dialog = gtk_dialog_new();
    g_object_ref_sink(dialog);  // ours until we destroy it, whatever else happens to it
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(dialog), dialog_border);
    grab_input_while_shown(dialog);
    return dialog;
}

void close_dialog(GtkWidget* dialog) {
    release_input(dialog);
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    // The native-messaging host goes back to reading its pipe and runs no GTK loop that
    // would send the window's destruction to the X server: send it now, or the dialog
    // stays on the customer's screen until the next one.
    gdk_flush();
}

void add_button(GtkWidget* dialog, const char* name, const char* text_key, gint response) {
    // A plain label: a page's text keeps its underscores instead of growing mnemonics.
    GtkWidget* button = gtk_button_new_with_label(message_text(text_key).c_str());
    gtk_widget_set_name(button, name);
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
}

// ---- PIN fields ----

bool allowed_character(gunichar character, bool digits_only) {
    return digits_only ? character >= '0' && character <= '9' : byte_for(character) >= 0;
}

// Refuses an insertion holding a character the field does not take: anything but digits
// in digits-only mode, else anything an 8-bit PIN cannot carry.
void refuse_unwanted_text(GtkEditable* field, const gchar* text, gint length, gint*,
                          gpointer digits_only) {
    const gchar* end = text + (length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    bool allowed = g_utf8_validate(text, end - text, nullptr);
    for (const gchar* p = text; allowed && p < end; p = g_utf8_next_char(p))
        allowed = allowed_character(g_utf8_get_char(p), digits_only != nullptr);
    if (allowed) return;
    g_signal_stop_emission_by_name(field, "insert-text");
    gtk_widget_error_bell(GTK_WIDGET(field));
}

GtkWidget* new_pin_entry(const char* name, int digits_only) {
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_name(entry, name);
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), entry_width_chars);
    g_signal_connect(entry, "insert-text", G_CALLBACK(refuse_unwanted_text),
                     GINT_TO_POINTER(digits_only != 0));
    return entry;
}

GtkWidget* new_label(const char* name, const char* text_key) {
    GtkWidget* label = gtk_label_new(message_text(text_key).c_str());
    gtk_widget_set_name(label, name);
    gtk_misc_set_alignment(GTK_MISC(label), 1.0f, 0.5f);
    return label;
}

GtkWidget* new_fields_table(const PinDialogLayout& layout, int digits_only, GtkWidget** entries) {
    GtkWidget* table = gtk_table_new(static_cast<guint>(layout.field_count), 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(table), spacing / 2);
    gtk_table_set_col_spacings(GTK_TABLE(table), spacing);
    for (int i = 0; i < layout.field_count; ++i) {
        const PinField& field = layout.fields[i];
        guint row = static_cast<guint>(i);
        gtk_table_attach(GTK_TABLE(table), new_label(field.label_name, field.label_key), 0, 1, row,
                         row + 1, GTK_FILL, GTK_FILL, 0, 0);
        entries[i] = new_pin_entry(field.entry_name, digits_only);
        gtk_table_attach(GTK_TABLE(table), entries[i], 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0,
                         0);
    }
    return table;
}

// ---- device pictures ----

void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

GdkPixbuf* picture_pixbuf(DevicePicture picture) {
    static GdkPixbuf* drawn[2] = {nullptr, nullptr};
    GdkPixbuf*& pixbuf = drawn[picture == DevicePicture::token ? 0 : 1];
    if (pixbuf) return pixbuf;
    auto* pixels = static_cast<guchar*>(g_malloc(device_picture_bytes));
    device_picture_render(picture, pixels, device_picture_bytes);
    pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, device_picture_side,
                                      device_picture_side, device_picture_row_bytes, free_pixels,
                                      nullptr);
    return pixbuf;
}

// Both pictures in one place, the one of the asking device shown.
GtkWidget* new_pictures(DevicePicture device) {
    GtkWidget* place = gtk_hbox_new(FALSE, 0);
    GtkWidget* token = gtk_image_new_from_pixbuf(picture_pixbuf(DevicePicture::token));
    GtkWidget* card = gtk_image_new_from_pixbuf(picture_pixbuf(DevicePicture::card));
    gtk_widget_set_name(token, token_picture_name);
    gtk_widget_set_name(card, card_picture_name);
    gtk_widget_set_no_show_all(device == DevicePicture::token ? card : token, TRUE);
    gtk_box_pack_start(GTK_BOX(place), token, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(place), card, FALSE, FALSE, 0);
    return place;
}

// ---- the asking site ----

constexpr char requester_label_name[] = "requester";

// The line naming the site that asks, when a host set one: the origin as the browser wrote
// it (already UTF-8), in a label of its own so no page text can pass for it.
void add_requester_line(GtkWidget* content) {
    const char* requester = dialog_requester();
    if (!requester[0]) return;
    gchar* shown = g_utf8_make_valid(requester, -1);
    GtkWidget* label = gtk_label_new(shown);
    g_free(shown);
    gtk_widget_set_name(label, requester_label_name);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    gtk_box_pack_end(GTK_BOX(content), label, FALSE, FALSE, 0);
}

// ---- the PIN dialogs ----

GtkWidget* new_pin_dialog(const PinDialogLayout& layout, int digits_only, DevicePicture device,
                          GtkWidget** entries) {
    GtkWidget* dialog = new_dialog(message_text(layout.title_key));
    GtkWidget* fields = gtk_alignment_new(0.5f, 0.5f, 1.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(fields), new_fields_table(layout, digits_only, entries));
    GtkWidget* row = gtk_hbox_new(FALSE, spacing * 2);
    gtk_box_pack_start(GTK_BOX(row), fields, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), new_pictures(device), FALSE, FALSE, 0);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(content), row, TRUE, TRUE, 0);
    add_requester_line(content);
    add_button(dialog, ok_button_name, "BTN_OK", GTK_RESPONSE_OK);
    add_button(dialog, cancel_button_name, "BTN_CANCEL", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(content);
    return dialog;
}

void wipe_buffers(char* const* buffers, int count, int size) {
    for (int i = 0; i < count; ++i) secure_wipe(buffers[i], static_cast<size_t>(size));
}

// Emptying a field makes GTK wipe the text it held.
void empty_fields(GtkWidget* const* entries, int count) {
    for (int i = 0; i < count; ++i) gtk_entry_set_text(GTK_ENTRY(entries[i]), "");
}

// Reads every field into its buffer and empties it; false when a field OK needs is empty.
bool take_fields(const PinDialogLayout& layout, GtkWidget* const* entries, char* const* buffers,
                 int size) {
    for (int i = 0; i < layout.field_count; ++i) {
        copy_as_8bit(gtk_entry_get_text(GTK_ENTRY(entries[i])), buffers[i], size);
        empty_fields(&entries[i], 1);
    }
    for (int i = 0; i < layout.required_count; ++i)
        if (buffers[i][0] == 0) return false;
    return true;
}

// Runs the dialog until OK finds the needed fields filled, or the user gives up.
Outcome ask_until_answered(const PinDialogLayout& layout, GtkWidget* dialog,
                           GtkWidget* const* entries, char* const* buffers, int size) {
    for (;;) {
        gtk_widget_grab_focus(entries[0]);
        if (run_in_front(dialog) != GTK_RESPONSE_OK) break;
        if (take_fields(layout, entries, buffers, size)) return Outcome::confirmed;
        // An OK with a needed field empty leaves the dialog open and nothing read.
        wipe_buffers(buffers, layout.field_count, size);
    }
    wipe_buffers(buffers, layout.field_count, size);
    return Outcome::cancelled;
}

Outcome run_pin_dialog(const PinDialogLayout& layout, char* const* buffers, int size,
                       int digits_only, DevicePicture device) {
    if (!can_show()) return Outcome::not_shown;
    ShowingGuard showing;
    GtkWidget* entries[most_fields] = {};
    GtkWidget* dialog = new_pin_dialog(layout, digits_only, device, entries);
    // Held so that they can be emptied even after someone else destroyed the dialog.
    for (int i = 0; i < layout.field_count; ++i) g_object_ref(entries[i]);
    Outcome outcome = ask_until_answered(layout, dialog, entries, buffers, size);
    empty_fields(entries, layout.field_count);  // a cancelled dialog may still hold a PIN
    close_dialog(dialog);
    for (int i = 0; i < layout.field_count; ++i) g_object_unref(entries[i]);
    return outcome;
}

int gtk_pin_enter(char* pin, int size, int digits_only, DevicePicture device) {
    char* const buffers[] = {pin};
    switch (run_pin_dialog(enter_layout, buffers, size, digits_only, device)) {
        case Outcome::confirmed:
            return 1;
        case Outcome::cancelled:
            return -1;
        case Outcome::not_shown:
            break;
    }
    return 0;
}

int gtk_pin_change(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
                   DevicePicture device) {
    char* const buffers[] = {old_pin, new_pin, repeat};
    return run_pin_dialog(change_layout, buffers, size, digits_only, device) == Outcome::confirmed
               ? 1
               : 0;
}

// ---- the message box ----

int gtk_message(const char* text, const char* caption) {
    if (!can_show()) return 0;
    ShowingGuard showing;
    GtkWidget* box = new_dialog(to_utf8(caption));
    // A plain label, no icon: the text as it is (line breaks and TABs), never as markup.
    GtkWidget* label = gtk_label_new(to_utf8(text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_misc_set_padding(GTK_MISC(label), message_padding, message_padding);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(box));
    gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);
    add_requester_line(content);
    gtk_widget_show_all(content);
    // The toolkit's own OK button, in the user's language like the system's message boxes.
    gtk_dialog_add_button(GTK_DIALOG(box), GTK_STOCK_OK, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    run_in_front(box);
    close_dialog(box);
    return 0;
}

constexpr DialogBackend gtk_backend = {gtk_pin_enter, gtk_pin_change, gtk_message};

}  // namespace

const DialogBackend* dialog_platform_backend() { return &gtk_backend; }
