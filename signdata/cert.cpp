// The X.509 certificate record: DER order from Certificate to signatureValue, then the
// key-purpose pass over the extensions.
#include "signdata/cert.h"

#include <cstring>

#include "signdata/cert_memory.h"
#include "signdata/der.h"

namespace {

constexpr uint8_t tag_version = 0xA0;
constexpr uint8_t tag_issuer_unique_id = 0xA1;
constexpr uint8_t tag_subject_unique_id = 0xA2;
constexpr uint8_t tag_extensions = 0xA3;
constexpr uint8_t tag_context_serial = 0x82;

// The version INTEGER is zero-based: 2 is the largest value accepted, and it becomes 3 in
// record->version.
constexpr int32_t highest_version_value = 2;  // v3
// Both are compared with record->version, which is already one-based: unique identifiers are
// looked for from version 2 on, extensions only in version 3.
constexpr int32_t version_with_unique_ids = 2;
constexpr int32_t version_with_extensions = 3;

// A Name attribute value must carry one of these string tags; any other tag fails the attribute
// with der_unexpected_tag.
constexpr uint8_t name_value_tags[] = {0x0C, 0x13, 0x14, 0x16, 0x1C, 0x1E};

// The prefix is 8 bytes and the whole OID content 9, so only the last byte varies, e.g. a content
// ending in 11 is accepted and stored as signature_hash 11.
constexpr int32_t pkcs1_oid_length = 9;
constexpr uint8_t pkcs1_prefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};
// MD2, MD4, MD5, SHA-1, SHA-256, SHA-384, SHA-512, SHA-224 with RSA.
constexpr uint8_t accepted_signature_hashes[] = {2, 3, 4, 5, 11, 12, 13, 14};
constexpr uint8_t rsa_encryption_oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// The only parameter form read_algorithm steps over: a NULL with zero length.
constexpr uint8_t empty_null[] = {der_tag_null, 0x00};

// Each id is a whole OID element (tag, length and three content bytes) compared with the front of
// an extension's content.
constexpr int32_t extension_id_length = 5;
using ExtensionId = uint8_t[extension_id_length];
constexpr ExtensionId basic_constraints_id = {0x06, 0x03, 0x55, 0x1D, 0x13};
constexpr ExtensionId extended_key_usage_id = {0x06, 0x03, 0x55, 0x1D, 0x25};
constexpr ExtensionId subject_key_id_id = {0x06, 0x03, 0x55, 0x1D, 0x0E};

// Each entry holds a whole OID element of 10 bytes; `flag` is a pointer to member, so one table
// serves both the matching and the clearing.
constexpr int32_t key_purpose_length = 10;
struct KeyPurpose {
    uint8_t der[key_purpose_length];
    int32_t CertRecord::*flag;
};
// In the order of comparison; id-kp-ipsecUser and any other purpose set no flag.
constexpr KeyPurpose key_purposes[] = {
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01},
     &CertRecord::purpose_server_auth},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02},
     &CertRecord::purpose_client_auth},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03},
     &CertRecord::purpose_code_signing},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04},
     &CertRecord::purpose_email_protection},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x05},
     &CertRecord::purpose_ipsec_end_system},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x06},
     &CertRecord::purpose_ipsec_tunnel},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09},
     &CertRecord::purpose_ocsp_signing},
    {{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08},
     &CertRecord::purpose_time_stamping},
};

// Room for 63 characters and the NUL that stops the field scan at the end of the copied text.
constexpr int32_t time_text_size = 64;
constexpr int32_t time_field_count = 6;
constexpr int32_t time_fields_required = 5;
constexpr int32_t utc_century_cut = 90;

// The part of the DER still to read inside one container.
struct Region {
    const uint8_t* at;
    const uint8_t* end;

    int32_t left() const { return static_cast<int32_t>(end - at); }
    bool done() const { return at == end; }
};

