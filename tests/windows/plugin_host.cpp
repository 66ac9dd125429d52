// A Windows program that loads rarazir2.dll the way a Windows NPAPI browser does and checks
// what a browser sees of it. Every line it prints is "ok ..." or "FAIL ..."; it exits 0 when
// no check failed.
//
//   plugin_host DLL module   version record, exports, table sizes, the nineteen methods
//                            without a device, the plug-in window's pixels
//   plugin_host DLL card     makeSign, login and getCertificateBase64 with the card of the
//                            project's winscard.dll; the PIN dialogs answered by a thread
//                            (prints "signature BASE64" and "certificate BASE64" lines)
//   plugin_host DLL token    makeSign and changePin with the test token as KeltaCSP.dll
//                            (token\ beside the host), captions set by the page, the PIN
//                            dialogs and message boxes answered by a thread
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/browser_double.h"
#include "tests/windows/dialog_answers.h"
#include "tests/windows/test_token/test_token.h"
#include "tests/windows/token_dialog_answers.h"

namespace {

// Failed checks across the whole run; each mode returns 1 when this is non-zero.
int failures = 0;

// Flushes after every line, so lines already printed stay in the output if a later plug-in call
// ends the process.
void check(bool passed, const std::string& what) {
    std::printf("%s %s\n", passed ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed) ++failures;
}

// ---- the module's exports, resolved as a browser resolves them ----

using GetEntryPointsFunction = NPError(NP_EXPORT_CALL*)(NPPluginFuncs*);
using InitializeFunction = NPError(NP_EXPORT_CALL*)(NPNetscapeFuncs*);
using ShutdownFunction = NPError(NP_EXPORT_CALL*)();

// Set by load_module and shared by the direct checks and by the two forwarding exports below.
HMODULE plugin_module = nullptr;
GetEntryPointsFunction plugin_get_entry_points = nullptr;
InitializeFunction plugin_initialize = nullptr;
ShutdownFunction plugin_shutdown = nullptr;

// Records a check for each export. A missing export gives a null pointer, which load_module's
// result then reports. The detour through void* turns FARPROC into the typed pointer.
template <typename Function>
Function resolve(const char* name) {
    FARPROC address = GetProcAddress(plugin_module, name);
    check(address != nullptr, std::string("export ") + name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

// Returns false if the load or any of the three lookups failed, and callers then stop that mode.
bool load_module(const char* path) {
    plugin_module = LoadLibraryA(path);
    check(plugin_module != nullptr, std::string("LoadLibraryA ") + path);
    if (!plugin_module) return false;
    plugin_get_entry_points = resolve<GetEntryPointsFunction>("NP_GetEntryPoints");
    plugin_initialize = resolve<InitializeFunction>("NP_Initialize");
    plugin_shutdown = resolve<ShutdownFunction>("NP_Shutdown");
    return plugin_get_entry_points && plugin_initialize && plugin_shutdown;
}

// The tables as a browser of the time hands them over: at least as long as the sizes the
// plug-in asks of this platform, the entries the double does not know left empty.
struct BrowserTable {
    NPNetscapeFuncs functions;
    // Zeroed spare slots after the host's struct, so a declared size above sizeof(NPNetscapeFuncs)
    // still covers memory this object owns.
    void* later[64];
};
struct PluginTable {
    NPPluginFuncs functions;
    // The same spare room for the plug-in table.
    void* later[16];
};

// Declares whichever is larger: the host struct's own size or the minimum the plug-in asks for.
// When the minimum is larger, the spare slots cover the difference.
uint16_t browser_size() {
    return std::max<uint16_t>(sizeof(NPNetscapeFuncs), browser_table_min_size);
}
uint16_t plugin_size() { return std::max<uint16_t>(sizeof(NPPluginFuncs), plugin_table_min_size); }

}  // namespace

// The browser double's loading goes through the module's exports.
extern "C" NPError NP_EXPORT_CALL NP_GetEntryPoints(NPPluginFuncs* table) {
    // The double's call passes through a padded copy that declares plugin_size(). The filled
    // entries are then copied back, but the caller's own size field is kept, so the double still
    // reads the size it set.
    PluginTable padded = {};
    padded.functions = *table;
    padded.functions.size = plugin_size();
    const NPError result = plugin_get_entry_points(&padded.functions);
    // Saved before the copy back overwrites *table.
    const uint16_t size = table->size;
    *table = padded.functions;
    table->size = size;
    return result;
}

// Same padding for the browser table; nothing is copied back to the caller's table.
extern "C" NPError NP_EXPORT_CALL NP_Initialize(NPNetscapeFuncs* table) {
    BrowserTable padded = {};
    padded.functions = *table;
    padded.functions.size = browser_size();
    return plugin_initialize(&padded.functions);
}

namespace {

// ---- the version record ----

struct VersionKey {
    const char* key;
    const char* value;
};

// Expected strings in the version resource's string table. Empty values and the trailing space in
// one value are compared exactly.
constexpr VersionKey version_keys[] = {
    {"MIMEType", "application/x-ovrex2"},
    {"FileExtents", " "},
    {"FileOpenName", "rarazir2.dll"},
    {"FileDescription", "rarazir2.dll"},
    {"InternalName", "rarazir2.dll"},
    {"OriginalFilename", "rarazir2.dll"},
    {"ProductName", "Ovrex2 plugin"},
    {"Comments", "Ovrex chipcard plugin"},
    {"CompanyName", "Zelmar "},
    {"FileVersion", "1.5.6.357_FF360__VCC"},
    {"ProductVersion", "1.5.6.357_FF360__VCC"},
    {"LegalTrademarks", ""},
    {"PrivateBuild", ""},
    {"SpecialBuild", ""},
};

// Splits the two 32-bit halves into four 16-bit parts, high word first; for example, high
// 0x00010005 and low 0x00060165 give 1.5.6.357.
std::string version_text(DWORD high, DWORD low) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                  static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                  static_cast<unsigned long>(LOWORD(low)));
    return text;
}

// The root query "\\" yields VS_FIXEDFILEINFO. If the query fails, one failure is counted and the
// three checks below are skipped.
void check_fixed_version(std::vector<char>& record) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        check(false, "fixed version record");
        return;
    }
    const std::string file = version_text(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    const std::string product = version_text(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    check(file == "1.5.6.357", "file version " + file);
    check(product == "1.5.6.357", "product version " + product);
    check(fixed->dwFileType == VFT_DLL,
          "file type " + std::to_string(fixed->dwFileType) + " (DLL)");
}

void check_translation(std::vector<char>& record) {
    WORD* pair = nullptr;
    UINT length = 0;
    VerQueryValueA(record.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pair),
                   &length);
    char text[32] = "none";
    // At least 4 bytes means one language/code-page pair of WORDs. Without it, text stays "none"
    // and the comparison fails.
    if (pair && length >= 4) std::snprintf(text, sizeof text, "%04X %04X", pair[0], pair[1]);
    check(std::string(text) == "0409 04E4", std::string("translation ") + text);
}

