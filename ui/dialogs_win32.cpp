// The dialogs on Windows: the dialog templates 101 and 102 and the icons 120 and 121 of the
// module's own resources (ui/dialogs_win32.rc), run modally with DialogBoxParamA, and
// MessageBoxA. The texts are 8-bit and reach the A functions unchanged.
#include <windows.h>

#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

// Resource and control ids of the dialog templates.
constexpr int pin_change_dialog = 101;
constexpr int pin_enter_dialog = 102;
constexpr int ok_button = 1002;
constexpr int cancel_button = 1003;
constexpr int token_picture = 2000;
constexpr int card_picture = 2001;

// One PIN field: its edit control, its label and the label's message key.
struct PinField {
    int edit;
    int label;
    const char* label_key;
};

struct PinDialogLayout {
    int resource;
    const char* title_key;
    const PinField* fields;
    int field_count;
    int required_count;  // the first fields that OK needs filled
};

constexpr PinField enter_fields[] = {{1001, 1004, "ENTER_PIN"}};
constexpr PinField change_fields[] = {
    {1006, 1007, "OLDPIN_NAME"},
    {1008, 1009, "NEWPIN_NAME"},
    {1010, 1011, "REENTER_NAME"},
};
constexpr PinDialogLayout enter_layout = {pin_enter_dialog, "OVREX_CAPTION", enter_fields, 1, 1};
constexpr PinDialogLayout change_layout = {pin_change_dialog, "OVREX_CAPTION_CHANGE_PIN",
                                           change_fields, 3, 2};
constexpr int most_fields = 3;

// What the dialog procedure needs of its opener: the caller's buffers and their size.
struct OpenDialog {
    const PinDialogLayout* layout;
    char* buffers[most_fields];
    int size;
    int digits_only;
    DevicePicture device;
    bool cancelled;
};

// The module that holds this code and its resources: the plug-in DLL, or a test program
// that links the same sources and resources.
HINSTANCE own_module() {
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&own_module), &module);
    return module;
}

void set_digits_only(HWND edit, int digits_only) {
    LONG_PTR style = GetWindowLongPtrA(edit, GWL_STYLE);
    style = digits_only ? (style | ES_NUMBER) : (style & ~static_cast<LONG_PTR>(ES_NUMBER));
    SetWindowLongPtrA(edit, GWL_STYLE, style);
}

void set_text(HWND dialog, int control, const char* key) {
    const char* text = message_lookup(key);
    SetDlgItemTextA(dialog, control, text ? text : "");
}

void show_picture(HWND dialog, DevicePicture device) {
    const bool token = device == DevicePicture::token;
    ShowWindow(GetDlgItem(dialog, token_picture), token ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dialog, card_picture), token ? SW_HIDE : SW_SHOW);
}

void initialise(HWND dialog, const OpenDialog& open) {
    const PinDialogLayout& layout = *open.layout;
    EnableWindow(dialog, TRUE);
    for (int i = 0; i < layout.field_count; ++i) {
        HWND edit = GetDlgItem(dialog, layout.fields[i].edit);
        set_digits_only(edit, open.digits_only);
        EnableWindow(edit, TRUE);
        SetWindowTextA(edit, "");
        set_text(dialog, layout.fields[i].label, layout.fields[i].label_key);
    }
    EnableWindow(GetDlgItem(dialog, ok_button), TRUE);
    EnableWindow(GetDlgItem(dialog, cancel_button), TRUE);
    set_text(dialog, cancel_button, "BTN_CANCEL");
    set_text(dialog, ok_button, "BTN_OK");
    show_picture(dialog, open.device);
    const char* title = message_lookup(layout.title_key);
    SetWindowTextA(dialog, title ? title : "");
    SetFocus(GetDlgItem(dialog, layout.fields[0].edit));
}

// Reads every field into its buffer (at most size - 2 characters and the NUL) and empties
// it; true when the required fields were filled.
bool read_fields(HWND dialog, OpenDialog& open) {
    const PinDialogLayout& layout = *open.layout;
    bool filled = true;
    for (int i = 0; i < layout.field_count; ++i) {
        char* buffer = open.buffers[i];
        GetDlgItemTextA(dialog, layout.fields[i].edit, buffer, open.size - 1);
        SetDlgItemTextA(dialog, layout.fields[i].edit, "");
        if (i < layout.required_count && !buffer[0]) filled = false;
    }
    return filled;
}

void confirm(HWND dialog, OpenDialog& open) {
    if (!read_fields(dialog, open)) {
        // An empty required field keeps the dialog open; reading emptied every field.
        SetFocus(GetDlgItem(dialog, open.layout->fields[0].edit));
        return;
    }
    open.cancelled = false;
    EndDialog(dialog, 1);
}

void cancel(HWND dialog, OpenDialog& open) {
    open.cancelled = true;
    EndDialog(dialog, 0);
}

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        initialise(dialog, *reinterpret_cast<OpenDialog*>(lParam));
        return FALSE;  // the focus was put into the first field
    }
    auto* open = reinterpret_cast<OpenDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!open) return FALSE;
    if (message == WM_CLOSE) {
        cancel(dialog, *open);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    // IDCANCEL arrives for Escape and the close box.
    switch (LOWORD(wParam)) {
        case ok_button:
        case IDOK:
            confirm(dialog, *open);
            return TRUE;
        case cancel_button:
        case IDCANCEL:
            cancel(dialog, *open);
            return TRUE;
        default:
            return FALSE;
    }
}

// Runs the dialog; 1 confirmed, 0 closed otherwise, -1 when it could not be shown.
INT_PTR run_dialog(OpenDialog& open) {
    HWND owner = reinterpret_cast<HWND>(owner_window());
    return DialogBoxParamA(own_module(), MAKEINTRESOURCEA(open.layout->resource), owner,
                           dialog_procedure, reinterpret_cast<LPARAM>(&open));
}

int pin_enter(char* pin, int size, int digits_only, DevicePicture device) {
    OpenDialog open = {&enter_layout, {pin, nullptr, nullptr}, size, digits_only, device, false};
    const INT_PTR result = run_dialog(open);
    if (result == 1) return 1;
    if (result == 0 && open.cancelled) return -1;
    return 0;
}

int pin_change(char* old_pin, char* new_pin, char* repeat, int size, int digits_only,
               DevicePicture device) {
    OpenDialog open = {&change_layout, {old_pin, new_pin, repeat}, size, digits_only, device,
                       false};
    return run_dialog(open) == 1 ? 1 : 0;
}

int message(const char* text, const char* caption) {
    HWND owner = reinterpret_cast<HWND>(owner_window());
    MessageBoxA(owner, text, caption ? caption : "", MB_OK);
    return 0;
}

const DialogBackend win32_backend = {pin_enter, pin_change, message};

}  // namespace

const DialogBackend* dialog_platform_backend() { return &win32_backend; }