// Zero passes through unchanged, so a success stays a success; any DER code is added to the
// family, e.g. der_length_mismatch (26) in cert_err_name (-0xE0, that is -224) gives -198.
int in_family(int family, int der_code) { return der_code == 0 ? 0 : family + der_code; }

// Enters the element with `tag` at outer->at: `inner` becomes its content and `outer`
// moves past it.
int enter(Region* outer, uint8_t tag, Region* inner) {
    // Works on a copy of the cursor, so `outer` stays where it was on any failure and moves past
    // the element only on success.
    const uint8_t* at = outer->at;
    int32_t length = 0;
    const int code = der_expect_tag(&at, outer->end, tag, &length);
    if (code != 0) return code;
    *inner = {at, at + length};
    outer->at = inner->end;
    return 0;
}

// `span` keeps the tag it was read with but covers only the content, without the tag and length
// bytes.
int read_span(Region* outer, uint8_t tag, DerSpan* span) {
    Region content{};
    const int code = enter(outer, tag, &content);
    if (code != 0) return code;
    *span = {tag, content.left(), content.at};
    return 0;
}

// `span` covers the whole element at outer->at, header included.
int read_element(Region* outer, uint8_t tag, int32_t span_tag, DerSpan* span, Region* content) {
    // Length is measured from `start` to the advanced cursor, so it counts the header too: a
    // content of 300 bytes behind the 4-byte header 30 82 01 2C gives 304; span_tag is stored as
    // given, which is 0 for names.
    const uint8_t* start = outer->at;
    const int code = enter(outer, tag, content);
    if (code != 0) return code;
    *span = {span_tag, static_cast<int32_t>(outer->at - start), start};
    return 0;
}

// The remaining length is tested first, so memcmp never reads past `end`.
bool starts_with(const Region& region, const uint8_t* bytes, int32_t count) {
    return region.left() >= count && std::memcmp(region.at, bytes, count) == 0;
}

template <typename Table>
bool contains(const Table& table, uint8_t value) {
    for (uint8_t entry : table) {
        if (entry == value) return true;
    }
    return false;
}

// --- AlgorithmIdentifier ---------------------------------------------------------------

using AlgorithmCheck = int (*)(const DerSpan& oid, CertRecord* record);

// Requires exactly 9 content bytes whose first 8 equal the prefix; the ninth must be in the
// accepted list and is kept in record->signature_hash.
int check_signature_algorithm(const DerSpan& oid, CertRecord* record) {
    if (oid.length != pkcs1_oid_length ||
        std::memcmp(oid.start, pkcs1_prefix, sizeof pkcs1_prefix) != 0) {
        return cert_err_signature_alg;
    }
    const uint8_t hash = oid.start[pkcs1_oid_length - 1];
    if (!contains(accepted_signature_hashes, hash)) return cert_err_signature_alg;
    record->signature_hash = hash;
    return 0;
}

// The length is compared before memcmp, so a shorter OID is never read beyond its end.
int check_key_algorithm(const DerSpan& oid, CertRecord*) {
    const bool rsa = oid.length == static_cast<int32_t>(sizeof rsa_encryption_oid) &&
                     std::memcmp(oid.start, rsa_encryption_oid, sizeof rsa_encryption_oid) == 0;
    return rsa ? 0 : cert_err_key_alg;
}

// Reads SEQUENCE { OID, optional NULL } and leaves `oid` on the OID content. Structural faults are
// returned in the cert_err_algorithm family, while the check's own code comes back unchanged.
// Anything after the OID other than one empty NULL fails with der_length_mismatch.
int read_algorithm(Region* outer, DerSpan* oid, AlgorithmCheck check, CertRecord* record) {
    Region body{};
    int code = enter(outer, der_tag_sequence, &body);
    if (code == 0) code = read_span(&body, der_tag_oid, oid);
    if (code != 0) return cert_err_algorithm + code;
    // The algorithm is judged before its parameters, so that RSASSA-PSS and EC keys, whose
    // parameters are no NULL, are told apart by their own codes.
    if (check != nullptr) {
        code = check(*oid, record);
        if (code != 0) return code;
    }
    // Whatever is left once an optional empty NULL is skipped makes the identifier fail.
    if (starts_with(body, empty_null, sizeof empty_null)) body.at += sizeof empty_null;
    return body.done() ? 0 : cert_err_algorithm + der_length_mismatch;
}

