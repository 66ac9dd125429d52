/*
 * Connects the browser's NPObject calls to a small C++ object family. Each NPClass record's
 * entries cast the browser's pointer back to ScriptablePluginObjectBase and call the matching
 * virtual method inside guarded, which turns any exception into a failed call. The base answers
 * each bool operation with false except SetProperty of bar. ConstructablePluginObject adds
 * Construct. ScriptablePluginObject adds the table methods, a default answer and two readable
 * properties. Its Invoke converts the browser's arguments to ScriptValues, sets the dialog owner
 * from the calling instance, runs the table entry and converts the result back.
 */
#include "npapi/scriptable_object.h"

#include <memory>
#include <new>

#include "device/device.h"
#include "npapi/browser.h"
#include "npapi/method_identifiers.h"
#include "npapi/plugin_instance.h"
#include "npapi/script_values.h"
#include "ui/dialogs.h"

int32_t barCounter = 17;

namespace {

constexpr int32_t bar_step = 5;
constexpr char default_method_answer[] = "default method return val";

// The cast holds because both records here allocate only classes derived from
// ScriptablePluginObjectBase, whose base is NPObject, so the browser's pointer is that base
// subobject.
ScriptablePluginObjectBase* fullObject(NPObject* object) {
    return static_cast<ScriptablePluginObjectBase*>(object);
}

bool isIdentifier(NPIdentifier name, int position) {
    return methodIdentifierIndex(name) == position;
}

// Shared by Construct and by reading identifier_plugin_type; a null from NPN_CreateObject fails
// the call and leaves the result untouched.
bool newConstructable(NPP npp, NPVariant* result) {
    NPObject* object = NPN_CreateObject(npp, &constructableObjectClass);
    if (!object) return false;
    OBJECT_TO_NPVARIANT(object, *result);  // the creation reference goes to the caller
    return true;
}

template <typename Object>
NPObject* allocateObject(NPP npp, NPClass*) {
    // The nothrow form gives null instead of throwing when memory is short, so no exception
    // reaches the browser during allocation.
    return new (std::nothrow) Object(npp);
}

// Deleting through the base pointer runs the derived destructors first through the virtual
// destructor, then the base one, which resets the device layer.
void deallocateObject(NPObject* object) { delete fullObject(object); }

// The dialogs a call opens belong to the browser window of the instance that made the call,
// not to the instance created last; an object that outlived its instance has no owner.
void takeDialogOwner(NPP npp) {
    const PluginInstance* instance = PluginInstance::find(npp);
    owner_window_set(instance ? instance->browserWindow() : 0);
}

void invalidateObject(NPObject* object) { fullObject(object)->Invalidate(); }

// Nothing thrown below may cross into the browser: a failure fails the call.
template <typename Operation>
bool guarded(Operation operation) {
    try {
        return operation();
    } catch (...) {
        return false;
    }
}

bool hasMethod(NPObject* object, NPIdentifier name) {
    return guarded([&] { return fullObject(object)->HasMethod(name); });
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
    return guarded([&] { return fullObject(object)->Invoke(name, args, argCount, result); });
}

bool invokeDefault(NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return guarded([&] { return fullObject(object)->InvokeDefault(args, argCount, result); });
}

bool hasProperty(NPObject* object, NPIdentifier name) {
    return guarded([&] { return fullObject(object)->HasProperty(name); });
}

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    return guarded([&] { return fullObject(object)->GetProperty(name, result); });
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
    return guarded([&] { return fullObject(object)->SetProperty(name, value); });
}

bool removeProperty(NPObject* object, NPIdentifier name) {
    return guarded([&] { return fullObject(object)->RemoveProperty(name); });
}

bool enumerate(NPObject* object, NPIdentifier** identifiers, uint32_t* count) {
    return guarded([&] { return fullObject(object)->Enumerate(identifiers, count); });
}

bool construct(NPObject* object, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    return guarded([&] { return fullObject(object)->Construct(args, argCount, result); });
}

