/*
 * Routes the PIN entry, PIN change and message box calls to a backend table: the one a host
 * installed, or the platform's own while none is. Each PIN call checks and zeroes its buffers
 * before handing them on, and returns 0 when no backend or entry point exists.
 */
#include "ui/dialogs.h"

#include <cstring>
#include <string>

#include "ui/messages.h"

namespace {

const DialogBackend* installed_backend = nullptr;
// A copy of the text; the pointer dialog_requester returns lasts until the next
// dialog_set_requester.
std::string requester;

const DialogBackend* backend() {
    return installed_backend ? installed_backend : dialog_platform_backend();
}

void zero(char* buffer, int size) {
    if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
}

}  // namespace

void dialog_set_backend(const DialogBackend* replacement) { installed_backend = replacement; }

void dialog_set_requester(const char* text) { requester.assign(text ? text : ""); }

const char* dialog_requester() { return requester.c_str(); }

int pin_dialog_enter(char* pin, int size, int digits_only, DevicePicture device) {
    // Below 2 there is no room for one character and its NUL, so nothing is zeroed or shown.
    if (!pin || size < 2) return 0;
    zero(pin, size);
    const DialogBackend* dialogs = backend();
    return dialogs && dialogs->pin_enter ? dialogs->pin_enter(pin, size, digits_only, device) : 0;
}

int pin_dialog_change(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
                      DevicePicture device) {
    if (!old_pin || !new_pin || !repeat || size < 2) return 0;
    zero(old_pin, size);
    zero(new_pin, size);
    zero(repeat, size);
    const DialogBackend* dialogs = backend();
    return dialogs && dialogs->pin_change
               ? dialogs->pin_change(old_pin, new_pin, repeat, size, digits_only, device)
               : 0;
}

int message_box(const char* text) {
    const DialogBackend* dialogs = backend();
    if (dialogs && dialogs->message)
        dialogs->message(text ? text : "", message_lookup("OVREX_CAPTION"));
    // Always 0, whether or not a box was shown.
    return 0;
}
