// One certificate as DER: the fields against OpenSSL's reading of the same fixture, the
// key-purpose pass, the time forms, and every code for what the reader refuses.
#include "signdata/cert.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "tests/signdata/cert_fixtures.h"

namespace {

// A deleter, so each X509Ptr is freed with X509_free however the test leaves the scope, including
// an ASSERT return.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given past the bytes it reads, so it gets a local copy. An
// empty X509Ptr means OpenSSL could not read the bytes.
X509Ptr openssl_read(const Bytes& der) {
    const unsigned char* at = der.data();
    return X509Ptr(d2i_X509(nullptr, &at, long(der.size())));
}

// The name's DER belongs to the X509 object, so it is copied into Bytes to compare with the
// record's span while the reference is alive.
Bytes name_der(const X509_NAME* name) {
    const unsigned char* bytes = nullptr;
    size_t length = 0;
    X509_NAME_get0_der(name, &bytes, &length);
    return Bytes(bytes, bytes + length);
}

// Only the string's content octets are copied, with no tag or length. For the signature BIT
// STRING, OpenSSL's data also leaves out the unused-bits byte, so the record's span must match
// that.
Bytes string_bytes(const ASN1_STRING* string) {
    const unsigned char* data = ASN1_STRING_get0_data(string);
    return Bytes(data, data + ASN1_STRING_length(string));
}

// Walks the record's NameAttr list in step with OpenSSL's entries. An ASSERT stops on a list that
// is too short, and the final check catches one that is too long. Types are compared as raw OID
// content, and values as content plus tag against ASN1_STRING_type.
void expect_name(const NameAttr& first, const X509_NAME* name, const char* which) {
    const NameAttr* attribute = &first;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i, attribute = attribute->next) {
        ASSERT_NE(attribute, nullptr) << which << ": only " << i << " of " << count;
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
        const Bytes oid(OBJ_get0_data(type), OBJ_get0_data(type) + OBJ_length(type));
        EXPECT_EQ(span_bytes(attribute->type), oid) << which << " attribute " << i;
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        EXPECT_EQ(span_bytes(attribute->value), string_bytes(value)) << which << " value " << i;
        EXPECT_EQ(attribute->value.tag, ASN1_STRING_type(value)) << which << " value " << i;
    }
    EXPECT_EQ(attribute, nullptr) << which << ": more attributes than OpenSSL reads";
}

// ASN1_TIME_to_tm reads both UTCTime and GeneralizedTime. struct tm counts years from 1900 and
// months from 0, so tm_year 189 with tm_mon 11 is December 2089.
void expect_time(const CertTime& ours, const ASN1_TIME* reference, const char* which) {
    tm expected{};
    ASSERT_EQ(ASN1_TIME_to_tm(reference, &expected), 1);
    EXPECT_EQ(ours.year, expected.tm_year + 1900) << which;
    EXPECT_EQ(ours.month, expected.tm_mon + 1) << which;
    EXPECT_EQ(ours.day, expected.tm_mday) << which;
    EXPECT_EQ(ours.hour, expected.tm_hour) << which;
    EXPECT_EQ(ours.minute, expected.tm_min) << which;
    EXPECT_EQ(ours.second, expected.tm_sec) << which;
}