void check_version_record(const char* path) {
    DWORD ignored = 0;
    // A size of 0 means no version resource could be read. record still gets one byte so data() is
    // valid before the early return.
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> record(size ? size : 1);
    if (!size || !GetFileVersionInfoA(path, 0, size, record.data())) {
        check(false, "GetFileVersionInfoA");
        return;
    }
    check_fixed_version(record);
    check_translation(record);
    for (const VersionKey& key : version_keys) {
        // Uses the same 0409 language and 04E4 code page that check_translation expects.
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + key.key;
        char* value = nullptr;
        UINT length = 0;
        const bool found =
            VerQueryValueA(record.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
        // A failed query or a null value prints as "<missing>" and fails.
        const std::string text = found && value ? value : "<missing>";
        check(found && text == key.value, std::string(key.key) + " = \"" + text + "\"");
    }
}

// ---- the table sizes ----

void check_plugin_table_sizes() {
    // Calls NP_GetEntryPoints with a size one below the plug-in's minimum, then at the minimum.
    // Below it, the call must return NPERR_INVALID_FUNCTABLE_ERROR and leave newp null. At the
    // minimum, it must succeed, fill newp and report version 27.
    for (const uint16_t size :
         {static_cast<uint16_t>(plugin_table_min_size - 1), plugin_table_min_size}) {
        PluginTable table = {};
        table.functions.size = size;
        const NPError result = plugin_get_entry_points(&table.functions);
        const bool enough = size >= plugin_table_min_size;
        const bool filled = table.functions.newp != nullptr;
        check(result == (enough ? NPERR_NO_ERROR : NPERR_INVALID_FUNCTABLE_ERROR) &&
                  filled == enough && (!enough || table.functions.version == 27),
              "NP_GetEntryPoints size " + std::to_string(size) + " -> " + std::to_string(result) +
                  (filled ? ", version " + std::to_string(table.functions.version)
                          : ", nothing written"));
    }
}

// Each case runs NP_Initialize on a padded copy of the double's table. Version 256 with size 0
// must be refused for its version, so the version is judged before the size. Version 27 one short
// of the minimum is refused as a bad table, and version 27 at the minimum succeeds. NP_Shutdown
// then follows that success, before the double loads the plug-in on its own.
void check_browser_table_sizes(BrowserDouble& browser) {
    struct Case {
        uint16_t version;
        uint16_t size;
        NPError expected;
    };
    const Case cases[] = {
        {256, 0, NPERR_INCOMPATIBLE_VERSION_ERROR},
        {27, static_cast<uint16_t>(browser_table_min_size - 1), NPERR_INVALID_FUNCTABLE_ERROR},
        {27, browser_table_min_size, NPERR_NO_ERROR},
    };
    for (const Case& c : cases) {
        BrowserTable table = {};
        table.functions = browser.browserTable();
        table.functions.version = c.version;
        table.functions.size = c.size;
        const NPError result = plugin_initialize(&table.functions);
        check(result == c.expected, "NP_Initialize version " + std::to_string(c.version) +
                                        " size " + std::to_string(c.size) + " -> " +
                                        std::to_string(result));
    }
    check(plugin_shutdown() == NPERR_NO_ERROR, "NP_Shutdown -> 0");
}

// ---- the scriptable object ----

struct MethodCall {
    const char* name;
    std::vector<NPVariant> args;
    const char* expected;  // the string result, or null when any result will do
};

// A void result prints as "void"; any other result is quoted text from takeString.
std::string describe(BrowserDouble& browser, NPVariant& result) {
    if (result.type == NPVariantType_Void) return "void";
    return "\"" + browser.takeString(result) + "\"";
}

// Runs every method on one object with no device present, in this order, so each expected value
// holds only after the calls above it. For example, getLastError must give "-14" after
// setDeviceType("CARD") and getDeviceType. A method that hasMethod denies, or an invoke that
// fails, prints "not answered" and fails.
void check_methods(BrowserDouble& browser, NPObject* object) {
    using B = BrowserDouble;
    const MethodCall calls[] = {
        {"showVersion", {}, nullptr},
        {"getVersion", {}, "1.5.6.357_FF360__VCC"},
        {"setDeviceType", {B::stringArgument("CARD")}, "1"},
        {"getDeviceType", {}, ""},
        {"getLastError", {}, "-14"},
        {"setParam", {B::stringArgument("BTN_OK"), B::stringArgument("OK")}, nullptr},
        {"addStrForSign", {B::stringArgument("text")}, nullptr},
        {"signStored", {}, "0"},
        {"signStoredHash", {}, "0"},
        {"getSignature", {B::intArgument(0)}, nullptr},
        {"getNonstandardStored", {B::intArgument(0)}, ""},
        {"getNonstandardChars", {}, ""},
        {"makeSign", {B::stringArgument("text")}, ""},
        {"makeSignHash", {B::stringArgument("AAAA")}, ""},
        {"login", {B::stringArgument("challenge")}, ""},
        {"changePin", {}, nullptr},
        {"getLocation", {}, ""},
        {"getCertificateBase64", {B::intArgument(0)}, ""},
        {"clear", {}, nullptr},
    };
    for (const MethodCall& call : calls) {
        // Read only when the call was answered.
        NPVariant result;
        const bool answered = object->_class->hasMethod(object, browser.id(call.name)) &&
                              browser.invoke(object, call.name, call.args, &result);
        const std::string text = answered ? describe(browser, result) : "not answered";
        const bool expected =
            answered && (!call.expected || text == "\"" + std::string(call.expected) + "\"");
        check(expected, std::string(call.name) + " -> " + text);
    }
}

// ---- the plug-in window ----

constexpr int window_width = 300;
// The NPWindow record and the child window share these sizes, so the pixel coordinates in
// check_painting match what the plug-in was told.
constexpr int window_height = 50;
// Given to the double as its user agent before the window test's instance is created.
constexpr char host_text[] = "RZ host";

// The test reads a window's GWLP_WNDPROC before and after the plug-in has it, to see whether the
// procedure was replaced.
LRESULT CALLBACK browser_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcA(window, message, w, l);
}

