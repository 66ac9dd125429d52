#include "tests/support/browser_double.h"

#include <cstdlib>
#include <cstring>

// Cleared by the destructor. Any callback that arrives while it is null would dereference it.
BrowserDouble* BrowserDouble::active_ = nullptr;

// A page object: named values, and optionally a body that runs when it is called.
struct BrowserDouble::PageObject : NPObject {
    // text lets a string variant point into memory owned by this Value. The pointer must be
    // re-aimed after the Value moves, which setPageProperty does.
    struct Value {
        NPVariant variant;
        std::string text;  // storage of a string value
    };
    std::string name;
    std::map<NPIdentifier, Value> properties;
    // Set only by definePageBar; invokeDefault fails on a page object that has no body.
    std::function<void(const NPVariant* args, uint32_t count)> body;
};

// Only allocate and deallocate are filled in. Page objects have no invoke or property hooks, so
// the browser functions serve them directly from properties.
NPClass BrowserDouble::pageClass_ = {NP_CLASS_STRUCT_VERSION,
                                     &BrowserDouble::pageAllocate,
                                     &BrowserDouble::pageDeallocate,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// createobject sets the class and the reference count after this returns.
NPObject* BrowserDouble::pageAllocate(NPP, NPClass*) { return new PageObject(); }

// Releases each object held as a property value before deleting the page object.
void BrowserDouble::pageDeallocate(NPObject* object) {
    auto* page = static_cast<PageObject*>(object);
    for (auto& [name, value] : page->properties) {
        if (value.variant.type == NPVariantType_Object) dropObject(value.variant.value.objectValue);
    }
    delete page;
}

// active_ is set first because createobject and setPageProperty go through it. Document ends with
// two references: one from creation and one held by window's property.
BrowserDouble::BrowserDouble() {
    active_ = this;
    fillBrowserTable();
    plugin_.size = sizeof plugin_;
    window_ = newPageObject("window");
    document_ = newPageObject("document");
    setPageProperty(document_, id("title"), stringArgument("Bank page"));
    NPVariant documentValue;
    OBJECT_TO_NPVARIANT(document_, documentValue);
    setPageProperty(window_, id("document"), documentValue);
}

BrowserDouble::~BrowserDouble() {
    closePage();
    active_ = nullptr;
}

// Instances whose pdata is still set are destroyed while the page objects still exist.
void BrowserDouble::closePage() {
    for (auto& instance : instances_) {
        if (instance->pdata) plugin_.destroy(instance.get(), nullptr);
    }
    clearPage();
}

// The page goes away: the window's values first (they may hold plug-in objects), then
// the two page objects themselves.
void BrowserDouble::clearPage() {
    if (!window_) return;
    // The map is moved out so that releasing a value, which may run a plug-in's deallocate, does
    // not touch the map being iterated. clear() then makes the moved-from map definitely empty.
    auto properties = std::move(page(window_)->properties);
    page(window_)->properties.clear();
    for (auto& [name, value] : properties) {
        if (value.variant.type == NPVariantType_Object) dropObject(value.variant.value.objectValue);
    }
    dropObject(document_);
    dropObject(window_);
    // Nulling both makes a later call return at once, so the destructor runs safely after an
    // explicit closePage.
    window_ = document_ = nullptr;
}

void BrowserDouble::fillBrowserTable() {
    browser_.size = sizeof browser_;
    // Packs the major version into the high byte and the minor into the low byte: major 1 and
    // minor 2 would give 258.
    browser_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    browser_.uagent = uagent;
    browser_.memalloc = memalloc;
    browser_.memfree = memfree;
    browser_.getvalue = getvalue;
    browser_.setvalue = setvalue;
    browser_.getstringidentifier = getstringidentifier;
    browser_.identifierisstring = identifierisstring;
    browser_.createobject = createobject;
    browser_.retainobject = retainobject;
    browser_.releaseobject = releaseobject;
    browser_.invokeDefault = invokeDefault;
    browser_.evaluate = evaluate;
    browser_.getproperty = getproperty;
    browser_.setproperty = setproperty;
    browser_.releasevariantvalue = releasevariantvalue;
}

// Windows browsers ask for the plug-in's table and hand their own over in two calls.
NPError BrowserDouble::loadPlugin() {
#ifdef _WIN32
    // A failed entry-point call is returned without initializing.
    const NPError entries = NP_GetEntryPoints(&plugin_);
    return entries != NPERR_NO_ERROR ? entries : NP_Initialize(&browser_);
#else
    return NP_Initialize(&browser_, &plugin_);
#endif
}

// unique_ptr keeps each NPP_t at a stable address for the plug-in and for destroyed_ lookups. The
// MIME text is a writable array because newp takes a non-const pointer. On failure the instance
// stays in instances_, but null is returned.
NPP BrowserDouble::newInstance() {
    instances_.push_back(std::make_unique<NPP_t>());
    NPP instance = instances_.back().get();
    char mime[] = "application/x-ovrex2";
    const NPError error = plugin_.newp(mime, instance, 1, 0, nullptr, nullptr, nullptr);
    return error == NPERR_NO_ERROR ? instance : nullptr;
}

// Gives null if the plug-in leaves the out pointer untouched.
NPObject* BrowserDouble::scriptableObject(NPP instance) {
    NPObject* object = nullptr;
    plugin_.getvalue(instance, NPPVpluginScriptableNPObject, &object);
    return object;
}

// The instance is marked destroyed even if destroy fails, so later script calls naming it are
// logged as misuse. Its NPP_t stays owned by instances_.
NPError BrowserDouble::destroyInstance(NPP instance) {
    const NPError error = plugin_.destroy(instance, nullptr);
    destroyed_.insert(instance);
    return error;
}

// An identifier is the address of an interned heap string, so the same name always yields the same
// pointer while the double lives.
NPIdentifier BrowserDouble::id(const std::string& name) {
    auto& interned = identifiers_[name];
    if (!interned) interned = std::make_unique<std::string>(name);
    return interned.get();
}

// Linear search by pointer. Unknown identifiers show as "?" in the call log.
std::string BrowserDouble::identifierName(NPIdentifier identifier) const {
    for (const auto& [name, interned] : identifiers_) {
        if (interned.get() == identifier) return name;
    }
    return "?";
}

NPObject* BrowserDouble::newPageObject(const std::string& name) {
    NPObject* object = createobject(nullptr, &pageClass_);
    page(object)->name = name;
    return object;
}

// setPageProperty takes a reference to bar, then the creation reference is dropped. Window then
// holds bar's last reference, which clearPage releases.
void BrowserDouble::definePageBar(std::function<void(const NPVariant*, uint32_t)> body) {
    NPObject* bar = newPageObject("bar");
    page(bar)->body = std::move(body);
    NPVariant value;
    OBJECT_TO_NPVARIANT(bar, value);
    setPageProperty(window_, id("bar"), value);
    dropObject(bar);
}

// Gives null for anything not created with pageClass_. This is how the browser functions tell page
// objects from plug-in objects.
BrowserDouble::PageObject* BrowserDouble::page(NPObject* object) const {
    if (!object || object->_class != &pageClass_) return nullptr;
    return static_cast<PageObject*>(object);
}

// Returns the stored variant without retaining or copying it. A string's pointer stays valid only
// until that property is replaced or the page is cleared. Unknown names give void.
NPVariant BrowserDouble::property(NPObject* object, const std::string& name) const {
    NPVariant none;
    VOID_TO_NPVARIANT(none);
    PageObject* holder = page(object);
    auto interned = identifiers_.find(name);
    if (!holder || interned == identifiers_.end()) return none;
    auto found = holder->properties.find(interned->second.get());
    return found == holder->properties.end() ? none : found->second.variant;
}

// What the plug-in receives: strings in memory of its own to give back, objects retained.
NPVariant BrowserDouble::copyValue(const NPVariant& value) {
    // The string is copied into memalloc memory, so the plug-in's release through memfree finds it
    // in allocations_. An object gets one extra reference for the receiver to release.
    NPVariant copy = value;
    if (value.type == NPVariantType_Object) holdObject(value.value.objectValue);
    if (value.type == NPVariantType_String) {
        const uint32_t length = value.value.stringValue.UTF8Length;
        char* text = static_cast<char*>(memalloc(length + 1));
        std::memcpy(text, value.value.stringValue.UTF8Characters, length);
        text[length] = 0;
        STRINGN_TO_NPVARIANT(text, length, copy);
    }
    return copy;
}

// object must be a page object. The new value is retained before the old one is dropped, so
// setting the same object again never brings its count to zero.
void BrowserDouble::setPageProperty(NPObject* object, NPIdentifier name, const NPVariant& value) {
    PageObject* holder = page(object);
    PageObject::Value stored;
    stored.variant = value;
    if (value.type == NPVariantType_Object) holdObject(value.value.objectValue);
    if (value.type == NPVariantType_String) {
        stored.text.assign(value.value.stringValue.UTF8Characters,
                           value.value.stringValue.UTF8Length);
        // Points first into stored.text. The pointer is refreshed once the Value sits in the map,
        // because moving a std::string can move short text held inside the object.
        STRINGN_TO_NPVARIANT(stored.text.c_str(), static_cast<uint32_t>(stored.text.size()),
                             stored.variant);
    }
    auto old = holder->properties.find(name);
    if (old != holder->properties.end()) {
        // The old value leaves the map before its object is dropped, so a deallocate that calls
        // back in does not see it.
        PageObject::Value previous = std::move(old->second);
        holder->properties.erase(old);
        if (previous.variant.type == NPVariantType_Object) {
            dropObject(previous.variant.value.objectValue);
        }
    }
    holder->properties[name] = std::move(stored);
    auto& kept = holder->properties[name];
    if (kept.variant.type == NPVariantType_String) {
        kept.variant.value.stringValue.UTF8Characters = kept.text.c_str();
    }
}

// Calls the class's invoke directly rather than through the browser table, so nothing is logged.
// It fails when hasMethod or invoke is absent but never calls hasMethod.
bool BrowserDouble::invoke(NPObject* object, const std::string& method,
                           const std::vector<NPVariant>& args, NPVariant* result) {
    VOID_TO_NPVARIANT(*result);
    const NPIdentifier name = id(method);
    if (!object->_class->hasMethod || !object->_class->invoke) return false;
    return object->_class->invoke(object, name, args.data(), static_cast<uint32_t>(args.size()),
                                  result);
}

// Goes through getproperty with a null instance, so the read is logged and page objects answer
// from their map.
bool BrowserDouble::getProperty(NPObject* object, const std::string& name, NPVariant* result) {
    VOID_TO_NPVARIANT(*result);
    return getproperty(nullptr, object, id(name), result);
}

// Copies a string result out and frees its memory through memfree. A non-string is left untouched,
// and a marker text is returned.
std::string BrowserDouble::takeString(NPVariant& result) {
    if (result.type != NPVariantType_String) return "<not a string>";
    std::string text(result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length);
    releaseValue(&result);
    return text;
}

void BrowserDouble::release(NPVariant& value) { releaseValue(&value); }
void BrowserDouble::releaseObject(NPObject* object) { dropObject(object); }

std::string BrowserDouble::objectName(NPObject* object) const {
    PageObject* holder = page(object);
    return holder ? holder->name : "plugin";
}

// The variant points at the caller's text without copying it, so that text must outlive every use
// of the variant.
NPVariant BrowserDouble::stringArgument(const char* utf8) {
    NPVariant value;
    STRINGN_TO_NPVARIANT(utf8, static_cast<uint32_t>(std::strlen(utf8)), value);
    return value;
}

NPVariant BrowserDouble::intArgument(int32_t number) {
    NPVariant value;
    INT32_TO_NPVARIANT(number, value);
    return value;
}

NPVariant BrowserDouble::doubleArgument(double number) {
    NPVariant value;
    value.type = NPVariantType_Double;
    value.value.doubleValue = number;
    return value;
}

NPVariant BrowserDouble::nullArgument() {
    NPVariant value;
    value.type = NPVariantType_Null;
    value.value.objectValue = nullptr;
    return value;
}

NPVariant BrowserDouble::boolArgument(bool flag) {
    NPVariant value;
    value.type = NPVariantType_Bool;
    value.value.boolValue = flag;
    return value;
}

// The browser functions.

const char* BrowserDouble::uagent(NPP) {
    // The browser functions reach the live double only through active_.
    active_->calls.push_back("uagent");
    return active_->userAgent.c_str();
}

void* BrowserDouble::memalloc(uint32_t size) {
    if (active_->failAllocations) return nullptr;
    // A zero-byte request still gets a real block that can be tracked and freed. Each address
    // returned is kept in allocations_ so memfree can check it.
    void* memory = std::malloc(size ? size : 1);
    active_->allocations_.insert(memory);
    ++active_->allocationsMade_;
    return memory;
}

// A pointer not in allocations_, such as one freed twice, is counted in badFrees_ and never passed
// to free.
void BrowserDouble::memfree(void* pointer) {
    if (!active_->allocations_.erase(pointer)) {
        ++active_->badFrees_;
        return;
    }
    std::free(pointer);
}

NPError BrowserDouble::getvalue(NPP, NPNVariable variable, void* value) {
    active_->calls.push_back("getvalue " + std::to_string(variable));
    // The window object is handed out with an extra reference that the plug-in must release. Other
    // variables, or a disabled flag, give a generic error.
    if (variable == NPNVWindowNPObject && active_->giveWindowObject) {
        *static_cast<NPObject**>(value) = holdObject(active_->window_);
        return NPERR_NO_ERROR;
    }
    if (variable == NPNVnetscapeWindow && active_->giveNetscapeWindow) {
        *static_cast<unsigned long*>(value) = active_->netscapeWindow;
        return NPERR_NO_ERROR;
    }
    return NPERR_GENERIC_ERROR;
}

NPError BrowserDouble::setvalue(NPP, NPPVariable variable, void* value) {
    active_->calls.push_back("setvalue " + std::to_string(variable));
    // The value is recorded as its pointer bits and never dereferenced.
    active_->setValues.emplace_back(variable, reinterpret_cast<intptr_t>(value));
    return NPERR_NO_ERROR;
}

NPIdentifier BrowserDouble::getstringidentifier(const NPUTF8* name) {
    active_->calls.push_back(std::string("getstringidentifier ") + name);
    return active_->id(name);
}

bool BrowserDouble::identifierisstring(NPIdentifier identifier) {
    active_->calls.push_back("identifierisstring " + active_->identifierName(identifier));
    // Returns identifiersAreStrings regardless of the identifier, so tests control the answer.
    return active_->identifiersAreStrings;
}

// Page objects skip both the log and the failure switch, so page setup is unaffected by them. A
// class without allocate gets a bare malloc'd NPObject, which dropObject frees with free. Each
// object starts with one reference and is entered in liveObjects_.
NPObject* BrowserDouble::createobject(NPP npp, NPClass* aClass) {
    if (aClass != &pageClass_) active_->calls.push_back("createobject");
    if (aClass != &pageClass_ && active_->failObjectCreation) return nullptr;
    NPObject* object = aClass->allocate ? aClass->allocate(npp, aClass)
                                        : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object) return nullptr;
    object->_class = aClass;
    object->referenceCount = 1;
    active_->liveObjects_.insert(object);
    return object;
}

