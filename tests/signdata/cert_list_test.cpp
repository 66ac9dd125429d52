// Chains: PEM blocks and DER into linked records, what a failure keeps, release, and
// memory running out at every request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "signdata/cert.h"
#include "signdata/cert_memory.h"
#include "tests/signdata/cert_fixtures.h"

namespace {

// One row of the PEM table: the text handed to parse_text, the code it must return, how many
// leading records must still hold a certificate, and how long the chain must be afterwards. Every
// record past `certificates` must be fully empty.
struct PemCase {
    const char* what;
    std::string text;
    int code;
    int certificates;  // records holding a certificate, at the front of the chain
    int records;
};

// Only the first occurrence is replaced. A pattern that is not found fails the current test
// through EXPECT_NE and returns the text unchanged, so a fixture that stops matching cannot
// quietly turn a case into a copy of the unpatched input.
std::string replaced_first(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const std::string begin_line = "-----BEGIN CERTIFICATE-----\n";
const std::string end_marker = "-----END CERTIFICATE-----";

// The block's Base64 without its inner line breaks.
std::string on_one_line(const std::string& pem) {
    const size_t body = begin_line.size();
    const size_t end = pem.find(end_marker);
    // The Base64 runs from just after the BEGIN line up to the line break before the END marker.
    // The `- 1` leaves that last break out, and erasing the rest joins all Base64 lines into one.
    std::string base64 = pem.substr(body, end - body - 1);
    std::erase(base64, '\n');
    // One '\n' is put back before the END marker, so the result is the BEGIN line, a single Base64
    // line, then the END marker and whatever followed it.
    return begin_line + base64 + "\n" + pem.substr(end);
}

TEST(CertParsePem, BlocksBecomeConsecutiveRecords) {
    const std::string one = fixture_text("one.pem");
    const std::string two = fixture_text("two.pem");
    const std::string crlf = fixture_text("two_crlf.pem");
    // Read a row as code, then certificates, then records. For example, "trailing text" gives two
    // whole certificates plus a third, emptied record. So a failure after good blocks keeps them
    // and leaves one empty record at the end, and a failure in the first block leaves just that
    // one empty record.
    const PemCase cases[] = {
        {"one block", one, 0, 1, 1},
        {"two blocks", two, 0, 2, 2},
        {"two blocks, CR LF line breaks", crlf, 0, 2, 2},
        {"text before and between blocks",
         "Bag Attributes\n" +
             replaced_first(two, "-----\n-----BEGIN", "-----\nsubject=x\n-----BEGIN"),
         0, 2, 2},
        {"Base64 on one line", on_one_line(one), 0, 1, 1},
        {"trailing blank line", fixture_text("two_trailing_blank.pem"), -96, 2, 3},
        {"trailing text", two + "end", -96, 2, 3},
        {"END marker before BEGIN", end_marker + "\n" + one, -64, 0, 1},
        {"BEGIN line ending in CR alone", replaced_first(one, "-----\n", "-----\r"), -64, 0, 1},
        {"BEGIN line with a blank", replaced_first(one, "-----\n", "----- \n"), -64, 0, 1},
        {"no END marker", one.substr(0, one.find(end_marker)), -64, 0, 1},
        {"END line without its line break", one.substr(0, one.size() - 1), -64, 0, 1},
        {"END inside the BEGIN line", "-----BEGIN CERTIFICATE-----END CERTIFICATE-----\n", -64, 0,
         1},
        {"blank in the Base64", replaced_first(one, "\n", "\n "), -46, 0, 1},
        {"second block with a bad character",
         two.substr(0, two.size() - 40) + "*" + two.substr(two.size() - 39), -46, 1, 2},
        {"Base64 of something else", begin_line + "QUJD\n" + end_marker + "\n", -96, 0, 1},
        {"empty block", begin_line + end_marker + "\n", -96, 0, 1},
    };
    // Each case gets a fresh Chain, so nothing one case appends can be counted in the next.
    for (const PemCase& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain;
        EXPECT_EQ(chain.parse_text(c.text), c.code);
        EXPECT_EQ(chain.size(), c.records);
        for (int i = 0; i < chain.size(); ++i) {
            if (i < c.certificates) {
                // A non-zero version is the sign that a record still holds a parsed certificate;
                // the remaining records must pass expect_empty instead.
                EXPECT_NE(chain.at(i).version, 0) << "record " << i << " lost its certificate";
            } else {
                expect_empty(chain.at(i));
            }
        }
    }
}

// A bare CR in place of the first Base64 line break is refused with the Base64 code. CR LF breaks,
// as in two_crlf.pem, are accepted, and no record keeps any data.
TEST(CertParsePem, LoneCarriageReturnInTheBodyIsRefused) {
    std::string one = fixture_text("one.pem");
    // The search starts after the BEGIN line, so the break found is the one ending the first
    // Base64 line and not the BEGIN line's own.
    const size_t second_line = one.find('\n', begin_line.size());
    one[second_line] = '\r';
    Chain chain;
    EXPECT_EQ(chain.parse_text(one), -46);
    expect_empty(chain.first);
}

// Comparing each record's der span with the DER fixtures shows every block is decoded to exactly
// those bytes. The purpose flags are then read from that decoded copy.
TEST(CertParsePem, RecordsHoldTheBlocksAsDer) {
    Chain chain;
    ASSERT_EQ(chain.parse_text(fixture_text("two_crlf.pem")), 0);
    ASSERT_EQ(chain.size(), 2);
    EXPECT_EQ(span_bytes(chain.at(0).der), fixture("client_auth.der"));
    EXPECT_EQ(span_bytes(chain.at(1).der), fixture("server_then_client.der"));
    EXPECT_EQ(chain.at(0).purpose_client_auth, 1);
    EXPECT_EQ(chain.at(1).purpose_server_auth, 1);
    EXPECT_EQ(chain.at(1).purpose_client_auth, 0);
}

// The length passed counts the NUL that c_str puts after the text. That byte is taken as a third,
// failing input: the chain grows to three records, the code is -96, and the second certificate is
// still kept.
TEST(CertParsePem, NulCountedInTheLengthIsATrailingCertificate) {
    const std::string two = fixture_text("two.pem");
    Chain chain;
    EXPECT_EQ(cert_parse(&chain.first, reinterpret_cast<const uint8_t*>(two.c_str()),
                         int32_t(two.size() + 1)),
              -96);
    EXPECT_EQ(chain.size(), 3);
    EXPECT_NE(chain.at(1).version, 0);
}

TEST(CertParse, DerWithoutAnyNulIsNotReadAsText) {
    // An exact-size block: looking for the PEM marker must stop at its end.
    const Bytes text(300, 'A');
    Chain chain;
    EXPECT_EQ(chain.parse(text), -96);
    expect_empty(chain.first);
}

// A null record pointer, null bytes with a non-zero length, and a negative length all return
// cert_err_memory. A zero length with real bytes is instead read as input and refused like any
// unreadable certificate. cert_release with null must simply return.
TEST(CertParse, MissingArgumentsGiveOne) {
    const Bytes der = fixture("client_auth.der");
    Chain chain;
    EXPECT_EQ(cert_parse(nullptr, der.data(), int32_t(der.size())), cert_err_memory);
    EXPECT_EQ(cert_parse(&chain.first, nullptr, 10), cert_err_memory);
    EXPECT_EQ(cert_parse(&chain.first, der.data(), -1), cert_err_memory);
    EXPECT_EQ(cert_parse(&chain.first, der.data(), 0), -96);
    expect_empty(chain.first);
    cert_release(nullptr);
}

// Appending: two good parses give two records. The EC-key fixture fails and leaves an empty third
// record, and the next good parse fills that empty record instead of adding a fourth. Earlier
// records are untouched, as the is_ca check on the second shows.
TEST(CertParse, FurtherCallsAppendAndRefillTheEmptiedRecord) {
    Chain chain;
    ASSERT_EQ(chain.parse(fixture("client_auth.der")), 0);
    ASSERT_EQ(chain.parse(fixture("ca.der")), 0);
    EXPECT_EQ(chain.size(), 2);
    EXPECT_EQ(chain.parse(fixture("ec_key.der")), -448);
    ASSERT_EQ(chain.size(), 3);
    expect_empty(chain.at(2));
    ASSERT_EQ(chain.parse_text(fixture_text("one.pem")), 0);
    ASSERT_EQ(chain.size(), 3) << "the emptied record is filled again";
    EXPECT_EQ(chain.at(2).purpose_client_auth, 1);
    EXPECT_EQ(chain.at(1).is_ca, 1);
}

// Releasing the first record frees every record after it and zeroes the first, which lives inside
// Chain. A later parse then starts a new chain of one record in the same place.
TEST(CertRelease, LeavesTheFirstRecordZeroedAndReusable) {
    Chain chain;
    ASSERT_EQ(chain.parse_text(fixture_text("two.pem")), 0);
    ASSERT_EQ(chain.parse(fixture("ca.der")), 0);
    ASSERT_EQ(chain.size(), 3);
    cert_release(&chain.first);
    expect_empty(chain.first);  // the other two are freed: LeakSanitizer would name them
    ASSERT_EQ(chain.parse(fixture("version1.der")), 0);
    EXPECT_EQ(chain.size(), 1);
    EXPECT_EQ(chain.first.version, 1);
}

// Fails every request from the `allowed`-th on.
int allowed_requests = 0;
// With allowed_requests at N, the first N calls get memory and every later call gets nullptr,
// until the count is set again.
void* failing_malloc(size_t size) {
    if (allowed_requests == 0) return nullptr;
    --allowed_requests;
    return std::malloc(size);
}

// Puts failing_malloc in place for the scope's lifetime and hands nullptr back to
// cert_set_allocator on exit. The inner braces in the callers end the scope before the chain is
// checked or destroyed, so those steps are not counted against the budget.
struct AllocatorScope {
    explicit AllocatorScope(int allowed) {
        allowed_requests = allowed;
        cert_set_allocator(failing_malloc);
    }
    ~AllocatorScope() { cert_set_allocator(nullptr); }
};

// Lets 0, 1, 2, … allocations succeed until the parse finally works, so each allocation the parse
// makes is made to fail once. The first success must give the expected record count. The cap of
// 200 stops a parse that never succeeds.
void exhaust_memory_at_every_request(const std::string& what, const Bytes& input, int records) {
    SCOPED_TRACE(what);
    for (int allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 200) << "never succeeds";
        Chain chain;
        int code = 0;
        {
            AllocatorScope scope(allowed);
            code = cert_parse(&chain.first, input.data(), int32_t(input.size()));
        }
        if (code == 0) {
            EXPECT_EQ(chain.size(), records);
            return;
        }
        // Any other code ends the loop at once, since a failed allocation must be reported as
        // cert_err_memory and nothing else.
        ASSERT_EQ(code, cert_err_memory) << "with " << allowed << " requests allowed";
        // A failure keeps whole certificates only; the record being filled is empty.
        for (int i = 0; i < chain.size(); ++i) {
            // Version zero marks the record that was being filled when memory ran out; it must be
            // completely empty, while every other record keeps its DER.
            if (chain.at(i).version == 0) {
                expect_empty(chain.at(i));
            } else {
                EXPECT_NE(chain.at(i).der.start, nullptr);
            }
        }
    }
}

// The third input is the client certificate with a second subject key identifier, as in
// SecondSubjectKeyIdentifierReplacesTheFirst. The allocation that copies the replacing identifier
// is then also made to fail.
TEST(CertParse, MemoryExhaustionGivesOneAndLeavesNoHalfRecord) {
    const std::string two = fixture_text("two.pem");
    exhaust_memory_at_every_request("DER", fixture("client_auth.der"), 1);
    exhaust_memory_at_every_request("two PEM blocks", Bytes(two.begin(), two.end()), 2);
    exhaust_memory_at_every_request(
        "second subject key identifier",
        patched(fixture("client_auth.der"), {0x06, 0x03, 0x55, 0x1D, 0x23, 0x04, 0x18, 0x30, 0x16},
                {0x06, 0x03, 0x55, 0x1D, 0x0E, 0x04, 0x18, 0x04, 0x16}),
        1);
}

// With no allocations allowed, appending fails and the chain stays at one record. This differs
// from a format failure, which leaves an empty record at the end. The certificate read before is
// kept intact.
TEST(CertParse, MemoryExhaustionWhenAppendingKeepsTheChain) {
    Chain chain;
    ASSERT_EQ(chain.parse(fixture("client_auth.der")), 0);
    {
        AllocatorScope scope(0);
        EXPECT_EQ(chain.parse(fixture("ca.der")), cert_err_memory);
    }
    EXPECT_EQ(chain.size(), 1);
    EXPECT_EQ(chain.first.purpose_client_auth, 1) << "the certificate already read is kept";
}

}  // namespace
