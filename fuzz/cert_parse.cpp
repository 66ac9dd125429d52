// Any bytes through cert_parse, once as DER (exactly the input) and once as NUL-terminated
// text (the PEM path), each chain checked for sane records and released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signdata/cert.h"

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "cert_parse: %s\n", what);
    std::abort();
}

bool inside(const DerSpan& span, const DerSpan& der) {
    if (span.start == nullptr) return span.length == 0;
    return span.length >= 0 && span.start >= der.start &&
           span.start + span.length <= der.start + der.length;
}

// Every record either holds a certificate whose views stay inside its own DER, or is empty.
void check_chain(const CertRecord& first, int code) {
    for (const CertRecord* record = &first; record != nullptr; record = record->next) {
        if (record->version == 0) {
            check(record->der.start == nullptr && record->next == nullptr,
                  "an empty record holds something");
            continue;
        }
        check(record->version >= 1 && record->version <= 3, "version out of range");
        const DerSpan* spans[] = {
            &record->tbs_der, &record->serial,         &record->issuer_der, &record->subject_der,
            &record->key_alg, &record->extensions_der, &record->signature,  &record->signature_alg};
        for (const DerSpan* span : spans) check(inside(*span, record->der), "view outside the DER");
        for (const NameAttr* a = &record->subject; a != nullptr; a = a->next) {
            check(inside(a->value, record->der), "name value outside the DER");
        }
    }
    if (code == 0) check(first.version != 0, "success without a certificate");
}

void parse_and_release(const uint8_t* input, int32_t length) {
    CertRecord first;
    const int code = cert_parse(&first, input, length);
    // A bad length of the [0] version field is reported as the bare DER code.
    check(code <= 0 || code == der_out_of_data || code == der_invalid_length,
          "unexpected positive code");
    check_chain(first, code);
    cert_release(&first);
    check(first.version == 0 && first.next == nullptr && first.der.start == nullptr,
          "release left the first record in use");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 17) return 0;
    // Heap copies of exactly the input, so ASan sees any read past it.
    const std::vector<uint8_t> der(data, data + size);
    parse_and_release(der.empty() ? data : der.data(), static_cast<int32_t>(size));
    std::vector<uint8_t> text(data, data + size);
    text.push_back(0);
    parse_and_release(
        text.data(), static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text.data()))));
    return 0;
}