// Every field the record reads, as OpenSSL reads the same bytes.
void expect_like_openssl(const CertRecord& record, const Bytes& der, bool compare_times = true) {
    const X509Ptr reference = openssl_read(der);
    ASSERT_TRUE(reference) << "OpenSSL cannot read the fixture";
    X509* x = reference.get();
    EXPECT_EQ(span_bytes(record.der), der);
    // X509_get_version is zero-based, so a version 3 certificate gives 2 there and 3 in the
    // record.
    EXPECT_EQ(record.version, X509_get_version(x) + 1);

    // Both serials become unsigned big numbers, so they are equal when BN_cmp returns zero even if
    // one encoding had a leading zero byte.
    BIGNUM* ours = BN_bin2bn(record.serial.start, record.serial.length, nullptr);
    BIGNUM* theirs = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    EXPECT_EQ(BN_cmp(ours, theirs), 0) << "serial";
    BN_free(ours);
    BN_free(theirs);

    // OpenSSL must see the same algorithm inside the TBSCertificate and outside it. Every fixture
    // here is signed with sha256WithRSAEncryption. signature_hash is the OID's last byte, 0x0B or
    // 11; AcceptedOddForms shows 0x05 giving 5.
    EXPECT_EQ(OBJ_obj2nid(X509_get0_tbs_sigalg(x)->algorithm), X509_get_signature_nid(x));
    const Bytes sha256_with_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    EXPECT_EQ(span_bytes(record.tbs_signature_alg), sha256_with_rsa);
    EXPECT_EQ(span_bytes(record.signature_alg), sha256_with_rsa);
    EXPECT_EQ(record.signature_hash, 11);
    EXPECT_EQ(span_bytes(record.issuer_der), name_der(X509_get_issuer_name(x)));
    EXPECT_EQ(span_bytes(record.subject_der), name_der(X509_get_subject_name(x)));
    expect_name(record.issuer, X509_get_issuer_name(x), "issuer");
    expect_name(record.subject, X509_get_subject_name(x), "subject");
    if (compare_times) {
        expect_time(record.not_before, X509_get0_notBefore(x), "notBefore");
        expect_time(record.not_after, X509_get0_notAfter(x), "notAfter");
    }
    const Bytes rsa_encryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    EXPECT_EQ(span_bytes(record.key_alg), rsa_encryption);

    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, x);
    EXPECT_EQ(span_bytes(record.signature), string_bytes(signature));
    // The signature is the last element of the Certificate, so its span must end exactly at the
    // end of the DER. The TBSCertificate starts at offset 4, after the outer SEQUENCE's tag and
    // 0x82 two-byte length.
    EXPECT_EQ(record.signature.start + record.signature.length, record.der.start + der.size());
    EXPECT_EQ(record.tbs_der.start, record.der.start + 4);

    // X509_get0_subject_key_id returns null when the extension is absent, and then the record's
    // span must be empty as well.
    const ASN1_OCTET_STRING* key_id = X509_get0_subject_key_id(x);
    EXPECT_EQ(span_bytes(record.subject_key_id), key_id ? string_bytes(key_id) : Bytes{});
    // The record has an extensions span exactly when OpenSSL counts at least one extension. No
    // fixture carries unique IDs, and a lone DER parse links no second record.
    EXPECT_EQ(record.extensions_der.start != nullptr, X509_get_ext_count(x) > 0);
    EXPECT_EQ(record.issuer_unique_id.start, nullptr);
    EXPECT_EQ(record.subject_unique_id.start, nullptr);
    EXPECT_EQ(record.next, nullptr);
}

// The eight purpose flags as one value, so a whole set is compared in one EXPECT_EQ and printed
// through operator<< when it differs.
struct Purposes {
    int client_auth, server_auth, code_signing, email_protection, time_stamping, ocsp_signing,
        ipsec_end_system, ipsec_tunnel;
    bool operator==(const Purposes&) const = default;
};

Purposes purposes_of(const CertRecord& r) {
    return {r.purpose_client_auth,      r.purpose_server_auth,   r.purpose_code_signing,
            r.purpose_email_protection, r.purpose_time_stamping, r.purpose_ocsp_signing,
            r.purpose_ipsec_end_system, r.purpose_ipsec_tunnel};
}

std::ostream& operator<<(std::ostream& out, const Purposes& p) {
    return out << "client " << p.client_auth << " server " << p.server_auth << " code "
               << p.code_signing << " email " << p.email_protection << " time " << p.time_stamping
               << " ocsp " << p.ocsp_signing << " ipsec-end " << p.ipsec_end_system
               << " ipsec-tunnel " << p.ipsec_tunnel;
}

