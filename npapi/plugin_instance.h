// One embedded object of type "application/x-ovrex2": created by NPP_New, owned by the
// browser's instance through `pdata`, deleted by NPP_Destroy.
#pragma once

#include <cstdint>

#include "npapi/npapi.h"

inline constexpr int display_text_size = 128;  // at most 127 characters and the NUL

class PluginInstance {
public:
    explicit PluginInstance(NPP npp);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Asks for windowless drawing, takes the browser window's script object, refills the
    // identifiers and runs the page probes; then keeps the user-agent text.
    void startInPage();
    // Drops the references the instance holds (window script object, scriptable object).
    void releaseObjects();

    // The instance's scriptable object, created on first request, retained for the caller.
    NPObject* getScriptableObject();

    // The live instance of the browser's handle `npp`, or null. Only the handle's value is
    // compared: a scriptable object may outlive its instance, and its handle with it.
    static PluginInstance* find(NPP npp);
    // Page script run by the creation probes destroyed this instance: the probes stop,
    // and NPP_New deletes it instead of handing it to the browser.
    void markDestroyedDuringCreation() { destroyedDuringCreation = true; }
    bool wasDestroyedDuringCreation() const { return destroyedDuringCreation; }

    // The browser window that owns this instance's dialogs (0 when the browser did not
    // tell); each call of the page makes it the dialogs' owner.
    uintptr_t browserWindow() const { return ownerWindow; }

    // Window: the first usable record wins until destruction (the platform's plug-in
    // window file, e.g. plugin_window_x11.cpp, takes the window over and gives it back).
    // The record's values are copied: the browser may free or reuse its record.
    bool attachWindow(const NPWindow* record);
    void detachWindow();
    bool isAttached() const { return initialized; }
    const NPWindow* attachedRecord() const { return initialized ? &windowInfo : nullptr; }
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
    NPWindow windowInfo = {};
    void* stream = nullptr;  // no stream is ever opened
    bool initialized = false;
    NPObject* scriptableObject = nullptr;
    char displayText[display_text_size] = {};
    uintptr_t ownerWindow = 0;
    bool destroyedDuringCreation = false;
    PluginInstance* nextLive = nullptr;  // the list of live instances behind find()
};

// The browser window's script object of the most recently created instance.
extern NPObject* windowScriptObject;
