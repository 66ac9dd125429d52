// A strict DER reader and the X.509 certificate record it fills (RSA certificates of
// versions 1 to 3), with PEM input, certificate chains and the key-purpose pass.
#pragma once

#include <cstdint>

// A view of one DER element or its content inside the record's own DER copy
// (subject_key_id: an owned separate buffer).
struct DerSpan {
    int32_t tag = 0;
    int32_t length = 0;
    const uint8_t* start = nullptr;
};

struct NameAttr {
    DerSpan type;   // OID content
    DerSpan value;  // string content; tag is the string type
    NameAttr* next = nullptr;
};

struct CertTime {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct CertRecord {
    DerSpan der;  // owned copy of the whole certificate
    DerSpan tbs_der;
    int32_t version = 0;  // 1..3; 0: the record holds no certificate
    DerSpan serial;
    DerSpan tbs_signature_alg;
    DerSpan issuer_der;
    DerSpan subject_der;
    NameAttr issuer;
    NameAttr subject;
    CertTime not_before;
    CertTime not_after;
    DerSpan key_alg;
    DerSpan issuer_unique_id;
    DerSpan subject_unique_id;
    DerSpan extensions_der;
    DerSpan subject_key_id;  // owned copy
    int32_t purpose_client_auth = 0;
    int32_t purpose_server_auth = 0;
    int32_t purpose_code_signing = 0;
    int32_t purpose_email_protection = 0;
    int32_t purpose_time_stamping = 0;
    int32_t purpose_ocsp_signing = 0;
    int32_t purpose_ipsec_end_system = 0;
    int32_t purpose_ipsec_tunnel = 0;
    int32_t is_ca = 0;
    int32_t max_path_len = 0;
    DerSpan signature_alg;
    DerSpan signature;
    int32_t signature_hash = 0;
    CertRecord* next = nullptr;
};

// DER-level codes.
inline constexpr int der_out_of_data = 20;
inline constexpr int der_unexpected_tag = 22;
inline constexpr int der_invalid_length = 24;
inline constexpr int der_length_mismatch = 26;

// Certificate-level code families (a DER code is added to them).
inline constexpr int cert_err_pem = -0x40;
inline constexpr int cert_err_structure = -0x60;
inline constexpr int cert_err_version = -0x80;
inline constexpr int cert_err_serial = -0xA0;
inline constexpr int cert_err_algorithm = -0xC0;
inline constexpr int cert_err_name = -0xE0;
inline constexpr int cert_err_validity = -0x100;
inline constexpr int cert_err_public_key = -0x120;
inline constexpr int cert_err_signature = -0x140;
inline constexpr int cert_err_extensions = -0x160;
inline constexpr int cert_err_unknown_version = -0x180;
inline constexpr int cert_err_signature_alg = -0x1A0;
inline constexpr int cert_err_key_alg = -0x1C0;
inline constexpr int cert_err_memory = 1;

// Parses PEM (NUL-terminated text) or DER (exactly `length` bytes) into the chain that
// starts at `first`. Returns 0 or a code above.
int cert_parse(CertRecord* first, const uint8_t* input, int32_t length);
// Frees everything the chain owns; `first` is left zeroed for reuse.
void cert_release(CertRecord* first);
// Parses `count` bytes at `der` (the record's own copy) into `record`.
int cert_parse_one(CertRecord* record, const uint8_t* der, int32_t count);
int cert_read_purposes(CertRecord* record);
