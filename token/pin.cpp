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

// Wipes a PIN buffer however the scope is left.
class PinWipe {
public:
    PinWipe(char* pin, size_t size) : pin_(pin), size_(size) {}
    ~PinWipe() { secure_wipe(pin_, size_); }
    PinWipe(const PinWipe&) = delete;
    PinWipe& operator=(const PinWipe&) = delete;

private:
    char* pin_;
    size_t size_;
};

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
        show_message("%s\n%d%s", message_text("BAD_PIN"), 0, message_text("ATTEMPTS_LEFT"));
    } else {
        show_message("%s", message_text("BAD_PIN"));
    }
}

CK_ULONG pin_length(char* pin, size_t size) {
    pin[size - 1] = '\0';
    return std::strlen(pin);
}

CK_UTF8CHAR_PTR pin_bytes(char* pin) { return reinterpret_cast<CK_UTF8CHAR_PTR>(pin); }

}  // namespace

int token_login() {
    if (token_info.flags & CKF_USER_PIN_TO_BE_CHANGED) {
        show_message("%s", message_text("PIN_TO_BE_CHANGED"));
        return 0;
    }
    char pin[pin_buffer_size];
    PinWipe wipe(pin, sizeof pin);
    for (;;) {
        const int answer = pin_dialog_enter(pin, sizeof pin, any_characters, DevicePicture::token);
        if (answer != 1) {
            if (answer == -1) token_last_error = result_pin_cancelled;
            return 0;
        }
        const CK_ULONG length = pin_length(pin, sizeof pin);
        if (length == 0) continue;
        const CK_RV result = function_list->C_Login(session, CKU_USER, pin_bytes(pin), length);
        secure_wipe(pin, sizeof pin);
        if (result == CKR_OK || result == CKR_USER_ALREADY_LOGGED_IN) {
            token_certs_load();
            return 1;
        }
        show_bad_pin(result);
    }
}

namespace {

struct PinChangeBuffers {
    char old_pin[pin_change_buffer_size];
    char new_pin[pin_change_buffer_size];
    char repeat[pin_change_buffer_size];
};

bool ask_pin_change(PinChangeBuffers* pins) {
    return pin_dialog_change(pins->old_pin, pins->new_pin, pins->repeat, pin_change_size,
                             any_characters, DevicePicture::token) == 1;
}

// One confirmed dialog: true when the PIN was changed.
bool try_pin_change(PinChangeBuffers* pins) {
    const CK_ULONG old_length = pin_length(pins->old_pin, sizeof pins->old_pin);
    const CK_ULONG new_length = pin_length(pins->new_pin, sizeof pins->new_pin);
    if (old_length == 0 && new_length == 0) return false;
    if (std::strncmp(pins->repeat, pins->new_pin, pin_change_size) != 0) {
        show_message("%s", message_text("PIN_MISMATCH"));
        return false;
    }
    if (function_list->C_SetPIN(session, pin_bytes(pins->old_pin), old_length,
                                pin_bytes(pins->new_pin), new_length) != CKR_OK) {
        show_message("%s", message_text("BAD_PIN"));
        return false;
    }
    show_message("%s", message_text("PIN_CHANGE_OK"));
    return true;
}

}  // namespace

int token_change_pin() {
    token_last_error = result_service_failed;
    if (session == 0) return 0;
    PinChangeBuffers pins;
    PinWipe wipe(reinterpret_cast<char*>(&pins), sizeof pins);
    token_last_error = result_ok;
    int result = 0;
    for (bool confirmed = ask_pin_change(&pins); confirmed; confirmed = ask_pin_change(&pins)) {
        if (try_pin_change(&pins)) {
            result = 1;
            break;
        }
    }
    secure_wipe(&pins, sizeof pins);
    token_finish();
    return result;
}