// From the second call on, RegisterClassA fails because the class exists, and CreateWindowA uses
// the first registration. Child windows get exactly 300 by 50; the top-level window is 60 by 80
// larger.
HWND make_window(HWND parent, const char* name) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = browser_window_procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = "RzHostWindow";
    RegisterClassA(&windowClass);
    const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    return CreateWindowA("RzHostWindow", name, style, 10, 10,
                         parent ? window_width : window_width + 60,
                         parent ? window_height : window_height + 80, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Wine maps windows on the X server asynchronously: the messages of a short while are
// dispatched so that the window is shown and exposed before it is painted and read.
void pump_messages() {
    // 30 rounds of 10 ms, about 300 ms in all.
    for (int round = 0; round < 30; ++round) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(10);
    }
}

// Every channel must be under 96, so black and dark grey text pixels count while the white
// background does not.
bool is_dark(COLORREF colour) {
    return GetRValue(colour) < 96 && GetGValue(colour) < 96 && GetBValue(colour) < 96;
}

// The frame is black on every edge pixel; the text darkens some pixels near the middle.
void check_painting(HWND window) {
    pump_messages();
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    pump_messages();
    HDC context = GetDC(window);
    const bool frame = is_dark(GetPixel(context, 0, 0)) &&
                       is_dark(GetPixel(context, window_width - 1, window_height / 2)) &&
                       is_dark(GetPixel(context, window_width / 2, window_height - 1));
    const bool inside_light =
        !is_dark(GetPixel(context, 1, 1)) && !is_dark(GetPixel(context, 5, window_height / 2));
    int text_pixels = 0;
    // The centre box spans rows 12 to 36 and columns 75 to 224 for a 300 by 50 window.
    for (int y = window_height / 4; y < window_height * 3 / 4; ++y) {
        for (int x = window_width / 4; x < window_width * 3 / 4; ++x) {
            if (is_dark(GetPixel(context, x, y))) ++text_pixels;
        }
    }
    // Two raw pixel values are added to the line, so a failed frame check shows what was actually
    // read.
    char corner[64];
    std::snprintf(corner, sizeof corner, " (corner %06lX, inside %06lX)",
                  static_cast<unsigned long>(GetPixel(context, 0, 0)),
                  static_cast<unsigned long>(GetPixel(context, 1, 1)));
    ReleaseDC(window, context);
    check(frame && inside_light,
          std::string("WM_PAINT frame: black one-pixel edge, light inside") + corner);
    check(text_pixels > 20,
          "WM_PAINT text: " + std::to_string(text_pixels) + " dark pixels centred");
}

