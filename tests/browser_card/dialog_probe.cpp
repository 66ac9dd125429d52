// A GTK 2 module for the browser tests: loaded into the browser by GTK_MODULES, it writes one
// JSON line for every dialog that appears or goes (its X window, title, label texts, field names
// and the pictures shown) to the file named by RZ_DIALOG_LOG. A test driving the real dialogs
// from outside learns from it which dialog is on the screen and what it says, which xdotool
// cannot tell (a message box and the PIN dialog share one title).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char log_variable[] = "RZ_DIALOG_LOG";

struct Contents {
    std::string labels;
    std::string fields;
    std::string pictures;
};

void append_json_string(std::string& out, const char* text) {
    out += '"';
    for (const char* c = text ? text : ""; *c; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += *c;
        }
    }
    out += '"';
}

void append_item(std::string& list, const char* text) {
    if (!list.empty()) list += ',';
    append_json_string(list, text);
}

void collect(GtkWidget* widget, gpointer data) {
    auto* contents = static_cast<Contents*>(data);
    if (GTK_IS_LABEL(widget)) append_item(contents->labels, gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_ENTRY(widget)) append_item(contents->fields, gtk_widget_get_name(widget));
    if (GTK_IS_IMAGE(widget) && gtk_widget_get_visible(widget))
        append_item(contents->pictures, gtk_widget_get_name(widget));
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect, data);
}

void write_record(const std::string& record) {
    const char* path = std::getenv(log_variable);
    if (!path) return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fputs(record.c_str(), log);
        std::fclose(log);
    }
}

std::string record_head(const char* event, GtkWidget* dialog) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    char head[160];
    // The process too: a test may look into the browser while a dialog is open.
    std::snprintf(head, sizeof head,
                  "{\"event\":\"%s\",\"time_us\":%lld,\"xid\":%lu,\"pid\":%ld", event,
                  static_cast<long long>(g_get_real_time()),
                  window ? static_cast<unsigned long>(GDK_WINDOW_XID(window)) : 0UL,
                  static_cast<long>(getpid()));
    return head;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!GTK_IS_DIALOG(widget)) return TRUE;
    Contents contents;
    gtk_container_forall(GTK_CONTAINER(widget), collect, &contents);
    std::string record = record_head("map", widget) + ",\"title\":";
    append_json_string(record, gtk_window_get_title(GTK_WINDOW(widget)));
    record += ",\"labels\":[" + contents.labels + "],\"fields\":[" + contents.fields +
              "],\"pictures\":[" + contents.pictures + "]}\n";
    write_record(record);
    return TRUE;
}

gboolean on_unmap(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (GTK_IS_DIALOG(widget)) write_record(record_head("unmap", widget) + "}\n");
    return TRUE;
}

void hook(const char* signal, GSignalEmissionHook function) {
    // The class must exist before its signals can be looked up.
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, function, nullptr,
                               nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    hook("map", on_map);
    hook("unmap", on_unmap);
}
