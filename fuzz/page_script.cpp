// Page script against the plug-in, as a hostile page would call it: any method or property
// name, any arguments (long strings, malformed UTF-8, NaN, infinities, huge numbers,
// objects, wrong counts), and calls made from inside the PIN dialogs and message boxes, as
// a click on the page during a dialog makes them. The browser double plays the browser;
// a simulated card answers every command well, so the calls reach the whole signing path.
//
// Beyond the sanitizers: every string the plug-in hands the page comes from NPN_MemAlloc
// and is given back once, and nothing the page handed over or received outlives the page.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "npapi/scriptable_object.h"
#include "script/method_table.h"
#include "signdata/string_list.h"
#include "tests/support/browser_double.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

constexpr int max_depth = 3;        // calls from a dialog opened by a call from a dialog ...
constexpr int max_page_calls = 40;  // per input, nested ones included
constexpr int max_dialogs = 8;      // then the user cancels, so every PIN loop ends
constexpr size_t max_text = 0x7FF;
constexpr size_t max_repeat = 0x1FFF;  // long enough to pass the 1024 UTF-16 units

// The fuzz input, read from the front; an exhausted input reads zeros.
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t byte() { return size ? (--size, *data++) : 0; }
    uint32_t word() { return static_cast<uint32_t>(byte()) << 8 | byte(); }
    std::string bytes(size_t count) {
        if (count > size) count = size;
        std::string text(reinterpret_cast<const char*>(data), count);
        data += count;
        size -= count;
        return text;
    }
};

Input input;
BrowserDouble* browser = nullptr;
NPObject* element = nullptr;  // the instance's scriptable object
int depth = 0;
int page_calls = 0;
int dialogs_opened = 0;

// ---- the simulated card: every application's commands succeed ----

constexpr uint8_t ins_select = 0xA4;
constexpr uint8_t ins_get_response = 0xC0;
constexpr uint8_t ins_read_binary = 0xB0;
constexpr uint8_t ins_sign = 0x2A;
constexpr uint8_t signature_size = 0x80;
// A file control parameter template announcing a 200-byte file (size at bytes 4-5).
constexpr uint8_t file_control[] = {0x62, 0x0E, 0x80, 0x02, 0x00, 0xC8, 0x82, 0x01,
                                    0x01, 0x83, 0x02, 0x34, 0x00, 0x00, 0x00, 0x00};
uint8_t pending = 0;  // bytes announced with 61xx

PcscResult establish(PcscHandle* context) {
    *context = 1;
    return pcsc_success;
}

PcscResult list_readers(PcscHandle, char* list, uint32_t* length) {
    static const char readers[] = "Page Fuzz Reader\0";
    if (*length < sizeof readers) return pcsc_insufficient_buffer;
    std::memcpy(list, readers, sizeof readers);
    *length = sizeof readers;
    return pcsc_success;
}

PcscResult connect(PcscHandle, const char*, PcscHandle* card, uint32_t* protocol) {
    *card = 2;
    *protocol = pcsc_protocol_t1;
    return pcsc_success;
}

PcscResult no_attribute(PcscHandle, uint8_t*, uint32_t*) { return 0x8010001F; }

PcscResult status_atr(PcscHandle, uint8_t* atr, uint32_t* length) {
    static const uint8_t answer_to_reset[] = {0x3B, 0x80, 0x80, 0x01, 0x01};
    if (!atr || *length < sizeof answer_to_reset) return pcsc_insufficient_buffer;
    std::memcpy(atr, answer_to_reset, sizeof answer_to_reset);
    *length = sizeof answer_to_reset;
    return pcsc_success;
}

PcscResult reader_state(PcscHandle, const char*) { return pcsc_success; }

// Data of `count` bytes (a signature or file content) and 9000.
uint32_t answer_data(const uint8_t* data, uint32_t count, uint8_t* response, uint32_t capacity) {
    if (count + 2 > capacity) count = capacity - 2;
    for (uint32_t i = 0; i < count; ++i) response[i] = data ? data[i] : static_cast<uint8_t>(i);
    response[count] = 0x90;
    response[count + 1] = 0x00;
    return count + 2;
}