struct GoodCase {
    const char* file;
    int version;
    Purposes purposes;
    int is_ca;
    int max_path_len;
};

// Only the first KeyPurposeId counts: serverAuth-then-clientAuth is a server certificate.
const GoodCase good_cases[] = {
    {"client_auth.der", 3, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"server_then_client.der", 3, {0, 1, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"email_then_client.der", 3, {0, 0, 0, 1, 0, 0, 0, 0}, 0, 0},
    {"only_serverAuth.der", 3, {0, 1, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"only_codeSigning.der", 3, {0, 0, 1, 0, 0, 0, 0, 0}, 0, 0},
    {"only_timeStamping.der", 3, {0, 0, 0, 0, 1, 0, 0, 0}, 0, 0},
    {"only_OCSPSigning.der", 3, {0, 0, 0, 0, 0, 1, 0, 0}, 0, 0},
    {"only_ipsecEndSystem.der", 3, {0, 0, 0, 0, 0, 0, 1, 0}, 0, 0},
    {"only_ipsecTunnel.der", 3, {0, 0, 0, 0, 0, 0, 0, 1}, 0, 0},
    {"only_ipsecUser.der", 3, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"subject_key_id.der", 3, {0, 0, 1, 0, 0, 0, 0, 0}, 0, 0},
    {"version1.der", 1, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"ca.der", 3, {0, 0, 0, 0, 0, 0, 0, 0}, 1, 2},
    {"generalized_time.der", 3, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
};

// Each fixture is parsed on its own. The flags, is_ca and max_path_len are checked against the
// table, and every other field against OpenSSL's reading.
TEST(CertParse, RealCertificatesReadAsOpenSslReadsThem) {
    for (const GoodCase& c : good_cases) {
        SCOPED_TRACE(c.file);
        const Bytes der = fixture(c.file);
        Chain chain;
        ASSERT_EQ(chain.parse(der), 0);
        const CertRecord& record = chain.first;
        EXPECT_EQ(record.version, c.version);
        EXPECT_EQ(purposes_of(record), c.purposes);
        EXPECT_EQ(record.is_ca, c.is_ca);
        EXPECT_EQ(record.max_path_len, c.max_path_len);
        expect_like_openssl(record, der);
    }
}

// A version 1 certificate has no extensions, so the extensions span and key identifier stay null
// and every purpose flag stays 0.
TEST(CertParse, VersionOneHasNothingFromExtensions) {
    Chain chain;
    ASSERT_EQ(chain.parse(fixture("version1.der")), 0);
    const CertRecord& record = chain.first;
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.extensions_der.start, nullptr);
    EXPECT_EQ(record.extensions_der.length, 0);
    EXPECT_EQ(record.subject_key_id.start, nullptr);
    EXPECT_EQ(purposes_of(record), Purposes{});
}

struct TimeCase {
    const char* what;
    Bytes der;
    CertTime not_before;
    CertTime not_after;
};

// Compares the six fields one by one; CertTime is not compared with ==.
bool same_time(const CertTime& a, const CertTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// Only for failure messages; at most six numbers fit easily in 64 bytes.
std::string text_of(const CertTime& t) {
    char text[64];
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
    return text;
}

Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// notBefore's UTCTime rewritten as `text`: the lengths of the Validity, the
// TBSCertificate and the Certificate (all openssl-written, 0x82 forms) follow.
Bytes with_not_before(const Bytes& der, const std::string& old_text, const std::string& text) {
    // The pattern is tag 0x17, a short-form length and the old text. If it is not found, or sits
    // too early to have a Validity header before it, the input comes back unchanged.
    Bytes header = {0x17, uint8_t(old_text.size())};
    Bytes pattern = header;
    pattern.insert(pattern.end(), old_text.begin(), old_text.end());
    const long at = offset_of(der, pattern);
    if (at < 2) return der;
    // For example, "891231235959Z" (13) to "5001010000Z" (11) gives shrink 2, and every enclosing
    // length drops by 2. The 15-character offset form gives −2 and grows them.
    const int shrink = int(old_text.size() - text.size());
    Bytes out(der.begin(), der.begin() + at);
    out.push_back(0x17);
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), der.begin() + at + long(pattern.size()), der.end());
    // notBefore is the Validity's first element, so the byte just before it is the Validity's
    // one-byte length.
    out[at - 1] = uint8_t(out[at - 1] - shrink);  // the Validity's short-form length
    // Offsets 2 and 6 hold the two-byte lengths of the Certificate (header at 0) and the
    // TBSCertificate (header at 4). With shrink 2, a length of 0x0312 becomes 0x0310.
    for (size_t length_at : {size_t(2), size_t(6)}) {
        const int length = (out[length_at] << 8 | out[length_at + 1]) - shrink;
        out[length_at] = uint8_t(length >> 8);
        out[length_at + 1] = uint8_t(length);
    }
    return out;
}

// A two-digit UTCTime year 89 reads as 2089 and 90 as 1990. GeneralizedTime years are kept as
// written, and missing seconds read as 0. The "+0100" form reads as 23:59:00 with the hour
// unchanged. Times are left out of the OpenSSL comparison, so the table alone checks them.
TEST(CertParse, TimesWithTheTwoDigitYearCutAt90) {
    const Bytes utc = fixture("utc_89_90.der");
    const Bytes generalized = fixture("generalized_time.der");
    const TimeCase cases[] = {
        {"891231235959Z and 900101000000Z", utc, {2089, 12, 31, 23, 59, 59}, {1990, 1, 1, 0, 0, 0}},
        {"UTCTime start, GeneralizedTime end past 2049",
         generalized,
         {2020, 1, 1, 0, 0, 0},
         {2099, 12, 31, 23, 59, 59}},
        {"GeneralizedTime 2049",
         patched(generalized, ascii("20991231235959Z"), ascii("20491231235959Z")),
         {2020, 1, 1, 0, 0, 0},
         {2049, 12, 31, 23, 59, 59}},
        {"UTCTime without seconds",
         with_not_before(utc, "891231235959Z", "5001010000Z"),
         {2050, 1, 1, 0, 0, 0},
         {1990, 1, 1, 0, 0, 0}},
        {"UTCTime with an offset",
         with_not_before(utc, "891231235959Z", "8912312359+0100"),
         {2089, 12, 31, 23, 59, 0},
         {1990, 1, 1, 0, 0, 0}},
    };
    for (const TimeCase& c : cases) {
        Chain chain;
        ASSERT_EQ(chain.parse(c.der), 0) << c.what;
        EXPECT_TRUE(same_time(chain.first.not_before, c.not_before))
            << c.what << ": notBefore " << text_of(chain.first.not_before);
        EXPECT_TRUE(same_time(chain.first.not_after, c.not_after))
            << c.what << ": notAfter " << text_of(chain.first.not_after);
        expect_like_openssl(chain.first, c.der, false);
    }
}

struct RefusedCase {
    const char* what;
    Bytes der;
    int code;
};

Bytes with_extra_byte(Bytes der) {
    der.push_back(0x00);
    return der;
}

Bytes without_last_byte(Bytes der) {
    der.pop_back();
    return der;
}

// Every malformed input must give exactly its code and leave the record fully empty. Each case
// patches one or a few bytes of a fixture that otherwise parses.
TEST(CertParse, RefusedFormsGiveTheirCodesAndLeaveTheRecordEmpty) {
    const Bytes client = fixture("client_auth.der");
    const Bytes utc = fixture("utc_89_90.der");
    // The start of the Validity in utc_89_90.der: its SEQUENCE header and the start of the
    // notBefore element. Three cases below change its tag, its length form or the inner tag.
    const Bytes validity = {0x30, 0x1E, 0x17, 0x0D};
    const Bytes signed_sha256 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
    const Bytes key_rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    // The offset of the extensions element's tag byte, four bytes before its first extension. The
    // "[4]" case rewrites that tag.
    const long extensions_at = offset_of(client, {0x30, 0x09, 0x06, 0x03, 0x55, 0x1D, 0x13}) - 4;
    const RefusedCase cases[] = {
        {"EC public key", fixture("ec_key.der"), -448},
        {"signed with RSASSA-PSS", fixture("pss.der"), -416},
        {"multi-valued RDN", fixture("multi_valued_rdn.der"), -0xE0 + 26},
        {"NumericString attribute", fixture("numeric_string.der"), -0xE0 + 22},
        {"explicit version INTEGER 3",
         patched(client, {0xA0, 0x03, 0x02, 0x01, 0x02}, {0xA0, 0x03, 0x02, 0x01, 0x03}), -384},
        {"version INTEGER shorter than its [0]",
         patched(client, {0xA0, 0x03, 0x02, 0x01, 0x02}, {0xA0, 0x03, 0x02, 0x00, 0x02}),
         -0x80 + 24},
        {"one byte after the certificate", with_extra_byte(client), -70},
        {"certificate one byte short", without_last_byte(client), -0x60},
        {"0x83 length of the Certificate", patched_at(client, 1, 0x83), -0x60},
        {"0x83 length of the TBSCertificate", patched_at(client, 5, 0x83), -0x60 + 24},
        {"0x83 length of the Validity", patched(utc, validity, {0x30, 0x83, 0x17, 0x0D}),
         -0x100 + 24},
        {"Validity tagged SET", patched(utc, validity, {0x31, 0x1E, 0x17, 0x0D}), -234},
        {"notBefore not a time", patched(utc, validity, {0x30, 0x1E, 0x04, 0x0D}), -234},
        {"time with four numeric fields",
         patched(utc, ascii("891231235959Z"), ascii("89123123X959Z")), -0x100},
        {"TBS signature algorithm rsaEncryption", patched(client, signed_sha256, key_rsa), -416},
        {"hash byte 15",
         patched(client, signed_sha256, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0F}),
         -416},
        {"DSA-like key algorithm",
         patched(client, key_rsa, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x07}), -448},
        {"algorithm parameters not NULL", patched(client, {0x05, 0x00, 0x30}, {0x04, 0x00, 0x30}),
         -0xC0 + 26},
        {"key BIT STRING with unused bits",
         patched(client, {0x03, 0x82, 0x01, 0x0F, 0x00}, {0x03, 0x82, 0x01, 0x0F, 0x01}), -0x120},
        {"signature BIT STRING with unused bits",
         patched(client, {0x03, 0x82, 0x01, 0x01, 0x00}, {0x03, 0x82, 0x01, 0x01, 0x07}), -0x140},
        {"unknown [4] instead of extensions", patched_at(client, size_t(extensions_at), 0xA4), -70},
        {"serial tagged OCTET STRING",
         patched(client, {0xA0, 0x03, 0x02, 0x01, 0x02, 0x02},
                 {0xA0, 0x03, 0x02, 0x01, 0x02, 0x04}),
         -0xA0 + 22},
        {"subject key identifier not an OCTET STRING inside",
         patched(client, {0x06, 0x03, 0x55, 0x1D, 0x0E, 0x04, 0x16, 0x04},
                 {0x06, 0x03, 0x55, 0x1D, 0x0E, 0x04, 0x16, 0x30}),
         -0x160 + 22},
        {"basicConstraints pathLen negative",
         patched(fixture("ca.der"), {0x01, 0x01, 0xFF, 0x02, 0x01, 0x02},
                 {0x01, 0x01, 0xFF, 0x02, 0x01, 0x82}),
         -0x160 + 24},
    };
    // SCOPED_TRACE comes after the parse check, which names the case itself, so the trace labels
    // failures from expect_empty.
    for (const RefusedCase& c : cases) {
        Chain chain;
        EXPECT_EQ(chain.parse(c.der), c.code) << c.what;
        SCOPED_TRACE(c.what);
        expect_empty(chain.first);
    }
}