// Hands one instance two windows in turn. Both SetWindow calls must return 0, only the first
// window's procedure may change, and NPP_Destroy must put it back.
void check_window(BrowserDouble& browser) {
    browser.userAgent = host_text;
    NPP instance = browser.newInstance();
    HWND top = make_window(nullptr, "rarazir2 host");
    HWND child = make_window(top, "plugin");
    HWND other = make_window(top, "other");
    // Read before SetWindow, so later reads can tell whether the plug-in replaced it.
    const LONG_PTR browser_procedure = GetWindowLongPtrA(child, GWLP_WNDPROC);
    NPWindow record = {};
    record.window = child;
    record.width = window_width;
    record.height = window_height;
    record.type = NPWindowTypeWindow;
    NPWindow second = record;
    second.window = other;
    const NPError set = browser.pluginTable().setwindow(instance, &record);
    const NPError again = browser.pluginTable().setwindow(instance, &second);
    check(set == 0 && again == 0, "NPP_SetWindow -> 0, twice");
    check(GetWindowLongPtrA(child, GWLP_WNDPROC) != browser_procedure,
          "first window's procedure replaced");
    check(GetWindowLongPtrA(other, GWLP_WNDPROC) == browser_procedure, "second window left alone");
    check_painting(child);
    check(browser.destroyInstance(instance) == 0, "NPP_Destroy -> 0");
    check(GetWindowLongPtrA(child, GWLP_WNDPROC) == browser_procedure,
          "browser's procedure back after NPP_Destroy");
    // Destroying the top-level window also destroys both child windows.
    DestroyWindow(top);
}