// --- Name ------------------------------------------------------------------------------

int read_name_value(Region* pair, DerSpan* value) {
    // The tag is peeked directly, so an empty pair must be caught here as der_out_of_data.
    if (pair->left() < 1) return der_out_of_data;
    const uint8_t tag = *pair->at;
    if (!contains(name_value_tags, tag)) return der_unexpected_tag;
    return read_span(pair, tag, value);
}

int read_attribute(Region* name, NameAttr* attribute) {
    Region set{};
    Region pair{};
    int code = enter(name, der_tag_set, &set);
    if (code == 0) code = enter(&set, der_tag_sequence, &pair);
    // Each SET must hold exactly one SEQUENCE; a SET with a second attribute fails with
    // der_length_mismatch.
    if (code == 0 && !set.done()) code = der_length_mismatch;
    if (code == 0) code = read_span(&pair, der_tag_oid, &attribute->type);
    if (code == 0) code = read_name_value(&pair, &attribute->value);
    if (code == 0 && !pair.done()) code = der_length_mismatch;
    return in_family(cert_err_name, code);
}

// The first attribute lives inside the record and later ones are allocated; an empty Name is
// rejected, and `whole` gets tag 0 and covers the Name's header as well as its content.
int read_name(Region* tbs, DerSpan* whole, NameAttr* first) {
    Region name{};
    const int code = read_element(tbs, der_tag_sequence, 0, whole, &name);
    if (code != 0) return cert_err_structure + code;
    if (name.done()) return cert_err_name + der_out_of_data;
    NameAttr* attribute = first;
    for (;;) {
        const int attribute_code = read_attribute(&name, attribute);
        // A node is added only when another attribute follows, so the list never ends in an empty
        // node.
        if (attribute_code != 0 || name.done()) return attribute_code;
        // Linked before it is filled, so that a failure further on still frees it.
        attribute->next = cert_new<NameAttr>();
        if (attribute->next == nullptr) return cert_err_memory;
        attribute = attribute->next;
    }
}

// --- Validity --------------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One "%Nd" conversion of scanf: leading blanks skipped, then at most N characters of an
// optional sign and digits, at least one of them a digit.
bool read_time_field(const char** text, int32_t width, int32_t* value) {
    // The sign counts toward the width: width 2 on "-5" gives -5 using both characters, and on
    // "123" it gives 12 and leaves the cursor at "3".
    const char* at = *text;
    while (is_blank(*at)) ++at;
    const bool negative = *at == '-';
    int32_t used = 0;
    if (*at == '-' || *at == '+') {
        ++at;
        ++used;
    }
    int32_t digits = 0;
    int32_t number = 0;
    for (; used < width && *at >= '0' && *at <= '9'; ++used, ++digits) {
        number = number * 10 + (*at++ - '0');
    }
    // Without a digit the field fails and *text stays put, which ends the loop in read_time.
    if (digits == 0) return false;
    *value = negative ? -number : number;
    *text = at;
    return true;
}