// Three forms are read without error: a serial tagged [2] keeps 0x82 as its tag; hash byte 5 gives
// signature_hash 5; and an outer algorithm that differs from the TBSCertificate's is ignored.
TEST(CertParse, AcceptedOddForms) {
    const Bytes client = fixture("client_auth.der");
    {
        Chain chain;
        ASSERT_EQ(chain.parse(patched(client, {0xA0, 0x03, 0x02, 0x01, 0x02, 0x02},
                                      {0xA0, 0x03, 0x02, 0x01, 0x02, 0x82})),
                  0);
        EXPECT_EQ(chain.first.serial.tag, 0x82) << "serial tagged [2] is accepted";
    }
    {
        Chain chain;
        const Bytes sha1 = patched(client, {0x01, 0x01, 0x0B, 0x05, 0x00, 0x30, 0x39},
                                   {0x01, 0x01, 0x05, 0x05, 0x00, 0x30, 0x39});
        ASSERT_EQ(chain.parse(sha1), 0);
        EXPECT_EQ(chain.first.signature_hash, 5);
    }
    {
        // The outer signatureAlgorithm is not compared with the TBSCertificate's.
        Chain chain;
        // Counting back from the end: a 4-byte BIT STRING header, 257 content bytes (the
        // unused-bits byte plus the signature), and the 15-byte outer AlgorithmIdentifier. Offset
        // 12 within it is the OID's last byte, which is signature_alg.start[8].
        const long outer = long(client.size()) - 4 - 257 - 15;
        const Bytes mismatch = patched_at(client, size_t(outer + 12), 0x0C);
        ASSERT_EQ(chain.parse(mismatch), 0);
        EXPECT_EQ(chain.first.signature_alg.start[8], 0x0C);
        // signature_hash still reads 11, so it comes from the TBSCertificate's algorithm and not
        // the outer one.
        EXPECT_EQ(chain.first.signature_hash, 11);
    }
}

