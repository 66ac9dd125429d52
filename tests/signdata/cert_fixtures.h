// Helpers of the certificate reader tests: the OpenSSL-made fixtures, byte patches of
// them for forms openssl cannot write, and a chain that is released when it goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signdata/cert.h"

using Bytes = std::vector<uint8_t>;

inline Bytes fixture(const std::string& name) {
    const std::string path = std::string(RZ_SOURCE_DIR) + "/tests/fixtures/certs/" + name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << "missing fixture " << path;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string fixture_text(const std::string& name) {
    const Bytes bytes = fixture(name);
    return std::string(bytes.begin(), bytes.end());
}

// Offset of the first occurrence of `pattern`, or -1 (with a test failure).
inline long offset_of(const Bytes& der, const Bytes& pattern) {
    const auto found = std::search(der.begin(), der.end(), pattern.begin(), pattern.end());
    if (found == der.end()) {
        ADD_FAILURE() << "pattern not found in the fixture";
        return -1;
    }
    return found - der.begin();
}

// The first occurrence of `from` replaced by `to` (of the same length).
inline Bytes patched(Bytes der, const Bytes& from, const Bytes& to) {
    const long at = offset_of(der, from);
    if (at >= 0) std::copy(to.begin(), to.end(), der.begin() + at);
    return der;
}

inline Bytes patched_at(Bytes der, size_t offset, uint8_t value) {
    der.at(offset) = value;
    return der;
}

// One DER element of a fixture: where its tag is, its header size and its content length.
struct DerElement {
    size_t at, header, length;
};

inline DerElement der_element(const Bytes& der, size_t at) {
    const uint8_t first = der.at(at + 1);
    if (first == 0x81) return {at, 3, der.at(at + 2)};
    if (first == 0x82) return {at, 4, size_t{der.at(at + 2)} << 8 | der.at(at + 3)};
    return {at, 2, first};
}

// Offset of the first child with `tag` inside the element at `parent` (0 with a failure).
inline size_t der_child(const Bytes& der, size_t parent, uint8_t tag) {
    const DerElement outer = der_element(der, parent);
    const size_t end = outer.at + outer.header + outer.length;
    for (size_t at = outer.at + outer.header; at < end;) {
        if (der.at(at) == tag) return at;
        const DerElement child = der_element(der, at);
        at += child.header + child.length;
    }
    ADD_FAILURE() << "no child with tag " << int(tag);
    return 0;
}

// `der` with the bytes [from, to) replaced by `with`; the elements whose tags sit at the
// `enclosing` offsets (all before `from`) keep their length form and grow or shrink with it,
// for forms openssl cannot be made to write.
inline Bytes der_spliced(Bytes der, const std::vector<size_t>& enclosing, size_t from, size_t to,
                         const Bytes& with) {
    const long delta = long(with.size()) - long(to - from);
    for (size_t at : enclosing) {
        const DerElement element = der_element(der, at);
        const size_t length = size_t(long(element.length) + delta);
        if (element.header == 2 && length < 0x80)
            der.at(at + 1) = uint8_t(length);
        else if (element.header == 3 && length < 0x100)
            der.at(at + 2) = uint8_t(length);
        else if (element.header == 4 && length < 0x10000) {
            der.at(at + 2) = uint8_t(length >> 8);
            der.at(at + 3) = uint8_t(length);
        } else {
            ADD_FAILURE() << "the element at " << at << " cannot keep its length form";
        }
    }
    der.erase(der.begin() + long(from), der.begin() + long(to));
    der.insert(der.begin() + long(from), with.begin(), with.end());
    return der;
}

// A chain whose first record lives here, as callers keep it on their stack.
struct Chain {
    CertRecord first;

    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() { cert_release(&first); }

    int parse(const Bytes& der) { return cert_parse(&first, der.data(), int32_t(der.size())); }
    // PEM callers pass NUL-terminated text and its length without the NUL.
    int parse_text(const std::string& text) {
        return cert_parse(&first, reinterpret_cast<const uint8_t*>(text.c_str()),
                          int32_t(text.size()));
    }
    int size() const {
        int count = 0;
        for (const CertRecord* record = &first; record != nullptr; record = record->next) ++count;
        return count;
    }
    const CertRecord& at(int index) const {
        const CertRecord* record = &first;
        for (int i = 0; i < index && record->next != nullptr; ++i) record = record->next;
        return *record;
    }
};

inline Bytes span_bytes(const DerSpan& span) {
    if (span.start == nullptr) return {};
    return Bytes(span.start, span.start + span.length);
}

// Every field a record owns or points with is clear: the state after any failure.
inline void expect_empty(const CertRecord& record) {
    const DerSpan* spans[] = {&record.der,
                              &record.tbs_der,
                              &record.serial,
                              &record.tbs_signature_alg,
                              &record.issuer_der,
                              &record.subject_der,
                              &record.issuer.type,
                              &record.issuer.value,
                              &record.subject.type,
                              &record.subject.value,
                              &record.key_alg,
                              &record.issuer_unique_id,
                              &record.subject_unique_id,
                              &record.extensions_der,
                              &record.subject_key_id,
                              &record.signature_alg,
                              &record.signature};
    for (const DerSpan* span : spans) {
        EXPECT_EQ(span->start, nullptr) << "span " << (span - &record.der) << " kept";
        EXPECT_EQ(span->length, 0);
        EXPECT_EQ(span->tag, 0);
    }
    const int32_t values[] = {record.version,
                              record.not_before.year,
                              record.not_after.year,
                              record.purpose_client_auth,
                              record.purpose_server_auth,
                              record.purpose_code_signing,
                              record.purpose_email_protection,
                              record.purpose_time_stamping,
                              record.purpose_ocsp_signing,
                              record.purpose_ipsec_end_system,
                              record.purpose_ipsec_tunnel,
                              record.is_ca,
                              record.max_path_len,
                              record.signature_hash};
    for (int32_t value : values) EXPECT_EQ(value, 0);
    EXPECT_EQ(record.issuer.next, nullptr);
    EXPECT_EQ(record.subject.next, nullptr);
    EXPECT_EQ(record.next, nullptr);
}
