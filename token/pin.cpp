/*
 * Asks the user for the token's PIN in dialogs and hands it to the module's C_Login or C_SetPIN.
 * Each PIN lives in a SecretBuffer that is wiped once the module has it, before any message box
 * shows the outcome. Texts come from message_lookup by key. token_login repeats the entry dialog
 * until a log-in succeeds or the dialog is not confirmed. token_change_pin repeats the change
 * dialog until a change succeeds or the dialog is not confirmed, then logs out through
 * token_finish.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "signdata/wipe.h"
#include "token/token.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

constexpr int message_buffer_size = 2000;
constexpr int any_characters = 0;
constexpr int pin_change_buffer_size = 30;

using PinBuffer = SecretBuffer<char, pin_buffer_size>;
using PinChangeBuffer = SecretBuffer<char, pin_change_buffer_size>;

// A missing message key yields an empty string, so show_message never formats a null pointer.
const char* message_text(const char* key) {
    const char* text = message_lookup(key);
    return text ? text : "";
}

void show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void show_message(const char* format, ...) {
    char text[message_buffer_size];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    message_box(text);
}

void show_bad_pin(CK_RV login_result) {
    // A locked PIN has no attempts left; the token itself keeps the count.
    if (login_result == CKR_PIN_LOCKED) {
        // A locked PIN reports zero attempts left; other failures show the bad-PIN text alone.
        show_message("%s\n%d%s", message_text("BAD_PIN"), 0, message_text("ATTEMPTS_LEFT"));
    } else {
        show_message("%s", message_text("BAD_PIN"));
    }
}

// Forcing the last byte to zero keeps strlen inside the buffer. In a 30-byte change buffer at most
// 29 characters count, and a longer entry is cut there.
CK_ULONG pin_length(char* pin, size_t size) {
    pin[size - 1] = '\0';
    return std::strlen(pin);
}

CK_UTF8CHAR_PTR pin_bytes(char* pin) { return reinterpret_cast<CK_UTF8CHAR_PTR>(pin); }

}  // namespace

int token_login() {
    // A token that demands a PIN change refuses the log-in with a message and leaves last_error as
    // it was.
    if (token_state.token_info.flags & CKF_USER_PIN_TO_BE_CHANGED) {
        show_message("%s", message_text("PIN_TO_BE_CHANGED"));
        return 0;
    }
    PinBuffer pin;
    for (;;) {
        const int answer =
            pin_dialog_enter(pin.bytes, sizeof pin.bytes, any_characters, DevicePicture::token);
        // Only 1 means confirmed. -1 records a cancel, and any other answer returns 0 with
        // last_error unchanged.
        if (answer != 1) {
            if (answer == -1) token_state.last_error = result_pin_cancelled;
            return 0;
        }
        const CK_ULONG length = pin_length(pin.bytes, sizeof pin.bytes);
        // An empty PIN reopens the dialog without calling the module.
        if (length == 0) continue;
        const CK_RV result = token_state.function_list->C_Login(token_state.session, CKU_USER,
                                                                pin_bytes(pin.bytes), length);
        pin.wipe();
        // A session that is already logged in counts as success, and the certificate list is
        // reloaded now that the log-in is done.
        if (result == CKR_OK || result == CKR_USER_ALREADY_LOGGED_IN) {
            token_certs_load();
            return 1;
        }
        show_bad_pin(result);
    }
}

namespace {

struct PinChangeBuffers {
    PinChangeBuffer old_pin;
    PinChangeBuffer new_pin;
    PinChangeBuffer repeat;
};

bool ask_pin_change(PinChangeBuffers* pins) {
    return pin_dialog_change(pins->old_pin.bytes, pins->new_pin.bytes, pins->repeat.bytes,
                             pin_change_size, any_characters, DevicePicture::token) == 1;
}

enum class PinChange { skipped, mismatch, changed, refused };

// One confirmed dialog. All three PINs are wiped before the caller shows the outcome: a
// message box keeps the process waiting on the user, and its memory may be read meanwhile.
PinChange try_pin_change(PinChangeBuffers* pins) {
    const CK_ULONG old_length = pin_length(pins->old_pin.bytes, sizeof pins->old_pin.bytes);
    const CK_ULONG new_length = pin_length(pins->new_pin.bytes, sizeof pins->new_pin.bytes);
    PinChange outcome = PinChange::changed;
    // Leaving both old and new PIN empty skips the change without checking the repeat. No message
    // follows, and the dialog opens again.
    if (old_length == 0 && new_length == 0) {
        outcome = PinChange::skipped;
    } else if (std::strncmp(pins->repeat.bytes, pins->new_pin.bytes, pin_change_size) != 0) {
        outcome = PinChange::mismatch;
    } else if (token_state.function_list->C_SetPIN(
                   token_state.session, pin_bytes(pins->old_pin.bytes), old_length,
                   pin_bytes(pins->new_pin.bytes), new_length) != CKR_OK) {
        outcome = PinChange::refused;
    }
    pins->old_pin.wipe();
    pins->new_pin.wipe();
    pins->repeat.wipe();
    return outcome;
}

// The message each outcome shows; a dialog left empty shows none.
const char* pin_change_message(PinChange outcome) {
    switch (outcome) {
        case PinChange::mismatch:
            return "PIN_MISMATCH";
        case PinChange::refused:
            return "BAD_PIN";
        case PinChange::changed:
            return "PIN_CHANGE_OK";
        case PinChange::skipped:
            break;
    }
    return nullptr;
}

}  // namespace

int token_change_pin() {
    // Without a session the call reports result_service_failed. A refused or mismatched PIN does
    // not change last_error.
    token_state.last_error = result_service_failed;
    if (token_state.session == 0) return 0;
    PinChangeBuffers pins;
    token_state.last_error = result_ok;
    int result = 0;
    // A mismatch, refusal or skipped dialog leads to another dialog. Only an unconfirmed dialog or
    // a successful change ends the loop.
    for (bool confirmed = ask_pin_change(&pins); confirmed; confirmed = ask_pin_change(&pins)) {
        const PinChange outcome = try_pin_change(&pins);
        if (const char* key = pin_change_message(outcome)) show_message("%s", message_text(key));
        if (outcome == PinChange::changed) {
            result = 1;
            break;
        }
    }
    // The user is logged out and the certificate list dropped whether or not the PIN changed.
    token_finish();
    return result;
}