// is_ca is 1 only when cA is true, or a non-zero INTEGER, and the extension is critical or has no
// critical flag. Critical FALSE gives 0. pathLen is read as 2 in every case, whatever decides
// is_ca.
TEST(CertParse, BasicConstraintsNeedCriticalAndCa) {
    const Bytes ca = fixture("ca.der");
    const Bytes critical = {0x06, 0x03, 0x55, 0x1D, 0x13, 0x01, 0x01, 0xFF};
    struct Case {
        const char* what;
        Bytes der;
        int is_ca;
        int max_path_len;
    };
    std::vector<Case> cases = {
        {"critical, cA TRUE, pathLen 2", ca, 1, 2},
        {"critical FALSE", patched(ca, critical, {0x06, 0x03, 0x55, 0x1D, 0x13, 0x01, 0x01, 0x00}),
         0, 2},
        {"cA as a non-zero INTEGER",
         patched(ca, {0x30, 0x06, 0x01, 0x01, 0xFF}, {0x30, 0x06, 0x02, 0x01, 0x05}), 1, 2},
        {"cA FALSE", patched(ca, {0x30, 0x06, 0x01, 0x01, 0xFF}, {0x30, 0x06, 0x01, 0x01, 0x00}), 0,
         2},
    };
    // An absent critical flag counts as true: only basicConstraints' own cA decides.
    const size_t tbs = 4;
    // The [3] wrapper is found among the TBSCertificate's children, and the extensions SEQUENCE
    // follows its header. basic is the extension SEQUENCE's start, two bytes before its OID, and
    // flag skips that header and the 5-byte OID to the 3-byte critical BOOLEAN. The offsets passed
    // to der_spliced are the elements enclosing the cut, from the Certificate down.
    const size_t wrapper = der_child(ca, tbs, 0xA3);
    const size_t extensions = wrapper + der_element(ca, wrapper).header;
    const size_t basic = size_t(offset_of(ca, {0x06, 0x03, 0x55, 0x1D, 0x13})) - 2;
    const size_t flag = basic + 2 + 5;
    cases.push_back({"no critical flag",
                     der_spliced(ca, {0, tbs, wrapper, extensions, basic}, flag, flag + 3, {}), 1,
                     2});
    for (const auto& c : cases) {
        Chain chain;
        ASSERT_EQ(chain.parse(c.der), 0) << c.what;
        EXPECT_EQ(chain.first.is_ca, c.is_ca) << c.what;
        EXPECT_EQ(chain.first.max_path_len, c.max_path_len) << c.what;
    }
}