PcscResult transmit(PcscHandle, uint32_t, const uint8_t* command, uint32_t, uint8_t* response,
                    uint32_t* response_length) {
    const uint8_t ins = command[1];
    uint8_t announce = 0;
    if (ins == ins_sign) announce = signature_size;
    if (ins == ins_select && command[3] == 0x00) announce = sizeof file_control;
    if (announce) {
        pending = announce;
        response[0] = 0x61;
        response[1] = announce;
        *response_length = 2;
        return pcsc_success;
    }
    if (ins == ins_get_response) {
        const uint8_t* data = pending == sizeof file_control ? file_control : nullptr;
        *response_length = answer_data(data, command[4], response, *response_length);
        return pcsc_success;
    }
    const uint32_t asked = ins == ins_read_binary ? command[4] : 0;
    *response_length = answer_data(nullptr, asked, response, *response_length);
    return pcsc_success;
}

PcscResult ignore_handle(PcscHandle) { return pcsc_success; }

const PcscPlatform simulated_card = {
    .establish_context = establish,
    .list_readers = list_readers,
    .connect = connect,
    .get_atr_attribute = no_attribute,
    .status_atr = status_atr,
    .query_reader_state = reader_state,
    .transmit = transmit,
    .disconnect = ignore_handle,
    .release_context = ignore_handle,
};

// ---- the page's calls ----

const char* const property_names[] = {"bar", "PluginType", "", "makeSign\xE9"};

std::string member_name() {
    const uint8_t choice = input.byte();
    if (choice < 3 * script_method_count) return scriptMethods[choice % script_method_count].name;
    if (choice < 250) return property_names[choice % std::size(property_names)];
    return input.bytes(input.byte());
}

double number() {
    static const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     1e300,
                                     -1e300,
                                     2147483648.0,
                                     -2147483649.0,
                                     4294967296.5,
                                     -0.0,
                                     std::numeric_limits<double>::denorm_min()};
    const uint8_t choice = input.byte();
    if (choice < 128) return special[choice % std::size(special)];
    double value = 0;
    const std::string raw = input.bytes(sizeof value);
    std::memcpy(&value, raw.data(), raw.size());
    return value;
}

// A pattern from the input repeated: "\xC5\x91" makes long texts of two-byte characters.
std::string repeated_text() {
    const std::string pattern = input.bytes(1 + input.byte() % 4);
    const size_t count = input.word() & max_repeat;
    std::string text;
    for (size_t i = 0; !pattern.empty() && i < count; ++i) text += pattern;
    return text;
}

NPObject* some_object() {
    switch (input.byte() % 3) {
        case 0:
            return browser->window();
        case 1:
            return browser->document();
        default:
            return element;
    }
}

// One argument; its text lives in `texts`, whose elements never move.
NPVariant argument(std::deque<std::string>& texts) {
    NPVariant value;
    VOID_TO_NPVARIANT(value);
    switch (input.byte() % 9) {
        case 0:
            break;
        case 1:
            value = BrowserDouble::nullArgument();
            break;
        case 2:
            value = BrowserDouble::boolArgument(input.byte() & 1);
            break;
        case 3:
            value =
                BrowserDouble::intArgument(static_cast<int32_t>(input.word() << 16 | input.word()));
            break;
        case 4:
            value = BrowserDouble::doubleArgument(number());
            break;
        case 5:
            texts.push_back(input.bytes(input.word() & max_text));
            STRINGN_TO_NPVARIANT(texts.back().data(), static_cast<uint32_t>(texts.back().size()),
                                 value);
            break;
        case 6:
            texts.push_back(repeated_text());
            STRINGN_TO_NPVARIANT(texts.back().data(), static_cast<uint32_t>(texts.back().size()),
                                 value);
            break;
        case 7:
            texts.push_back(std::to_string(static_cast<int8_t>(input.byte())));
            STRINGN_TO_NPVARIANT(texts.back().c_str(), static_cast<uint32_t>(texts.back().size()),
                                 value);
            break;
        default:
            OBJECT_TO_NPVARIANT(some_object(), value);
            break;
    }
    return value;
}

// The plug-in's object the page calls: mostly the instance's, sometimes the one the
// instance wrote into window.pluginobj.
NPObject* callee() {
    if (input.byte() % 4) return element;
    const NPVariant pluginobj = browser->property(browser->window(), "pluginobj");
    return pluginobj.type == NPVariantType_Object ? pluginobj.value.objectValue : element;
}

