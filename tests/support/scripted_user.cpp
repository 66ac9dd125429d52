/*
 * Implements the scripted user. The constructor installs static callbacks as the dialog backend
 * and makes this object the one they reach through active_, and the destructor removes both. Each
 * PIN dialog records what was shown and keeps pointers to the buffers it was handed. It then runs
 * the one-shot during_dialog hook, takes the next queued answer and types it into those buffers.
 * Message boxes are recorded and run during_message. A second ScriptedUser replaces the first as
 * the one called, and destroying either one clears the backend.
 */
#include "tests/support/scripted_user.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ui/dialogs.h"

ScriptedUser* ScriptedUser::active_ = nullptr;

namespace {

// Starts with null entries; the constructor sets pin_enter, pin_change and message on a copy of
// it.
const DialogBackend scripted_backend_table = {nullptr, nullptr, nullptr};

// Copies what a user typed the way the real dialogs read a field: at most size - 2
// characters and a NUL.
void type_into(char* buffer, int size, const std::string& typed) {
    // Sizes of 2 or less leave room only for the NUL. For example, size 10 takes at most 8
    // characters into buffer[0..7] and puts the NUL at buffer[8], leaving the last byte untouched.
    size_t room = size > 2 ? static_cast<size_t>(size - 2) : 0;
    size_t n = std::min(room, typed.size());
    std::memcpy(buffer, typed.data(), n);
    buffer[n] = 0;
}

}  // namespace

ScriptedUser::ScriptedUser() {
    // Static, so the pointer handed to dialog_set_backend stays valid after the constructor
    // returns; each construction refills it from the table.
    static DialogBackend backend;
    backend = scripted_backend_table;
    backend.pin_enter = &ScriptedUser::pin_enter;
    backend.pin_change = &ScriptedUser::pin_change;
    backend.message = &ScriptedUser::message;
    active_ = this;
    dialog_set_backend(&backend);
}

ScriptedUser::~ScriptedUser() {
    // The backend goes first, then active_, which the callbacks dereference without a check.
    dialog_set_backend(nullptr);
    active_ = nullptr;
}

void ScriptedUser::type_pin(const std::string& pin) {
    answers_.push_back({Answer::pin, pin, "", ""});
}
void ScriptedUser::change_pin(const std::string& old_pin, const std::string& new_pin,
                              const std::string& repeat) {
    answers_.push_back({Answer::change, old_pin, new_pin, repeat});
}
void ScriptedUser::cancel() { answers_.push_back({Answer::cancel, "", "", ""}); }
void ScriptedUser::fail_dialog() { answers_.push_back({Answer::fail, "", "", ""}); }
void ScriptedUser::confirm_empty_pin() { answers_.push_back({Answer::empty, "", "", ""}); }

// Message texts in the order shown; dialogs_opened counts every other entry.
std::vector<std::string> ScriptedUser::messages() const {
    std::vector<std::string> texts;
    for (const Shown& s : shown_)
        if (s.kind == "message") texts.push_back(s.text);
    return texts;
}

int ScriptedUser::dialogs_opened() const {
    return static_cast<int>(std::count_if(shown_.begin(), shown_.end(),
                                          [](const Shown& s) { return s.kind != "message"; }));
}

// An empty script behaves like a dialog that cannot be shown.
ScriptedUser::Answer ScriptedUser::next_answer() {
    // A fail answer makes either dialog return 0, so with nothing queued both dialogs return 0.
    if (answers_.empty()) return {Answer::fail, "", "", ""};
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

void ScriptedUser::run_during_dialog() {
    // std::exchange clears the hook before calling it, so it runs only once. A hook that opens
    // another dialog does not run again, and a hook that sets a new during_dialog leaves it for
    // the next dialog.
    if (during_dialog) std::exchange(during_dialog, nullptr)();
}

bool ScriptedUser::last_dialog_buffers_hold(const std::string& secret) const {
    for (const TypedBuffer& buffer : typed_buffers_) {
        // Each buffer is read over its whole size, not up to the NUL, so bytes left after the
        // terminator still count. The pointers are the driver's and mean something only while its
        // buffers live, as inside a message box.
        const std::string bytes(buffer.bytes, static_cast<size_t>(buffer.size));
        if (bytes.find(secret) != std::string::npos) return true;
    }
    return false;
}

int ScriptedUser::pin_enter(char* pin, int size, int digits_only, DevicePicture device) {
    active_->shown_.push_back({"enter", "", "", size, digits_only, device});
    // Replaces the previous dialog's buffers; the pointers are kept, not their contents.
    active_->typed_buffers_ = {{pin, size}};
    active_->run_during_dialog();
    Answer a = active_->next_answer();
    switch (a.kind) {
        case Answer::pin:
            type_into(pin, size, a.first);
            // An empty typed PIN leaves pin[0] at 0 and returns 0, as a failed dialog does. The
            // empty answer below returns 1 without writing anything, so the buffer keeps what the
            // driver put there.
            return pin[0] ? 1 : 0;
        case Answer::cancel:
            return -1;
        case Answer::empty:
            return 1;
        // Covers fail and also a change answer reaching the entry dialog.
        default:
            return 0;
    }
}

int ScriptedUser::pin_change(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
                             DevicePicture device) {
    active_->shown_.push_back({"change", "", "", size, digits_only, device});
    active_->typed_buffers_ = {{old_pin, size}, {new_pin, size}, {repeat, size}};
    active_->run_during_dialog();
    Answer a = active_->next_answer();
    // Every other answer, cancel included, returns 0; this dialog never returns -1.
    if (a.kind != Answer::change) return 0;
    type_into(old_pin, size, a.first);
    type_into(new_pin, size, a.second);
    type_into(repeat, size, a.third);
    return 1;
}

int ScriptedUser::message(const char* text, const char* caption) {
    // Null text or caption is kept as empty, and device takes its default picture.
    active_->shown_.push_back({"message", text ? text : "", caption ? caption : "", 0, 0});
    if (active_->during_message) active_->during_message(active_->shown_.back().text);
    return 0;
}