// Module mode. The version record is read from the file before loading, then the exports are
// called directly, then loading goes through the double.
int run_module_checks(const char* path) {
    check_version_record(path);
    if (!load_module(path)) return 1;
    check_plugin_table_sizes();
    BrowserDouble browser;
    // This ends with NP_Shutdown, so loadPlugin below starts on a shut-down module.
    check_browser_table_sizes(browser);
    check(browser.loadPlugin() == NPERR_NO_ERROR, "browser loads the plug-in");
    NPP instance = browser.newInstance();
    NPObject* object = instance ? browser.scriptableObject(instance) : nullptr;
    check(object != nullptr, "NPP_New and the scriptable object");
    if (object) {
        check_methods(browser, object);
        browser.releaseObject(object);
    }
    if (instance) browser.destroyInstance(instance);
    // Reuses the same double after the first instance has been destroyed.
    check_window(browser);
    browser.closePage();
    return failures ? 1 : 0;
}

// ---- the card ----

void report_answers(const DialogAnswers& answers) {
    // A line starting with FAIL counts as a failure. The text after the first space is printed, so
    // the thread's own ok or FAIL word is dropped.
    for (const std::string& line : answers.report)
        check(line.rfind("FAIL", 0) != 0, line.substr(line.find(' ') + 1));
}

// A failed invoke gives "<failed>" and a non-string result gives an empty string, so a caller
// comparing the text against an expected value counts both as a mismatch.
std::string call_text(BrowserDouble& browser, NPObject* object, const char* method,
                      std::vector<NPVariant> args) {
    NPVariant result;
    if (!browser.invoke(object, method, args, &result)) return "<failed>";
    return result.type == NPVariantType_String ? browser.takeString(result) : "";
}

int run_card(const char* path) {
    if (!load_module(path)) return 1;
    BrowserDouble browser;
    check(browser.loadPlugin() == NPERR_NO_ERROR, "browser loads the plug-in");
    NPP instance = browser.newInstance();
    NPObject* object = browser.scriptableObject(instance);
    if (!object) return 1;
    check(call_text(browser, object, "getDeviceType", {}) == "CARD", "getDeviceType -> CARD");
    // Printed only, with no check on the certificate's content.
    const std::string certificate =
        call_text(browser, object, "getCertificateBase64", {BrowserDouble::intArgument(0)});
    std::printf("certificate %s\n", certificate.c_str());

    // The thread starts before makeSign because the PIN dialog comes up during that call.
    DialogAnswers answers;
    dialog_answers_start(answers);
    const std::string signature =
        call_text(browser, object, "makeSign", {BrowserDouble::stringArgument("Pay 100 EUR")});
    // Read before stopping the thread, so the failure line can carry the plug-in's error code.
    const std::string code = call_text(browser, object, "getLastError", {});
    // Joins the thread, so its report is complete before report_answers reads it.
    dialog_answers_stop(answers);
    check(!signature.empty(),
          "makeSign with the PIN typed into dialog 102 (last error " + code + ")");
    std::printf("signature %s\n", signature.c_str());
    report_answers(answers);
    browser.releaseObject(object);
    browser.destroyInstance(instance);
    browser.closePage();
    return failures ? 1 : 0;
}

// ---- the token ----