NPObject* BrowserDouble::retainobject(NPObject* object) {
    active_->calls.push_back("retainobject " + active_->objectName(object));
    return holdObject(object);
}

// Retains without logging, for references the double takes itself.
NPObject* BrowserDouble::holdObject(NPObject* object) {
    if (object) ++object->referenceCount;
    return object;
}

void BrowserDouble::releaseobject(NPObject* object) {
    active_->calls.push_back("releaseobject " + active_->objectName(object));
    dropObject(object);
}

// An object not in liveObjects_ counts as a bad release and is left untouched. At zero references
// the object leaves liveObjects_ before deallocate runs, so any nested releases see consistent
// state.
void BrowserDouble::dropObject(NPObject* object) {
    if (!object) return;
    if (!active_->liveObjects_.count(object)) {
        ++active_->badFrees_;  // a release of an object that is gone
        return;
    }
    if (--object->referenceCount) return;
    active_->liveObjects_.erase(object);
    if (object->_class->deallocate) {
        object->_class->deallocate(object);
    } else {
        std::free(object);
    }
}

// The shared gate for script-facing functions. It logs the call and notes a destroyed instance,
// which does not stop the call. It refuses a null object and lets a test run page script in the
// middle of the call through pageScriptDuring.
bool BrowserDouble::scriptCall(NPP npp, NPObject* object, const std::string& call) {
    active_->calls.push_back(call);
    if (active_->destroyed_.count(npp)) active_->misuse.push_back(call + " (destroyed instance)");
    if (!object) {
        active_->misuse.push_back(call + " (null object)");
        return false;
    }
    if (active_->pageScriptDuring) active_->pageScriptDuring(call);
    return true;
}