// Version 2 and 3 certificates may carry the unique IDs as [1] and [2] before the
// extensions; the primitive forms 0x81 and 0x82 are not read, so the TBSCertificate does
// not end where expected. Extensions present must hold at least their SEQUENCE.
TEST(CertParse, UniqueIdsAndAnEmptyExtensionsElement) {
    const Bytes client = fixture("client_auth.der");
    const size_t tbs = 4;
    // The offset of the [3] extensions element; the inserted IDs go right before it, and the
    // empty-extensions case replaces the whole element.
    const size_t extensions = der_child(client, tbs, 0xA3);
    const DerElement element = der_element(client, extensions);
    const auto before_extensions = [&](const Bytes& ids) {
        return der_spliced(client, {0, tbs}, extensions, extensions, ids);
    };
    // Expected ID lengths equal the content length of the inserted [1] or [2] element, 2 and 3
    // here. Refused inputs leave both at 0.
    const struct {
        const char* what;
        Bytes der;
        int code;
        int32_t issuer_id_length, subject_id_length;
    } cases[] = {
        {"issuer and subject unique IDs",
         before_extensions({0xA1, 0x02, 0x00, 0xAA, 0xA2, 0x03, 0x00, 0xBB, 0xCC}), 0, 2, 3},
        {"subject unique ID only", before_extensions({0xA2, 0x02, 0x00, 0xBB}), 0, 0, 2},
        {"primitive issuer unique ID", before_extensions({0x81, 0x02, 0x00, 0xAA}), -70, 0, 0},
        {"primitive subject unique ID", before_extensions({0x82, 0x02, 0x00, 0xBB}), -70, 0, 0},
        {"empty extensions element",
         der_spliced(client, {0, tbs}, extensions, extensions + element.header + element.length,
                     {0xA3, 0x00}),
         -0x160 + 20, 0, 0},
    };
    for (const auto& c : cases) {
        Chain chain;
        EXPECT_EQ(chain.parse(c.der), c.code) << c.what;
        EXPECT_EQ(chain.first.issuer_unique_id.length, c.issuer_id_length) << c.what;
        EXPECT_EQ(chain.first.subject_unique_id.length, c.subject_id_length) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(chain.first.purpose_client_auth, 1) << c.what;
        }
    }
}

