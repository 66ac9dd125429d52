// The slots both drivers fill alike: their last result code and the lists that both
// share (queued texts, stored signatures and nonstandard-character lists). A driver
// hands in its own last result code and the rules in which the two drivers differ.
#pragma once

#include <cstdint>

#include "device/device.h"
#include "signdata/stored_entries.h"

struct SharedSlotRules {
    int32_t* last_error;
    // The token records success when a list slot starts; the card leaves its code as it is.
    bool list_slots_report_success;
    // The code for a stored nonstandard-character list larger than the caller's output.
    int32_t nonstd_stored_too_small;
};

namespace shared_slots {

template <const SharedSlotRules& rules>
void start() {
    if (rules.list_slots_report_success) *rules.last_error = result_ok;
}

template <const SharedSlotRules& rules>
int fail(int32_t code) {
    *rules.last_error = code;
    return 0;
}

template <const SharedSlotRules& rules>
int get_last_error() {
    return *rules.last_error;
}

template <const SharedSlotRules& rules>
void set_last_error(int code) {
    *rules.last_error = code;
}

template <const SharedSlotRules& rules>
int add_text(const char* text) {
    start<rules>();
    store_text(text ? text : "");
    return 1;
}

template <const SharedSlotRules& rules>
int get_nonstd_chars(char* output, int32_t capacity) {
    start<rules>();
    if (!output || nonstd_take(output, capacity) != 0) {
        return fail<rules>(result_nonstd_buffer_too_small);
    }
    return 1;
}

template <const SharedSlotRules& rules>
int get_nonstd_chars_size() {
    start<rules>();
    return nonstd_size();
}

template <const SharedSlotRules& rules>
int copy_entry(const StringList* list, int32_t too_small, int32_t index, char* output,
               int32_t capacity) {
    start<rules>();
    switch (stored_entry_copy(list, index, output, capacity)) {
        case StoredCopy::copied:
            return 1;
        case StoredCopy::missing:
            return fail<rules>(result_no_stored_entry);
        case StoredCopy::too_small:
            break;
    }
    return fail<rules>(too_small);
}

template <const SharedSlotRules& rules>
int get_signature(int32_t index, char* output, int32_t capacity) {
    return copy_entry<rules>(&stored_signatures, result_buffer_too_small, index, output, capacity);
}

template <const SharedSlotRules& rules>
int get_nonstd_stored(int32_t index, char* output, int32_t capacity) {
    return copy_entry<rules>(&stored_nonstd, rules.nonstd_stored_too_small, index, output,
                             capacity);
}

template <const SharedSlotRules& rules>
int get_nonstd_stored_len(int32_t index) {
    start<rules>();
    const int32_t length = stored_entry_length(&stored_nonstd, index);
    if (length < 0) *rules.last_error = result_no_stored_entry;
    return length;
}

template <const SharedSlotRules& rules>
int clear_stored() {
    start<rules>();
    string_lists_clear();
    return 1;
}

}  // namespace shared_slots

// `own` with the shared slots filled in for the driver that `rules` describe; the
// driver's table names only the slots that reach its device.
template <const SharedSlotRules& rules>
constexpr DeviceOps dev_with_shared_slots(DeviceOps own) {
    using namespace shared_slots;
    own.get_last_error = get_last_error<rules>;
    own.set_last_error = set_last_error<rules>;
    own.add_text = add_text<rules>;
    own.get_nonstd_chars = get_nonstd_chars<rules>;
    own.get_nonstd_chars_size = get_nonstd_chars_size<rules>;
    own.get_signature = get_signature<rules>;
    own.get_nonstd_stored = get_nonstd_stored<rules>;
    own.get_nonstd_stored_len = get_nonstd_stored_len<rules>;
    own.clear_stored = clear_stored<rules>;
    return own;
}
