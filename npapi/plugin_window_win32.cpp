// The plug-in window on Windows: the browser gives each instance a child window, whose
// window procedure the plug-in replaces while the instance lives. It paints a one-pixel
// black frame and the instance's text, and leaves everything else to DefWindowProcA.
#include <windows.h>

#include "npapi/plugin_instance.h"

namespace {

constexpr char empty_text_replacement[] = "foo";
constexpr UINT text_format = DT_SINGLELINE | DT_VCENTER | DT_CENTER;  // 37

// The procedure replaced by the latest attachment; every detachment puts back what it
// holds then.
LONG_PTR savedWindowProc = 0;

HWND handleOf(void* window) { return static_cast<HWND>(window); }

// The paint device context's defaults apply: no font, colour or background mode is chosen.
void paint(HWND window) {
    PAINTSTRUCT paint;
    HDC context = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FrameRect(context, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    auto* instance = reinterpret_cast<PluginInstance*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (instance) {
        if (!instance->text()[0]) instance->setText(empty_text_replacement);
        DrawTextA(context, instance->text(), -1, &client, text_format);
    }
    EndPaint(window, &paint);
}

// The browser's own procedure sees no message while the plug-in holds the window.
LRESULT CALLBACK pluginWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) paint(window);
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// A windowed plug-in is the NPAPI default on Windows: nothing to ask.
void PluginInstance::requestWindowMode() {}

bool PluginInstance::attachWindow(const NPWindow* record) {
    if (!record || !record->window) return false;
    window = record->window;
    savedWindowProc = SetWindowLongPtrA(handleOf(window), GWLP_WNDPROC,
                                        reinterpret_cast<LONG_PTR>(pluginWindowProc));
    SetWindowLongPtrA(handleOf(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    windowInfo = *record;
    initialized = true;
    return true;
}

// The window's user data keeps the instance pointer, as the browser may still send
// messages that reach the restored procedure only.
void PluginInstance::detachWindow() {
    if (window) SetWindowLongPtrA(handleOf(window), GWLP_WNDPROC, savedWindowProc);
    window = nullptr;
    windowInfo = {};
    initialized = false;
}

// Windowed: the paint message reaches pluginWindowProc, not NPP_HandleEvent.
bool PluginInstance::handleEvent(void*) { return false; }