TEST(CertReadPurposes, ShortKeyPurposeIdMatchesNothing) {
    // The KeyPurposeId SEQUENCE cut to 9 bytes; the clientAuth OID still follows its header.
    const Bytes der = patched(fixture("client_auth.der"), {0x04, 0x16, 0x30, 0x14, 0x06, 0x08},
                              {0x04, 0x16, 0x30, 0x09, 0x06, 0x08});
    Chain chain;
    ASSERT_EQ(chain.parse(der), 0);
    EXPECT_EQ(purposes_of(chain.first), Purposes{});
}

TEST(CertReadPurposes, SecondSubjectKeyIdentifierReplacesTheFirst) {
    // The authority key identifier renamed a subject key identifier, with an inner OCTET
    // STRING that holds its [0] keyIdentifier element.
    const Bytes der =
        patched(fixture("client_auth.der"), {0x06, 0x03, 0x55, 0x1D, 0x23, 0x04, 0x18, 0x30, 0x16},
                {0x06, 0x03, 0x55, 0x1D, 0x0E, 0x04, 0x18, 0x04, 0x16});
    // The second identifier extension's header is followed by the inner OCTET STRING header, so
    // its 0x16 (22) key bytes start 4 bytes in.
    const long authority = offset_of(der, {0x04, 0x18, 0x04, 0x16, 0x80, 0x14});
    Chain chain;
    ASSERT_EQ(chain.parse(der), 0);
    EXPECT_EQ(span_bytes(chain.first.subject_key_id),
              Bytes(der.begin() + authority + 4, der.begin() + authority + 4 + 0x16));
    // The span points outside the certificate's DER, so the replacing identifier lives in memory
    // the record allocated; this is the allocation the exhaustion test also makes fail.
    EXPECT_NE(chain.first.subject_key_id.start, chain.first.der.start + authority + 4)
        << "the identifier is a copy of its own";
}

