// The objects the page scripts: a small class family behind the browser's NPObject
// calls. The browser holds the address of the NPObject part; the class records convert
// it back to the full object before calling the virtual operation.
#pragma once

#include <cstdint>

#include "npapi/npapi.h"

class ScriptablePluginObjectBase : public NPObject {
public:
    explicit ScriptablePluginObjectBase(NPP npp) : NPObject(), npp(npp) {}
    virtual ~ScriptablePluginObjectBase();
    ScriptablePluginObjectBase(const ScriptablePluginObjectBase&) = delete;
    ScriptablePluginObjectBase& operator=(const ScriptablePluginObjectBase&) = delete;

    virtual void Invalidate();
    virtual bool HasMethod(NPIdentifier name);
    virtual bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                        NPVariant* result);
    virtual bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result);
    virtual bool HasProperty(NPIdentifier name);
    virtual bool GetProperty(NPIdentifier name, NPVariant* result);
    virtual bool SetProperty(NPIdentifier name, const NPVariant* value);
    virtual bool RemoveProperty(NPIdentifier name);
    virtual bool Enumerate(NPIdentifier** identifiers, uint32_t* count);
    virtual bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result);

protected:
    NPP npp;  // stored at creation, never tested: the object may outlive its instance
};

class ConstructablePluginObject : public ScriptablePluginObjectBase {
public:
    using ScriptablePluginObjectBase::ScriptablePluginObjectBase;
    bool Construct(const NPVariant* args, uint32_t argCount, NPVariant* result) override;
};

class ScriptablePluginObject : public ScriptablePluginObjectBase {
public:
    using ScriptablePluginObjectBase::ScriptablePluginObjectBase;
    bool HasMethod(NPIdentifier name) override;
    bool Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) override;
    bool InvokeDefault(const NPVariant* args, uint32_t argCount, NPVariant* result) override;
    bool GetProperty(NPIdentifier name, NPVariant* result) override;
};

extern NPClass scriptableObjectClass;
extern NPClass constructableObjectClass;

// Shared by every object of every instance; 17, then 5 more at each read of "bar".
extern int32_t barCounter;