std::vector<uint8_t> fixture(const std::string& file) {
    // Reads the file whole; a missing file gives an empty vector, not an error.
    std::ifstream in(std::string(RZ_SOURCE_DIR) + "/tests/token/fixtures/" + file,
                     std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The test token, loaded under the vendor name the plug-in looks for, with one token holding
// the signing certificate and key under the PIN `pin`.
bool make_token(const char* pin) {
    // If the DLL or any of the three test exports is missing, the function returns false with
    // nothing written; GetProcAddress on a null module also returns null.
    HMODULE token = LoadLibraryA("KeltaCSP.dll");
    auto clear = reinterpret_cast<decltype(&test_token_clear)>(
        reinterpret_cast<void*>(GetProcAddress(token, "test_token_clear")));
    auto add = reinterpret_cast<decltype(&test_token_add)>(
        reinterpret_cast<void*>(GetProcAddress(token, "test_token_add")));
    auto put = reinterpret_cast<decltype(&test_token_put)>(
        reinterpret_cast<void*>(GetProcAddress(token, "test_token_put")));
    if (!clear || !add || !put) return false;
    // Clearing first lets a second call replace the token with one under a new PIN; run_token
    // relies on this.
    clear();
    // The certificate and the key are stored under the same one-byte id.
    const uint8_t id = 0x02;
    const std::vector<uint8_t> certificate = fixture("sign.der");
    const std::vector<uint8_t> key = fixture("sign.key.der");
    return add("main", pin) &&
           put("main", CKO_CERTIFICATE, &id, 1, certificate.data(), certificate.size()) &&
           put("main", CKO_PRIVATE_KEY, &id, 1, key.data(), key.size());
}

// The folder token\ beside this program joins the DLL search, after the program's own.
void add_token_folder() {
    // Keeps the program's path up to its last slash or backslash and appends "token".
    // SetDllDirectoryA adds that folder to the search LoadLibraryA uses.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder = path;
    folder = folder.substr(0, folder.find_last_of("\\/") + 1) + "token";
    SetDllDirectoryA(folder.c_str());
}

// The given thread plays the user for this one call. It is joined before its report is read, and
// the call's string result is returned.
std::string answered_call(BrowserDouble& browser, NPObject* object, const char* method,
                          std::vector<NPVariant> args, LPTHREAD_START_ROUTINE user) {
    DialogAnswers answers;
    dialog_answers_start_with(answers, user);
    const std::string result = call_text(browser, object, method, std::move(args));
    dialog_answers_stop(answers);
    report_answers(answers);
    return result;
}

// Token mode. Both captions are set through setParam before any call, so the dialogs the user
// threads wait for carry the page's titles.
int run_token(const char* path) {
    add_token_folder();
    check(make_token(token_pin_28), "test token with a 28-character PIN as KeltaCSP.dll");
    if (!load_module(path)) return 1;
    BrowserDouble browser;
    check(browser.loadPlugin() == NPERR_NO_ERROR, "browser loads the plug-in");
    NPP instance = browser.newInstance();
    NPObject* object = browser.scriptableObject(instance);
    if (!object) return 1;
    using B = BrowserDouble;
    call_text(browser, object, "setParam",
              {B::stringArgument("OVREX_CAPTION"), B::stringArgument(token_caption)});
    call_text(
        browser, object, "setParam",
        {B::stringArgument("OVREX_CAPTION_CHANGE_PIN"), B::stringArgument(token_change_caption)});
    // Compared exactly, as with "CARD" in card mode.
    check(call_text(browser, object, "getDeviceType", {}) == "TOKEN", "getDeviceType -> TOKEN");
    const std::string signature = answered_call(
        browser, object, "makeSign", {B::stringArgument("Pay 100 EUR")}, token_sign_user);
    // Only the length is checked; an empty or "<failed>" result fails.
    check(signature.size() == 512,
          "makeSign signed: the 28 characters the entry dialog passed on are the token's PIN");
    // The token is rebuilt with a 27-character PIN before changePin.
    check(make_token(token_pin_27), "test token with a 27-character PIN");
    // The call's result is not used; the checks come from the thread's report.
    answered_call(browser, object, "changePin", {}, token_change_user);
    browser.releaseObject(object);
    browser.destroyInstance(instance);
    browser.closePage();
    return failures ? 1 : 0;
}

}  // namespace

// Returns 2 for wrong usage or an unknown mode; otherwise the mode's 0 or 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plugin_host DLL module|card|token\n");
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "module") return run_module_checks(argv[1]);
    if (mode == "card") return run_card(argv[1]);
    if (mode == "token") return run_token(argv[1]);
    std::fprintf(stderr, "unknown mode %s\n", argv[2]);
    return 2;
}