void page_call() {
    if (++page_calls > max_page_calls) return;
    NPObject* object = callee();
    const uint8_t action = input.byte() % 8;
    const NPIdentifier name = browser->id(member_name());
    std::deque<std::string> texts;
    std::vector<NPVariant> args(input.byte() % 5);
    for (NPVariant& value : args) value = argument(texts);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    bool answered = false;
    NPClass* calls = object->_class;
    const uint32_t count = static_cast<uint32_t>(args.size());
    switch (action) {
        case 5:
            answered = calls->getProperty(object, name, &result);
            break;
        case 6:
            calls->setProperty(object, name, args.empty() ? &result : &args[0]);
            break;
        case 7:
            calls->hasMethod(object, name);
            answered = calls->invokeDefault(object, args.data(), count, &result);
            break;
        default:
            answered = calls->invoke(object, name, args.data(), count, &result);
            break;
    }
    // The browser releases what a call answered; a failed call answers nothing to release.
    if (answered) browser->release(result);
}

// While a dialog is open the page may call again, up to a nesting depth.
void calls_during_dialog() {
    if (depth >= max_depth) return;
    ++depth;
    for (int n = input.byte() % 4; n > 0; --n) page_call();
    --depth;
}

// ---- the user: types PINs, sometimes empty ones, cancels; the page calls meanwhile ----

constexpr const char* typed_pins[] = {"1234", "", "12345678901234567890123456789", "\xE9\xE1"};

int pin_enter(char* pin, int size, int, DevicePicture) {
    calls_during_dialog();
    if (++dialogs_opened > max_dialogs) return -1;
    const uint8_t choice = input.byte() % 6;
    if (choice == 4) return -1;
    if (choice == 5) return 0;
    std::strncpy(pin, typed_pins[choice], static_cast<size_t>(size - 1));
    return 1;
}

int pin_change(char* old_pin, char* new_pin, char* repeat, int size, int, DevicePicture) {
    calls_during_dialog();
    if (++dialogs_opened > max_dialogs) return 0;
    const uint8_t choice = input.byte();
    const size_t room = static_cast<size_t>(size - 1);
    std::strncpy(old_pin, typed_pins[choice % 4], room);
    std::strncpy(new_pin, typed_pins[(choice >> 2) % 4], room);
    std::strncpy(repeat, typed_pins[(choice >> 4) % 4], room);
    return choice >> 6 ? 1 : 0;
}

int message(const char*, const char*) {
    calls_during_dialog();
    return 0;
}

const DialogBackend page_user = {pin_enter, pin_change, message};

// ---- state at load for every input ----

const char* const message_keys[message_entry_count] = {"OVREX_CAPTION", "ENTER_PIN",
                                                       "OLD_PIN",       "NEW_PIN",
                                                       "BTN_OK",        "BTN_CANCEL",
                                                       "BAD_PIN",       "ERROR",
                                                       "ATTEMPTS_LEFT", "OLDPIN_NAME",
                                                       "NEWPIN_NAME",   "REENTER_NAME",
                                                       "PIN_MISMATCH",  "OVREX_CAPTION_CHANGE_PIN",
                                                       "PIN_CHANGE_OK", "PIN_TO_BE_CHANGED",
                                                       "DEVICE_CARD",   "DEVICE_TOKEN"};

// The texts as loaded, put back after each input that changed them with setParam.
struct MessageDefaults {
    std::vector<std::string> texts;
    MessageDefaults() {
        for (const char* key : message_keys) texts.emplace_back(message_lookup(key));
    }
    void restore() const {
        for (int i = 0; i < message_entry_count; ++i)
            message_table_set(message_keys[i], texts[i].c_str());
    }
};

void forget_driver_state() {
    card_state_reset();
    string_lists_clear();
    char drop[2048];
    if (nonstd_size() > 0 && nonstd_size() <= static_cast<int>(sizeof drop))
        nonstd_take(drop, sizeof drop);
    barCounter = 17;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MessageDefaults defaults;
    input = {data, size};
    depth = page_calls = dialogs_opened = 0;
    pcsc_set_platform(&simulated_card);
    dialog_set_backend(&page_user);
    {
        BrowserDouble page;
        browser = &page;
        if (page.loadPlugin() != NPERR_NO_ERROR) std::abort();
        NPP instance = page.newInstance();
        element = instance ? page.scriptableObject(instance) : nullptr;
        while (element && input.size && page_calls < max_page_calls) page_call();
        if (element) page.releaseObject(element);
        page.closePage();
        if (page.liveAllocations() != 0 || page.badFrees() != 0) std::abort();
        browser = nullptr;
        element = nullptr;
    }
    forget_driver_state();
    defaults.restore();
    dialog_set_backend(nullptr);
    pcsc_set_platform(nullptr);
    return 0;
}