bool BrowserDouble::invokeDefault(NPP npp, NPObject* object, const NPVariant* args,
                                  uint32_t count, NPVariant* result) {
    VOID_TO_NPVARIANT(*result);
    PageObject* callee = active_->page(object);
    if (!scriptCall(npp, object,
                    "invokeDefault " + (callee ? callee->name : std::string("plugin")))) {
        return false;
    }
    // Plug-in objects are forwarded to their class. A page object succeeds only when it has a
    // body.
    if (!callee) return object->_class->invokeDefault(object, args, count, result);
    if (!callee->body) return false;
    callee->body(args, count);
    return true;
}

bool BrowserDouble::evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result) {
    PageObject* target = active_->page(object);
    if (!scriptCall(npp, object, "evaluate " + (target ? target->name : std::string("?")))) {
        return false;
    }
    // The script is recorded before the result check, so it is logged even when result is null.
    active_->scripts.emplace_back(script->UTF8Characters, script->UTF8Length);
    if (!result) {
        ++active_->evaluationsWithoutResult;  // QtWebKit crashes here
        // A null result is counted for the test and answered with failure, never written.
        return false;
    }
    VOID_TO_NPVARIANT(*result);
    // Only a script naming the result element, on a page that has one, succeeds. It appends a
    // fixed paragraph to resultHtml_ and leaves the result void.
    const bool writesResult =
        active_->scripts.back().find("getElementById('result')") != std::string::npos;
    if (!writesResult || !active_->hasResultElement_) return false;
    active_->resultHtml_ += "<p>NPN_Evaluate() test, document = [object Window]</p>";
    return true;
}

