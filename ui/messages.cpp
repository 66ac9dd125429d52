#include "ui/messages.h"

#include <cstring>

namespace {

struct MessageEntry {
    char key[message_field_size];
    char value[message_field_size];
};

// Defaults as the bank's pages expect them, TABs and leading blanks included; the page
// may replace any value with setParam.
MessageEntry message_table[message_entry_count] = {
    {"OVREX_CAPTION", "Zelmar\tOvrex"},
    {"ENTER_PIN", "PIN:"},
    {"OLD_PIN", "Old PIN:"},
    {"NEW_PIN", "New PIN:"},
    {"BTN_OK", "OK"},
    {"BTN_CANCEL", "Cancel"},
    {"BAD_PIN", "Bad PIN!"},
    {"ERROR", "Error"},
    {"ATTEMPTS_LEFT", " attempts\tleft."},
    {"OLDPIN_NAME", " Old PIN:"},
    {"NEWPIN_NAME", " New PIN:"},
    {"REENTER_NAME", "\tRe-enter:"},
    {"PIN_MISMATCH", "Two PIN's are not identical!"},
    {"OVREX_CAPTION_CHANGE_PIN", "Zelmar Ovrex"},
    {"PIN_CHANGE_OK", "Pin changed."},
    {"PIN_TO_BE_CHANGED", "PIN to be changed!"},
    {"DEVICE_CARD", "<C>"},
    {"DEVICE_TOKEN", "<T>"},
};

MessageEntry* find_entry(const char* key) {
    if (!key) return nullptr;
    for (MessageEntry& entry : message_table) {
        if (std::strncmp(entry.key, key, message_field_size) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace

const char* message_lookup(const char* key) {
    const MessageEntry* entry = find_entry(key);
    return entry ? entry->value : nullptr;
}

int message_table_set(const char* key, const char* value) {
    MessageEntry* entry = find_entry(key);
    if (!entry) return 1;
    // The last byte of the field is never written, so the value stays terminated. The value
    // may be the entry's own text (a caller passing back what it looked up): moved, not
    // wiped first.
    const size_t count = value ? strnlen(value, message_value_max) : 0;
    if (count > 0) std::memmove(entry->value, value, count);
    std::memset(entry->value + count, 0, message_value_max - count);
    return 1;
}
