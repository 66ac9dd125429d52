// Certificate chains: DER or PEM input (one or several blocks) into linked records, and
// their release.
#include <cstring>

#include "signdata/cert.h"
#include "signdata/cert_memory.h"
#include "signdata/encoding.h"

namespace {

constexpr char pem_begin[] = "-----BEGIN CERTIFICATE-----";
constexpr char pem_end[] = "-----END CERTIFICATE-----";
constexpr int32_t pem_begin_length = sizeof pem_begin - 1;
constexpr int32_t pem_end_length = sizeof pem_end - 1;
constexpr int32_t not_found = -1;

// The text of the input: its bytes up to the first NUL, never beyond `length`.
struct InputText {
    const char* chars;
    int32_t length;
};

InputText text_of(const uint8_t* input, int32_t length) {
    const char* chars = reinterpret_cast<const char*>(input);
    return {chars, static_cast<int32_t>(strnlen(chars, static_cast<size_t>(length)))};
}

int32_t find_marker(const InputText& text, const char* marker, int32_t marker_length) {
    for (int32_t at = 0; at + marker_length <= text.length; ++at) {
        if (std::memcmp(text.chars + at, marker, marker_length) == 0) return at;
    }
    return not_found;
}

// The position after the line break at `at` (an LF, or CR LF), or not_found.
int32_t after_line_break(const InputText& text, int32_t at) {
    if (at < text.length && text.chars[at] == '\r') ++at;
    return at < text.length && text.chars[at] == '\n' ? at + 1 : not_found;
}

// One certificate's DER taken from the front of the input.
struct TakenDer {
    uint8_t* bytes = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    int32_t consumed = 0;  // input bytes used, up to and including the END line's LF
};

int decode_pem_body(const InputText& text, int32_t body, int32_t end, TakenDer* taken) {
    int32_t size = 0;
    const char* base64 = text.chars + body;
    int code = decode_base64(nullptr, &size, base64, end - body);
    if (code == base64_invalid) return cert_err_pem + code;
    taken->bytes = static_cast<uint8_t*>(cert_allocate(size));
    if (taken->bytes == nullptr) return cert_err_memory;
    taken->capacity = size;
    code = decode_base64(taken->bytes, &size, base64, end - body);
    if (code != base64_ok) return cert_err_pem + code;
    taken->length = size;
    return 0;
}

int take_pem(const InputText& text, int32_t begin, TakenDer* taken) {
    const int32_t end = find_marker(text, pem_end, pem_end_length);
    const int32_t body = after_line_break(text, begin + pem_begin_length);
    // An END marker that starts inside the BEGIN line cannot close this block either.
    if (end == not_found || end <= begin || body == not_found || end < body) return cert_err_pem;
    int code = decode_pem_body(text, body, end, taken);
    const int32_t rest = after_line_break(text, end + pem_end_length);
    if (code == 0 && rest == not_found) code = cert_err_pem;
    if (code != 0) {
        cert_free_wiped(taken->bytes, taken->capacity);
        return code;
    }
    taken->consumed = rest;
    return 0;
}

int take_der(const uint8_t* input, int32_t length, TakenDer* taken) {
    taken->bytes = static_cast<uint8_t*>(cert_allocate(length));
    if (taken->bytes == nullptr) return cert_err_memory;
    std::memcpy(taken->bytes, input, length);
    taken->capacity = length;
    taken->length = length;
    taken->consumed = length;
    return 0;
}

int take_certificate(const uint8_t* input, int32_t length, TakenDer* taken) {
    const InputText text = text_of(input, length);
    const int32_t begin = find_marker(text, pem_begin, pem_begin_length);
    return begin != not_found ? take_pem(text, begin, taken) : take_der(input, length, taken);
}

// The chain's first record that holds no certificate, appended when every record is in use.
CertRecord* record_to_fill(CertRecord* first) {
    CertRecord* record = first;
    while (record->version != 0 && record->next != nullptr) record = record->next;
    if (record->version == 0) return record;
    // On exhaustion the certificate already in `record` is kept: a failure never loses one.
    record->next = cert_new<CertRecord>();
    return record->next;
}

void release_attributes(NameAttr* first) {
    NameAttr* attribute = first->next;
    while (attribute != nullptr) {
        NameAttr* next = attribute->next;
        cert_free_wiped(attribute, sizeof *attribute);
        attribute = next;
    }
}

void release_contents(CertRecord* record) {
    release_attributes(&record->issuer);
    release_attributes(&record->subject);
    cert_free_wiped(const_cast<uint8_t*>(record->der.start), record->der.length);
    cert_free_wiped(const_cast<uint8_t*>(record->subject_key_id.start),
                    record->subject_key_id.length);
}

}  // namespace

int cert_parse(CertRecord* first, const uint8_t* input, int32_t length) {
    if (first == nullptr || input == nullptr || length < 0) return cert_err_memory;
    CertRecord* record = record_to_fill(first);
    if (record == nullptr) return cert_err_memory;
    int32_t offset = 0;
    for (;;) {
        TakenDer taken;
        int code = take_certificate(input + offset, length - offset, &taken);
        if (code != 0) return code;
        record->der = {0, taken.length, taken.bytes};
        code = cert_parse_one(record, taken.bytes, taken.length);
        if (code != 0) return code;
        offset += taken.consumed;
        if (offset >= length) return 0;
        // As above, exhaustion keeps the certificate just parsed.
        record->next = cert_new<CertRecord>();
        if (record->next == nullptr) return cert_err_memory;
        record = record->next;
    }
}

void cert_release(CertRecord* first) {
    if (first == nullptr) return;
    for (CertRecord* record = first; record != nullptr; record = record->next) {
        release_contents(record);
    }
    CertRecord* record = first->next;
    *first = CertRecord{};
    while (record != nullptr) {
        CertRecord* next = record->next;
        cert_free_wiped(record, sizeof *record);
        record = next;
    }
}