int read_time(Region* validity, CertTime* time) {
    if (validity->left() < 1) return cert_err_validity + der_out_of_data;
    const uint8_t tag = *validity->at;
    if (tag != der_tag_utc_time && tag != der_tag_generalized_time) {
        return cert_err_validity + der_unexpected_tag;
    }
    DerSpan content{};
    const int code = read_span(validity, tag, &content);
    if (code != 0) return cert_err_validity + code;

    // The zero fill keeps the copy NUL-terminated; content longer than 63 bytes is cut to 63.
    char text[time_text_size] = {};
    const int32_t copied = content.length < time_text_size ? content.length : time_text_size - 1;
    std::memcpy(text, content.start, copied);
    // Only the first field has width 4, and only for GeneralizedTime; every other field is read
    // two digits at a time.
    const int32_t year_width = tag == der_tag_utc_time ? 2 : 4;
    int32_t fields[time_field_count] = {};
    const char* at = text;
    int32_t converted = 0;
    while (converted < time_field_count &&
           read_time_field(&at, converted == 0 ? year_width : 2, &fields[converted])) {
        ++converted;
    }
    // Five fields are enough, so a time without seconds is accepted with second 0 from the zeroed
    // array; a trailing 'Z' is no digit and simply ends the scan.
    if (converted < time_fields_required) return cert_err_validity;

    int32_t year = fields[0];
    // Two-digit years from 90 on are 19yy, below 90 20yy (not RFC 5280's cut at 50).
    if (tag == der_tag_utc_time) year += year < utc_century_cut ? 2000 : 1900;
    *time = {year, fields[1], fields[2], fields[3], fields[4], fields[5]};
    return 0;
}

// Exactly two times must fill the Validity SEQUENCE; a third element gives der_length_mismatch.
int read_validity(Region* tbs, CertRecord* record) {
    Region validity{};
    int code = enter(tbs, der_tag_sequence, &validity);
    if (code != 0) return cert_err_validity + code;
    code = read_time(&validity, &record->not_before);
    if (code == 0) code = read_time(&validity, &record->not_after);
    if (code == 0 && !validity.done()) code = cert_err_validity + der_length_mismatch;
    return code;
}

// --- subjectPublicKeyInfo --------------------------------------------------------------

// A BIT STRING of whole bytes: `bits` is its content after the unused-bits byte.
int read_whole_bytes(Region* outer, Region* bits, int family) {
    // The unused-bits byte must be 0 and at least one content byte must follow it; failing that
    // returns the bare family code, with no DER code added.
    int code = enter(outer, der_tag_bit_string, bits);
    if (code != 0) return family + code;
    if (bits->left() < 2 || bits->at[0] != 0) return family;
    ++bits->at;
    return 0;
}

// The BIT STRING must hold only the SEQUENCE of two INTEGERs, and nothing may follow it inside the
// SubjectPublicKeyInfo.
int read_rsa_key(Region* info) {
    Region bits{};
    int code = read_whole_bytes(info, &bits, cert_err_public_key);
    if (code != 0) return code;
    Region key{};
    code = enter(&bits, der_tag_sequence, &key);
    if (code == 0 && !bits.done()) code = der_length_mismatch;
    // Modulus and exponent are only checked for form; the record holds no key material.
    DerSpan number{};
    if (code == 0) code = der_read_big_int(&key.at, key.end, &number);
    if (code == 0) code = der_read_big_int(&key.at, key.end, &number);
    if (code == 0 && (!key.done() || !info->done())) code = der_length_mismatch;
    return in_family(cert_err_public_key, code);
}

int read_public_key(Region* tbs, CertRecord* record) {
    Region info{};
    const int code = enter(tbs, der_tag_sequence, &info);
    if (code != 0) return cert_err_structure + code;
    const int algorithm_code = read_algorithm(&info, &record->key_alg, check_key_algorithm, record);
    // The key algorithm is judged first, so a non-RSA key fails with cert_err_key_alg before its
    // key bits are read.
    return algorithm_code != 0 ? algorithm_code : read_rsa_key(&info);
}

// --- unique identifiers and extensions ---------------------------------------------------

int read_optional_span(Region* tbs, uint8_t tag, DerSpan* span) {
    // An absent identifier is no error and leaves its span zeroed.
    if (!der_peek_tag(tbs->at, tbs->end, tag)) return 0;
    // A malformed identifier is a fault of the TBSCertificate's structure.
    return in_family(cert_err_structure, read_span(tbs, tag, span));
}

