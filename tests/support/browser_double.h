// An in-process browser for the plug-in's tests: the browser functions of NPAPI over a
// small page (a window object with properties, a document with a title, an optional
// page function "bar" and an element "result"), identifier interning, reference-counted
// objects that are deallocated at zero, and accounting of NPN_MemAlloc memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "npapi/npapi.h"

class BrowserDouble {
public:
    BrowserDouble();
    ~BrowserDouble();
    BrowserDouble(const BrowserDouble&) = delete;
    BrowserDouble& operator=(const BrowserDouble&) = delete;

    // The browser's table as handed to NP_Initialize (size: the declared layout).
    NPNetscapeFuncs& browserTable() { return browser_; }
    // NP_Initialize with the browser table and pluginTable().
    NPError loadPlugin();
    NPPluginFuncs& pluginTable() { return plugin_; }

    // Instances created through the plug-in's NPP_New / NPP_Destroy.
    NPP newInstance();
    NPError destroyInstance(NPP instance);
    // The instance of the latest NPP_New, also while it runs.
    NPP lastInstance() const { return instances_.empty() ? nullptr : instances_.back().get(); }
    // Destroys the instances still alive and unloads the page (a test can then check the
    // accounting).
    void closePage();
    // The instance's scriptable object, asked as the browser asks (NPP_GetValue 15); the
    // reference is the caller's.
    NPObject* scriptableObject(NPP instance);

    // The page.
    NPIdentifier id(const std::string& name);
    std::string identifierName(NPIdentifier identifier) const;
    NPObject* window() const { return window_; }
    NPObject* document() const { return document_; }
    // Defines window.bar as a function; `body` runs on each call with its arguments.
    void definePageBar(std::function<void(const NPVariant* args, uint32_t count)> body);
    // Gives the page an element with the id "result".
    void addResultElement() { hasResultElement_ = true; }
    const std::string& resultHtml() const { return resultHtml_; }
    // The value of a property of the window or the document, or void.
    NPVariant property(NPObject* object, const std::string& name) const;

    // Knobs for the plug-in's questions.
    std::string userAgent = "Mozilla/5.0 (X11; Linux x86_64) BrowserDouble/1.0";
    bool identifiersAreStrings = true;
    bool giveNetscapeWindow = true;
    unsigned long netscapeWindow = 0x4200001;
    bool giveWindowObject = true;
    bool failAllocations = false;
    bool failObjectCreation = false;  // NPN_CreateObject answers null for the plug-in's classes

    // What the plug-in called, in order, e.g. "setproperty foof" or "evaluate document".
    std::vector<std::string> calls;
    // Page script that runs inside the calls that run script in a browser (getters, setters,
    // evaluations, page functions): called with the call's line in `calls`.
    std::function<void(const std::string& call)> pageScriptDuring;
    // Calls that a browser would crash on: a null object, or an instance already destroyed.
    std::vector<std::string> misuse;
    std::vector<std::string> scripts;  // texts handed to NPN_Evaluate
    int evaluationsWithoutResult = 0;
    std::vector<std::pair<int, intptr_t>> setValues;  // NPN_SetValue (variable, value)

    // Memory from NPN_MemAlloc still held, and frees of memory it never gave or gave back.
    size_t liveAllocations() const { return allocations_.size(); }
    int badFrees() const { return badFrees_; }
    size_t allocationsMade() const { return allocationsMade_; }

    // Objects: created through NPN_CreateObject and still alive.
    bool isLive(NPObject* object) const { return liveObjects_.count(object) != 0; }
    uint32_t references(NPObject* object) const { return object->referenceCount; }

    // The page's side: calls on an object as page script makes them.
    bool invoke(NPObject* object, const std::string& method, const std::vector<NPVariant>& args,
                NPVariant* result);
    bool getProperty(NPObject* object, const std::string& name, NPVariant* result);
    // A string result as text; the result is given back (as the browser frees it).
    std::string takeString(NPVariant& result);
    void release(NPVariant& value);
    void releaseObject(NPObject* object);

    // Argument helpers (strings point into the double's own storage).
    static NPVariant stringArgument(const char* utf8);
    static NPVariant intArgument(int32_t value);
    static NPVariant doubleArgument(double value);
    static NPVariant nullArgument();
    static NPVariant boolArgument(bool value);

private:
    struct PageObject;
    static BrowserDouble* active_;
    static NPClass pageClass_;
    static NPObject* pageAllocate(NPP npp, NPClass* aClass);
    static void pageDeallocate(NPObject* object);
    NPObject* newPageObject(const std::string& name);

    void fillBrowserTable();
    PageObject* page(NPObject* object) const;
    NPVariant copyValue(const NPVariant& value);
    void setPageProperty(NPObject* object, NPIdentifier name, const NPVariant& value);
    void clearPage();
    std::string objectName(NPObject* object) const;
    // The same as the browser functions, without a line in `calls`.
    static void dropObject(NPObject* object);
    static NPObject* holdObject(NPObject* object);
    static void releaseValue(NPVariant* variant);
    // Records the call, checks its instance and object, then runs the page's script.
    // False when the call must go no further.
    static bool scriptCall(NPP npp, NPObject* object, const std::string& call);

    // The browser functions.
    static const char* uagent(NPP instance);
    static void* memalloc(uint32_t size);
    static void memfree(void* pointer);
    static NPError getvalue(NPP instance, NPNVariable variable, void* value);
    static NPError setvalue(NPP instance, NPPVariable variable, void* value);
    static NPIdentifier getstringidentifier(const NPUTF8* name);
    static bool identifierisstring(NPIdentifier identifier);
    static NPObject* createobject(NPP npp, NPClass* aClass);
    static NPObject* retainobject(NPObject* object);
    static void releaseobject(NPObject* object);
    static bool invokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
                              NPVariant* result);
    static bool evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result);
    static bool getproperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result);
    static bool setproperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value);
    static void releasevariantvalue(NPVariant* variant);

    NPNetscapeFuncs browser_ = {};
    NPPluginFuncs plugin_ = {};
    std::map<std::string, std::unique_ptr<std::string>> identifiers_;
    std::set<void*> allocations_;
    size_t allocationsMade_ = 0;
    int badFrees_ = 0;
    std::set<NPObject*> liveObjects_;
    std::vector<std::unique_ptr<NPP_t>> instances_;
    std::set<NPP> destroyed_;
    NPObject* window_ = nullptr;
    NPObject* document_ = nullptr;
    bool hasResultElement_ = false;
    std::string resultHtml_;
};