// cert_read_purposes can run again on a parsed record, with the same identifier and flags as
// before. Null gives cert_err_memory.
TEST(CertReadPurposes, RunsAgainWithoutLeakOrLeftovers) {
    Chain chain;
    ASSERT_EQ(chain.parse(fixture("subject_key_id.der")), 0);
    const Bytes key_id = span_bytes(chain.first.subject_key_id);
    ASSERT_EQ(key_id.size(), 20u);
    EXPECT_EQ(cert_read_purposes(&chain.first), 0);
    EXPECT_EQ(span_bytes(chain.first.subject_key_id), key_id);
    EXPECT_EQ(chain.first.purpose_code_signing, 1);
    EXPECT_EQ(cert_read_purposes(nullptr), cert_err_memory);
}

// Every truncation must be refused with a format code, never cert_err_memory, and leave version 0
// and no DER. At length 0 the empty prefix's data() may be null, so the fixture's own pointer is
// passed. This keeps the call off the null-bytes branch.
TEST(CertParse, EveryPrefixIsRefusedAndLeavesNothing) {
    for (const char* file : {"client_auth.der", "ca.der", "generalized_time.der"}) {
        const Bytes der = fixture(file);
        for (size_t length = 0; length < der.size(); ++length) {
            Chain chain;
            const Bytes prefix(der.begin(), der.begin() + long(length));
            const uint8_t* bytes = length > 0 ? prefix.data() : der.data();
            const int code = cert_parse(&chain.first, bytes, int32_t(length));
            ASSERT_NE(code, 0) << file << " cut to " << length;
            ASSERT_NE(code, cert_err_memory) << file << " cut to " << length;
            ASSERT_EQ(chain.first.version, 0) << file << " cut to " << length;
            ASSERT_EQ(chain.first.der.start, nullptr) << file << " cut to " << length;
        }
    }
}

// cert_parse_one reads the caller's buffer in place: der.start stays null and fields point into
// that buffer. The serial lies at 4 + 4 + 5 header and version bytes plus its own 2-byte header,
// which is offset 15. A one-byte-short buffer fails and leaves the record empty.
TEST(CertParseOne, ParsesBytesTheRecordOwnsAndEmptiesItOnFailure) {
    EXPECT_EQ(cert_parse_one(nullptr, nullptr, 0), cert_err_memory);
    const Bytes der = fixture("client_auth.der");
    CertRecord record;
    ASSERT_EQ(cert_parse_one(&record, der.data(), int32_t(der.size())), 0);
    EXPECT_EQ(record.der.start, nullptr) << "the caller's bytes stay the caller's";
    EXPECT_EQ(record.serial.start, der.data() + 15);
    cert_release(&record);
    expect_empty(record);
    EXPECT_EQ(cert_parse_one(&record, der.data(), int32_t(der.size()) - 1), -0x60);
    expect_empty(record);
}

}  // namespace