// When no BOOLEAN is there, *value keeps what the caller set, which is how each caller picks its
// own default for the critical flag.
int read_optional_bool(Region* region, int32_t* value) {
    if (!der_peek_tag(region->at, region->end, der_tag_boolean)) return 0;
    return der_read_bool(&region->at, region->end, value);
}

// Steps past the extnID and the critical flag to the content of the extnValue OCTET STRING.
int open_extension(Region extension, int32_t* critical, Region* value) {
    extension.at += extension_id_length;
    int code = read_optional_bool(&extension, critical);
    if (code == 0) code = enter(&extension, der_tag_octet_string, value);
    return code;
}

// cA may be a BOOLEAN or an INTEGER; a following element is read as pathLen. is_ca is set only
// when both the critical flag and cA are nonzero, and max_path_len is 0 when pathLen is absent.
int read_basic_constraints(const Region& extension, CertRecord* record) {
    // An absent critical flag counts as true here, unlike the DEFAULT FALSE of RFC 5280.
    int32_t critical = 1;
    Region value{};
    Region constraints{};
    int code = open_extension(extension, &critical, &value);
    if (code == 0) code = enter(&value, der_tag_sequence, &constraints);
    int32_t ca = 0;
    if (code == 0 && der_peek_tag(constraints.at, constraints.end, der_tag_boolean)) {
        code = der_read_bool(&constraints.at, constraints.end, &ca);
    } else if (code == 0 && der_peek_tag(constraints.at, constraints.end, der_tag_integer)) {
        code = der_read_small_int(&constraints.at, constraints.end, &ca);
    }
    int32_t path_length = 0;
    // If the first element was neither BOOLEAN nor INTEGER, it is the one read here as pathLen.
    if (code == 0 && !constraints.done()) {
        code = der_read_small_int(&constraints.at, constraints.end, &path_length);
    }
    if (code == 0 && !constraints.done()) code = der_length_mismatch;
    if (code != 0) return code;
    record->is_ca = critical != 0 && ca != 0 ? 1 : 0;
    record->max_path_len = path_length;
    return 0;
}

// Keeps the content of the [3] field in extensions_der, which is the whole extensions SEQUENCE
// element, so that cert_read_purposes can walk it again; this pass acts only on basic constraints
// and steps over every other extension whole.
int read_extensions(Region* tbs, CertRecord* record) {
    if (!der_peek_tag(tbs->at, tbs->end, tag_extensions)) return 0;
    Region field{};
    int code = enter(tbs, tag_extensions, &field);
    // An explicit [3] with no content counts as running out of data.
    if (code == 0 && field.done()) code = der_out_of_data;
    if (code != 0) return cert_err_extensions + code;
    record->extensions_der = {tag_extensions, field.left(), field.at};
    Region list{};
    code = enter(&field, der_tag_sequence, &list);
    if (code == 0 && !field.done()) code = der_length_mismatch;
    while (code == 0 && !list.done()) {
        Region extension{};
        code = enter(&list, der_tag_sequence, &extension);
        if (code == 0 && starts_with(extension, basic_constraints_id, extension_id_length)) {
            code = read_basic_constraints(extension, record);
        }
    }
    return in_family(cert_err_extensions, code);
}

// --- Certificate -------------------------------------------------------------------------

int read_version(Region* tbs, CertRecord* record) {
    int32_t value = 0;
    // Without the [0] field, value stays 0 and the certificate is taken as version 1.
    if (der_peek_tag(tbs->at, tbs->end, tag_version)) {
        Region field{};
        const int length_code = enter(tbs, tag_version, &field);
        if (length_code != 0) return length_code;
        int code = der_read_small_int(&field.at, field.end, &value);
        if (code == 0 && !field.done()) code = der_length_mismatch;
        if (code != 0) return cert_err_version + code;
    }
    if (value > highest_version_value) return cert_err_unknown_version;
    record->version = value + 1;
    return 0;
}

