// One embedded object of type "application/x-ovrex2": created by NPP_New, owned by the
// browser's instance through `pdata`, deleted by NPP_Destroy.
#pragma once

#include "npapi/npapi.h"

inline constexpr int display_text_size = 128;  // at most 127 characters and the NUL

class PluginInstance {
public:
    explicit PluginInstance(NPP npp);
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Asks for windowless drawing, takes the browser window's script object, refills the
    // identifiers and runs the page probes; then keeps the user-agent text.
    void startInPage();
    // Drops the references the instance holds (window script object, scriptable object).
    void releaseObjects();

    // The instance's scriptable object, created on first request, retained for the caller.
    NPObject* getScriptableObject();

    // Window: the first usable record wins until destruction (the platform's plug-in
    // window file, e.g. plugin_window_x11.cpp, takes the window over and gives it back).
    bool attachWindow(NPWindow* record);
    void detachWindow();
    bool isAttached() const { return initialized; }
    const NPWindow* attachedRecord() const { return windowInfo; }
    // Paints on the browser's paint event; false for every other event (the platform's
    // plug-in window file, e.g. plugin_window_x11.cpp).
    bool handleEvent(void* event);

    const char* text() const { return displayText; }
    void setText(const char* text);

private:
    // Tells the browser, at creation, whether the plug-in draws windowed or windowless
    // (the platform's plug-in window file).
    void requestWindowMode();
    void probePage(NPIdentifier foof);
    void takeOwnerWindow();

    NPP npp;
    void* window = nullptr;
    NPWindow* windowInfo = nullptr;
    void* stream = nullptr;  // no stream is ever opened
    bool initialized = false;
    NPObject* scriptableObject = nullptr;
    char displayText[display_text_size] = {};
};

// The browser window's script object of the most recently created instance.
extern NPObject* windowScriptObject;