bool BrowserDouble::getproperty(NPP npp, NPObject* object, NPIdentifier name,
                                NPVariant* result) {
    VOID_TO_NPVARIANT(*result);
    if (!scriptCall(npp, object, "getproperty " + active_->identifierName(name))) return false;
    PageObject* holder = active_->page(object);
    // Plug-in objects answer through their class. Page objects give a copy the plug-in must
    // release, and a missing name counts as success with a void result.
    if (!holder) return object->_class->getProperty(object, name, result);
    auto found = holder->properties.find(name);
    if (found == holder->properties.end()) return true;  // undefined
    *result = active_->copyValue(found->second.variant);
    return true;
}

bool BrowserDouble::setproperty(NPP npp, NPObject* object, NPIdentifier name,
                                const NPVariant* value) {
    if (!scriptCall(npp, object, "setproperty " + active_->identifierName(name))) return false;
    PageObject* holder = active_->page(object);
    if (!holder) return object->_class->setProperty(object, name, value);
    // setPageProperty stores its own copy of a string and retains an object, so the caller keeps
    // ownership of *value.
    active_->setPageProperty(object, name, *value);
    return true;
}

void BrowserDouble::releasevariantvalue(NPVariant* variant) {
    active_->calls.push_back("releasevariantvalue");
    releaseValue(variant);
}

// Strings are freed through memfree, so only memalloc memory may be released this way, and objects
// lose one reference. The variant is left void, so releasing it a second time does nothing.
void BrowserDouble::releaseValue(NPVariant* variant) {
    if (variant->type == NPVariantType_String) {
        memfree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
    } else if (variant->type == NPVariantType_Object) {
        dropObject(variant->value.objectValue);
    }
    VOID_TO_NPVARIANT(*variant);
}
