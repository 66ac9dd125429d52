// A scripted user for driver tests: answers the PIN dialogs from a list and records
// every dialog and message shown. Installed as the dialog backend while it lives.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/device_pictures.h"

class ScriptedUser {
public:
    ScriptedUser();
    ~ScriptedUser();
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    // Queued answers, used in order by whichever dialog opens next.
    void type_pin(const std::string& pin);  // PIN entry: OK with this PIN
    void change_pin(const std::string& old_pin, const std::string& new_pin,
                    const std::string& repeat);  // PIN change: OK with these
    void cancel();                               // either dialog: Cancel
    void fail_dialog();                          // either dialog cannot be shown (0)
    // PIN entry: OK answered with an empty PIN, as a backend of another host might (the
    // plug-in's own dialog stays open instead).
    void confirm_empty_pin();

    // Runs once inside the next PIN dialog (entry or change) before it is answered, as
    // page script runs while a dialog is open.
    std::function<void()> during_dialog;
    // Runs inside every message box while it is open, with its text.
    std::function<void(const std::string& text)> during_message;
    // Whether `secret` is still anywhere in the buffers that the last PIN dialog typed
    // into. Asked from during_message, while the driver that owns them waits on the box.
    bool last_dialog_buffers_hold(const std::string& secret) const;

    struct Shown {
        std::string kind;  // "enter", "change" or "message"
        std::string text;  // message text; empty for dialogs
        std::string caption;
        int size = 0;
        int digits_only = 0;
        DevicePicture device = DevicePicture::card;  // the picture a PIN dialog shows
    };
    const std::vector<Shown>& shown() const { return shown_; }
    std::vector<std::string> messages() const;
    int dialogs_opened() const;
    size_t answers_left() const { return answers_.size(); }

private:
    struct Answer {
        enum Kind { pin, change, cancel, fail, empty } kind;
        std::string first, second, third;
    };
    static int pin_enter(char* pin, int size, int digits_only, DevicePicture device);
    static int pin_change(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
                          DevicePicture device);
    static int message(const char* text, const char* caption);
    Answer next_answer();
    void run_during_dialog();

    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
    struct TypedBuffer {
        const char* bytes;
        int size;
    };
    std::vector<TypedBuffer> typed_buffers_;
    static ScriptedUser* active_;
};
