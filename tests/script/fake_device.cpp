/*
 * Answers the device layer's calls from a FakeDevice and records what each call was given. install
 * stores the object in a file-level pointer and registers fill and absent through
 * dev_set_fill_functions. fill clears a DeviceOps and points each operation it sets at a function
 * here. Each such function writes its arguments and the capacity offered into the device's fields
 * and answers from fields the test has set. Signing and stored signing run the test's one-shot
 * duringSign callback in the middle of the call.
 */
#include "tests/script/fake_device.h"

#include <cstring>
#include <utility>

namespace {

// The fake that the operations read and write: set by install, cleared by uninstall.
FakeDevice* device = nullptr;

// Runs the test's duringSign callback at most once. std::exchange clears it before the call, so a
// sign started from inside the callback finds it empty.
void runPageScript() {
    if (device->duringSign) std::exchange(device->duringSign, nullptr)();
}

// Copies `text` and its NUL into a buffer of `capacity` bytes; 0 when it does not fit.
int copyOut(const std::string& text, char* output, int32_t capacity) {
    // Example: "abc" needs 4 bytes, so capacity 3 fails and capacity 4 succeeds. A zero or
    // negative capacity always fails.
    if (capacity <= 0 || text.size() + 1 > static_cast<size_t>(capacity)) return 0;
    std::memcpy(output, text.c_str(), text.size() + 1);
    return 1;
}

// Shared by the three sign operations. It records the slot name, the text by length with any NULs
// kept, and the capacity offered, then runs the page callback before deciding. On success
// *outLength becomes the signature's length without its NUL; on failure it keeps the capacity.
int sign(const char* slot, const char* text, int32_t length, char* output, int32_t* outLength) {
    device->slotUsed = slot;
    device->signedText.assign(text, static_cast<size_t>(length));
    device->signedLength = length;
    device->capacitySeen = *outLength;
    runPageScript();
    if (device->signResult != 1) return 0;
    if (!copyOut(device->signature, output, *outLength)) return 0;
    *outLength = static_cast<int32_t>(device->signature.size());
    return 1;
}

int signText(const char* t, int32_t l, char* o, int32_t* n) {
    return sign("sign_text", t, l, o, n);
}
int signHash(const char* t, int32_t l, char* o, int32_t* n) {
    return sign("sign_hash", t, l, o, n);
}
int signLogin(const char* t, int32_t l, char* o, int32_t* n) {
    return sign("sign_login", t, l, o, n);
}

// The comma operator counts the call and then answers 1.
int finish() { return ++device->finishCalls, 1; }
int getLastError() { return device->lastError; }
int changePin() { return ++device->pinChanges, 1; }

int getLocation(char* output, int32_t* length) {
    device->capacitySeen = *length;
    return copyOut(device->location, output, *length);
}

int addText(const char* text) {
    device->queued.push_back(text);
    return 1;
}

int clearStored() {
    ++device->clears;
    device->queued.clear();
    device->signatures.clear();
    return 1;
}

// Counts the signing and lets the callback run. It then rebuilds the signature list as kind(text)
// for each queued text, and answers storedResult whatever the list holds.
int signStoredWith(const char* kind) {
    ++device->storedSignings;
    runPageScript();
    device->signatures.clear();
    for (const std::string& text : device->queued) {
        device->signatures.push_back(std::string(kind) + "(" + text + ")");
    }
    return device->storedResult;
}

int signStored() { return signStoredWith("SIG"); }
int signStoredHash() { return signStoredWith("HASH"); }

// The list ends with an empty entry: one past the last signature copies the empty text.
int getSignature(int32_t index, char* output, int32_t capacity) {
    device->capacitySeen = capacity;
    const auto& list = device->signatures;
    // With two signatures, index 2 copies the empty text and index 3 fails.
    if (index < 0 || static_cast<size_t>(index) > list.size()) return 0;
    return copyOut(static_cast<size_t>(index) == list.size() ? "" : list[index], output, capacity);
}

int getNonstdCharsSize() {
    // The size includes the NUL, so "ab" reports 3; an empty text reports 0.
    return device->nonstd.empty() ? 0 : static_cast<int>(device->nonstd.size() + 1);
}

int getNonstdChars(char* output, int32_t capacity) {
    device->capacitySeen = capacity;
    return copyOut(device->nonstd, output, capacity);
}

int getNonstdStoredLength(int32_t index) {
    const auto& list = device->nonstdStored;
    // -1 for an index out of range; otherwise the length without NUL.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return -1;
    return static_cast<int>(list[index].size());
}

int getNonstdStored(int32_t index, char* output, int32_t capacity) {
    device->capacitySeen = capacity;
    // When nonstdStoredCopyResult is false the copy fails before the index is looked at.
    if (!device->nonstdStoredCopyResult) return 0;
    return copyOut(device->nonstdStored.at(index), output, capacity);
}

int getCertificate(int kind, char* output, int32_t* length) {
    device->certificateKind = kind;
    device->capacitySeen = *length;
    return copyOut(device->certificate, output, *length);
}

void setLastError(int code) { device->lastError = code; }

// Counts each time the layer fills its table. Value-initialising first leaves every operation not
// assigned below empty.
int fill(DeviceOps* ops) {
    *ops = DeviceOps{};
    ++device->selections;
    ops->sign_text = signText;
    ops->sign_hash = signHash;
    ops->sign_login = signLogin;
    ops->finish = finish;
    ops->get_location = getLocation;
    ops->get_last_error = getLastError;
    ops->change_pin = changePin;
    ops->add_text = addText;
    ops->get_nonstd_chars = getNonstdChars;
    ops->get_nonstd_chars_size = getNonstdCharsSize;
    ops->sign_stored = signStored;
    ops->sign_stored_hash = signStoredHash;
    ops->get_signature = getSignature;
    ops->get_nonstd_stored = getNonstdStored;
    ops->get_nonstd_stored_len = getNonstdStoredLength;
    ops->clear_stored = clearStored;
    ops->set_last_error = setLastError;
    ops->get_certificate = getCertificate;
    return 1;
}

// Fills nothing and reports no device.
int absent(DeviceOps* ops) {
    *ops = DeviceOps{};
    return 0;
}

}  // namespace

// The fake is stored before registering, so fill finds it even when called at once.
void FakeDevice::install() {
    device = this;
    dev_set_fill_functions(fill, absent);
}

// Both slots get absent before the pointer is cleared, and absent never reads the pointer.
void FakeDevice::uninstall() {
    dev_set_fill_functions(absent, absent);
    device = nullptr;
}