// Either an INTEGER or the context tag is accepted; the content is kept as it is, without a check
// of its form.
int read_serial(Region* tbs, CertRecord* record) {
    const uint8_t tag =
        der_peek_tag(tbs->at, tbs->end, tag_context_serial) ? tag_context_serial : der_tag_integer;
    return in_family(cert_err_serial, read_span(tbs, tag, &record->serial));
}

// The steps follow the DER order, each advancing `tbs`, and the first failure skips the rest. In a
// version 1 certificate any unique identifier or extensions field is not read, so it remains as
// trailing bytes and fails with der_length_mismatch.
int read_tbs_fields(Region* tbs, CertRecord* record) {
    int code = read_version(tbs, record);
    if (code == 0) code = read_serial(tbs, record);
    if (code == 0) {
        code = read_algorithm(tbs, &record->tbs_signature_alg, check_signature_algorithm, record);
    }
    if (code == 0) code = read_name(tbs, &record->issuer_der, &record->issuer);
    if (code == 0) code = read_validity(tbs, record);
    if (code == 0) code = read_name(tbs, &record->subject_der, &record->subject);
    if (code == 0) code = read_public_key(tbs, record);
    if (code == 0 && record->version >= version_with_unique_ids) {
        code = read_optional_span(tbs, tag_issuer_unique_id, &record->issuer_unique_id);
        if (code == 0) {
            code = read_optional_span(tbs, tag_subject_unique_id, &record->subject_unique_id);
        }
    }
    if (code == 0 && record->version >= version_with_extensions) {
        code = read_extensions(tbs, record);
    }
    if (code == 0 && !tbs->done()) code = cert_err_structure + der_length_mismatch;
    return code;
}

int read_signature(Region* certificate, CertRecord* record) {
    // No check is passed, so any OID with optional NULL parameters is accepted here; it is not
    // compared with tbs_signature_alg.
    int code = read_algorithm(certificate, &record->signature_alg, nullptr, record);
    if (code != 0) return code;
    Region bits{};
    code = read_whole_bytes(certificate, &bits, cert_err_signature);
    if (code != 0) return code;
    record->signature = {der_tag_bit_string, bits.left(), bits.at};
    return certificate->done() ? 0 : cert_err_structure + der_length_mismatch;
}

// The input must be exactly one SEQUENCE with no trailing byte. The purpose pass runs last because
// it needs extensions_der, which read_tbs_fields sets.
int read_certificate(CertRecord* record, const uint8_t* der, int32_t count) {
    Region input{der, der + count};
    Region certificate{};
    // The DER code from enter is dropped here and only the bare family is returned.
    if (enter(&input, der_tag_sequence, &certificate) != 0) return cert_err_structure;
    if (!input.done()) return cert_err_structure + der_length_mismatch;
    Region tbs{};
    int code =
        read_element(&certificate, der_tag_sequence, der_tag_sequence, &record->tbs_der, &tbs);
    if (code != 0) return cert_err_structure + code;
    code = read_tbs_fields(&tbs, record);
    if (code == 0) code = read_signature(&certificate, record);
    if (code == 0) code = cert_read_purposes(record);
    return code;
}

// --- key purposes ------------------------------------------------------------------------

void set_first_purpose(const Region& purposes, CertRecord* record) {
    // Only a whole 10-byte KeyPurposeId inside its SEQUENCE is compared; a shorter one
    // matches nothing.
    if (purposes.left() < key_purpose_length) return;
    // Only the first KeyPurposeId of the SEQUENCE is compared, and at most one flag is set by it.
    for (const KeyPurpose& purpose : key_purposes) {
        if (std::memcmp(purposes.at, purpose.der, key_purpose_length) == 0) {
            record->*purpose.flag = 1;
            return;
        }
    }
}