template <typename Object>
constexpr NPClass classRecord() {
    // The entries follow the NPClass field order. The two records differ only in the allocate
    // entry, so every other difference between the object kinds comes from virtual overrides.
    return {NP_CLASS_STRUCT_VERSION,
            allocateObject<Object>,
            deallocateObject,
            invalidateObject,
            hasMethod,
            invoke,
            invokeDefault,
            hasProperty,
            getProperty,
            setProperty,
            removeProperty,
            enumerate,
            construct};
}

}  // namespace

NPClass scriptableObjectClass = classRecord<ScriptablePluginObject>();
NPClass constructableObjectClass = classRecord<ConstructablePluginObject>();

// The last reference of any scriptable object going away puts the device layer back to
// its start: both device kinds allowed, no device chosen.
ScriptablePluginObjectBase::~ScriptablePluginObjectBase() { dev_reset(); }

void ScriptablePluginObjectBase::Invalidate() {}
bool ScriptablePluginObjectBase::HasMethod(NPIdentifier) { return false; }
bool ScriptablePluginObjectBase::Invoke(NPIdentifier, const NPVariant*, uint32_t, NPVariant*) {
    return false;
}
bool ScriptablePluginObjectBase::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) {
    return false;
}
bool ScriptablePluginObjectBase::HasProperty(NPIdentifier) { return false; }
bool ScriptablePluginObjectBase::GetProperty(NPIdentifier, NPVariant*) { return false; }

// Pages may assign "bar"; the assignment is accepted and nothing is stored.
bool ScriptablePluginObjectBase::SetProperty(NPIdentifier name, const NPVariant*) {
    // True only for bar's identifier; any other name reports a failed assignment.
    return isIdentifier(name, identifier_bar);
}

bool ScriptablePluginObjectBase::RemoveProperty(NPIdentifier) { return false; }
bool ScriptablePluginObjectBase::Enumerate(NPIdentifier**, uint32_t*) { return false; }
bool ScriptablePluginObjectBase::Construct(const NPVariant*, uint32_t, NPVariant*) { return false; }

// Each construction makes a new ConstructablePluginObject for the same npp, so the result can be
// constructed again.
bool ConstructablePluginObject::Construct(const NPVariant*, uint32_t, NPVariant* result) {
    return newConstructable(npp, result);
}

bool ScriptablePluginObject::HasMethod(NPIdentifier name) {
    const int position = methodIdentifierIndex(name);
    // Only positions 0 to script_method_count - 1 index scriptMethods; any other value, negative
    // included, is not a method here.
    return position >= 0 && position < script_method_count;
}

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result) {
    const int position = methodIdentifierIndex(name);
    if (position < 0 || position >= script_method_count) return false;
    // Conversion comes first: a null array fails the call before the dialog owner or the device is
    // touched.
    const std::unique_ptr<ScriptValue[]> values = scriptValuesFromVariants(args, argCount);
    if (!values) return false;
    // Set right before the method runs, so any dialog it opens belongs to the caller's window.
    takeDialogOwner(npp);
    return resultForBrowser(scriptMethods[position].run(values.get(), argCount), result);
}

bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
    // The same fixed text for any arguments; copyForBrowser's return decides whether the call
    // succeeds.
    return copyForBrowser(default_method_answer, result);
}

bool ScriptablePluginObject::GetProperty(NPIdentifier name, NPVariant* result) {
    // Starting from void means any other name still succeeds, with a void value.
    VOID_TO_NPVARIANT(*result);
    const int position = methodIdentifierIndex(name);
    if (position == identifier_bar) {
        INT32_TO_NPVARIANT(barCounter, *result);
        // The caller gets the value before the step, e.g. 17 returned and 22 kept. The sum is
        // taken unsigned and cast back, so near INT32_MAX the counter wraps around instead of
        // overflowing a signed int.
        barCounter = static_cast<int32_t>(static_cast<uint32_t>(barCounter) + bar_step);
        return true;
    }
    // Every read creates a new object, whose creation reference the caller receives.
    if (position == identifier_plugin_type) return newConstructable(npp, result);
    return true;
}