// The critical flag is parsed only to step past it.
int read_extended_key_usage(const Region& extension, CertRecord* record) {
    int32_t critical = 0;
    Region value{};
    Region purposes{};
    int code = open_extension(extension, &critical, &value);
    if (code == 0) code = enter(&value, der_tag_sequence, &purposes);
    if (code == 0) set_first_purpose(purposes, record);
    return in_family(cert_err_extensions, code);
}

// With no identifier, start is null and cert_free_wiped does nothing; the span is then zeroed
// either way.
void drop_subject_key_id(CertRecord* record) {
    cert_free_wiped(const_cast<uint8_t*>(record->subject_key_id.start),
                    record->subject_key_id.length);
    record->subject_key_id = {};
}

// The identifier is an OCTET STRING nested inside the extnValue OCTET STRING.
int read_subject_key_id(const Region& extension, CertRecord* record) {
    int32_t critical = 0;
    Region value{};
    Region identifier{};
    int code = open_extension(extension, &critical, &value);
    if (code == 0) code = enter(&value, der_tag_octet_string, &identifier);
    if (code != 0) return cert_err_extensions + code;
    // The copy is made before the old one is dropped, so on cert_err_memory the earlier identifier
    // stays in the record. An empty identifier still gets a one-byte block from cert_allocate and
    // is recorded with length 0.
    auto* copy = static_cast<uint8_t*>(cert_allocate(identifier.left()));
    if (copy == nullptr) return cert_err_memory;
    std::memcpy(copy, identifier.at, identifier.left());
    // A second subject key identifier replaces the first, whose copy is freed.
    drop_subject_key_id(record);
    record->subject_key_id = {0, identifier.left(), copy};
    return 0;
}

struct PurposeExtension {
    const uint8_t* id;
    int (*read)(const Region& extension, CertRecord* record);
};
constexpr PurposeExtension purpose_extensions[] = {
    {extended_key_usage_id, read_extended_key_usage},
    {subject_key_id_id, read_subject_key_id},
};

// Extensions that match no entry return 0 and are skipped.
int read_purpose_extension(const Region& extension, CertRecord* record) {
    for (const PurposeExtension& known : purpose_extensions) {
        if (starts_with(extension, known.id, extension_id_length)) {
            return known.read(extension, record);
        }
    }
    return 0;
}

void clear_purposes(CertRecord* record) {
    for (const KeyPurpose& purpose : key_purposes) record->*purpose.flag = 0;
}

}  // namespace

// A null `der` or a negative count is reported as cert_err_memory, and cert_release then frees the
// record's DER copy along with everything else it owns.
int cert_parse_one(CertRecord* record, const uint8_t* der, int32_t count) {
    if (record == nullptr) return cert_err_memory;
    // Every failure, memory exhaustion (1) included, leaves the record emptied.
    const int code =
        der == nullptr || count < 0 ? cert_err_memory : read_certificate(record, der, count);
    if (code != 0) cert_release(record);
    return code;
}

// Drops the subject key id and clears every purpose flag before reading, so a second call gives
// the same result as the first. is_ca is not touched, and a record without extensions returns 0
// with all flags at 0.
int cert_read_purposes(CertRecord* record) {
    if (record == nullptr) return cert_err_memory;
    drop_subject_key_id(record);
    clear_purposes(record);
    const DerSpan& field = record->extensions_der;
    if (field.start == nullptr) return 0;
    Region extensions{field.start, field.start + field.length};
    Region list{};
    // extensions_der covers the whole SEQUENCE element, so entering it yields the list of
    // extensions.
    int code = enter(&extensions, der_tag_sequence, &list);
    while (code == 0 && !list.done()) {
        Region extension{};
        code = enter(&list, der_tag_sequence, &extension);
        if (code == 0) {
            const int extension_code = read_purpose_extension(extension, record);
            // A failing purpose extension returns its own code at once, outside the
            // cert_err_extensions family; flags set before it stay set.
            if (extension_code != 0) return extension_code;
        }
    }
    return in_family(cert_err_extensions, code);
}
