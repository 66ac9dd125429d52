// The card driver through the real pcscd with the project's simulated card. Run by
// tools/pcsc_env/pcsc_env.py, which starts pcscd and the cards (see tests/card/CMakeLists.txt
// for the card each suite gets); every text signature is checked with OpenSSL against the
// certificate the simulated card exports.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card/commands.h"
#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "signdata/string_list.h"
#include "tests/card/signature_check.h"
#include "tests/support/scripted_user.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns an empty string for an unset variable, so callers test with empty() rather than for
// null.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A file that cannot be opened yields an empty vector, which CertificateAndLocationComeFromTheCard
// asserts against.
Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Builds RZ_CARD_DIR/reader<N>/<name>. Reader 0 and "cert.der" give "<dir>/reader0/cert.der", a
// file written by the simulated card of that reader.
std::string card_file(int reader, const char* name) {
    return environment("RZ_CARD_DIR") + "/reader" + std::to_string(reader) + "/" + name;
}

// Counts what goes through the real smart-card service.
struct CallCounter {
    // Transmit calls, that is APDUs sent, since the counter was last cleared.
    int transmits = 0;
    // list_readers calls. Zero after a reconnect means the remembered reader was used without a
    // listing.
    int lists = 0;
    // Reader names in connect order, so a test can see which reader was tried first.
    std::vector<std::string> connects;
};
// A global, so the captureless lambdas in counting_calls can reach it. SetUp replaces it with a
// fresh value before each test.
CallCounter counter;

// The platform table the driver would use otherwise. Every counting wrapper forwards to it.
const PcscPlatform& real() { return *pcsc_platform_calls(); }

// Positional aggregate initialization, so the lambdas must follow the field order of PcscPlatform.
// Only list_readers, connect and transmit are counted; the other entries just forward.
const PcscPlatform counting_calls = {
    [](PcscHandle* context) { return real().establish_context(context); },
    [](PcscHandle context, char* list, uint32_t* length) {
        ++counter.lists;
        return real().list_readers(context, list, length);
    },
    [](PcscHandle context, const char* reader, PcscHandle* card, uint32_t* protocol) {
        counter.connects.push_back(reader);
        return real().connect(context, reader, card, protocol);
    },
    [](PcscHandle card, uint8_t* atr, uint32_t* length) {
        return real().get_atr_attribute(card, atr, length);
    },
    [](PcscHandle card, uint8_t* atr, uint32_t* length) {
        return real().status_atr(card, atr, length);
    },
    [](PcscHandle context, const char* reader) {
        return real().query_reader_state(context, reader);
    },
    [](PcscHandle card, uint32_t protocol, const uint8_t* command, uint32_t length,
       uint8_t* response, uint32_t* response_length) {
        ++counter.transmits;
        return real().transmit(card, protocol, command, length, response, response_length);
    },
    [](PcscHandle card) { return real().disconnect(card); },
    [](PcscHandle context) { return real().release_context(context); },
};

// Runs a control command of the environment script, such as "remove 0", and fails on a nonzero
// exit. An ASSERT inside a void helper returns only from the helper.
void control(const std::string& request) {
    std::string command = "/usr/bin/python3 " + environment("RZ_PCSC_ENV") + " control " + request;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Parses the DER certificate exported for the reader. An empty or unparsable file gives a null
// key, which callers assert on or pass to verify_envelope.
KeyPointer card_public_key(int reader) {
    Bytes der = read_file(card_file(reader, "cert.der"));
    const uint8_t* cursor = der.data();
    // d2i_X509 advances cursor. The X509 is freed on return, while the key from X509_get_pubkey
    // carries its own reference, which KeyPointer frees.
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
    return KeyPointer(cert ? X509_get_pubkey(cert.get()) : nullptr, EVP_PKEY_free);
}

std::string base64_of(const Bytes& bytes) {
    // Room for 4 characters per 3 input bytes, rounded up, plus the NUL that EVP_EncodeBlock
    // writes. 1000 bytes give 4*334+1 = 1337.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(text.data()), bytes.data(),
                                 static_cast<int>(bytes.size()));
    // Drops the NUL and keeps the length EVP_EncodeBlock returned.
    text.resize(static_cast<size_t>(length));
    return text;
}

class Pcscd : public ::testing::Test {
protected:
    // Fails early when the test is not started through the environment script. The counter is
    // cleared and the counting table installed before any card call.
    void SetUp() override {
        ASSERT_FALSE(environment("RZ_CARD_DIR").empty()) << "run through tools/pcsc_env";
        counter = CallCounter{};
        pcsc_set_platform(&counting_calls);
    }
    void TearDown() override {
        // Whatever the test did, closing must leave no context open.
        pcsc_close();
        EXPECT_EQ(card_state.connection.context_open, 0);
        pcsc_set_platform(nullptr);
    }
    // What the device layer does before each operation.
    DeviceOps select_card() {
        DeviceOps ops{};
        // A return of 1 means a card was selected and ops filled. On failure the driver's last
        // error is printed.
        EXPECT_EQ(card_init_ops(&ops), 1) << "last error " << card_state.last_error;
        return ops;
    }
    ScriptedUser user;
};

// The test expects the signed text to carry C8E1F8 in the empty nonstandard field. These are the
// hex codes of the three bytes above 0x7F in the to value.
const char text_to_sign[] =
    "amount=100.00&nonstandard=&to=\xC8"
    "esk\xE1 spo\xF8itelna";
const char text_signed[] =
    "amount=100.00&nonstandard=C8E1F8&to=\xC8"
    "esk\xE1 spo\xF8itelna";

TEST_F(Pcscd, SignTextVerifiesAgainstTheCardCertificate) {
    KeyPointer key = card_public_key(0);
    ASSERT_TRUE(key) << "no certificate exported by the simulated card";
    user.type_pin("1234");
    // Timing starts before selection, so the printed figure covers selection, signing and finish.
    // counter.transmits counts every APDU since SetUp.
    auto start = std::chrono::steady_clock::now();
    DeviceOps ops = select_card();
    char output[1024] = {};
    int32_t length = sizeof output;
    // The length leaves out the terminating NUL of the literal.
    int signed_ok = ops.sign_text(text_to_sign, sizeof text_to_sign - 1, output, &length);
    // finish is called whatever the signing returned, before the result is asserted.
    ops.finish();
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(signed_ok, 1) << "last error " << card_state.last_error;
    verify_envelope(output, text_signed, key.get());
    std::printf("makeSign through pcscd (selection + sign_text + finish): %d APDUs, %.1f ms\n",
                counter.transmits, std::chrono::duration<double, std::milli>(elapsed).count());
}

TEST_F(Pcscd, CertificateAndLocationComeFromTheCard) {
    Bytes der = read_file(card_file(0, "cert.der"));
    ASSERT_FALSE(der.empty());
    DeviceOps ops = select_card();
    char certificate[2049] = {};
    int32_t length = sizeof certificate;
    // The certificate comes back as Base64 text and is compared with the Base64 of the DER file
    // the simulator exported.
    ops.get_certificate(certificate_signing, certificate, &length);
    EXPECT_EQ(std::string(certificate), base64_of(der));

    // Each operation gets its own selection first, as the device layer does.
    ops = select_card();
    char location[1024] = {};
    length = sizeof location;
    EXPECT_EQ(ops.get_location(location, &length), 1);
    EXPECT_STREQ(location, "Bratislava");
}

TEST_F(Pcscd, WrongPinShowsTheAttemptsLeftAndTheRightOneSigns) {
    KeyPointer key = card_public_key(0);
    // Two PINs are queued. The wrong one produces exactly one message with the attempts left, and
    // the right one lets the signing go ahead.
    user.type_pin("9999");
    user.type_pin("1234");
    DeviceOps ops = select_card();
    char output[1024] = {};
    int32_t length = sizeof output;
    EXPECT_EQ(ops.sign_text("login challenge", 15, output, &length), 1);
    ops.finish();
    EXPECT_EQ(user.messages(), (std::vector<std::string>{"Bad PIN!\n2 attempts\tleft."}));
    verify_envelope(output, "login challenge", key.get());
}

TEST_F(Pcscd, SignStoredSignsEveryTextWithOnePin) {
    KeyPointer key = card_public_key(0);
    // Cleared before and after, so texts stored by another test neither join this batch nor
    // outlive it.
    string_lists_clear();
    const char* texts[] = {"first", "second \xE1", "third"};
    user.type_pin("1234");
    DeviceOps ops = select_card();
    for (const char* text : texts) ops.add_text(text);
    ASSERT_EQ(ops.sign_stored(), 1) << "last error " << card_state.last_error;
    // One PIN dialog covers all three stored texts.
    EXPECT_EQ(user.dialogs_opened(), 1);
    for (int i = 0; i < 3; ++i) {
        // 513 characters hold the 208-character Base64 envelope that verify_envelope expects, with
        // room left.
        char signature[513] = {};
        ASSERT_EQ(ops.get_signature(i, signature, sizeof signature), 1);
        verify_envelope(signature, texts[i], key.get());
    }
    string_lists_clear();
}

// A missing file gives no lines, so a log not yet written counts as empty.
std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// Whether the reader powered the card off right after its command number `commands`; the
// simulator hears of it over its own socket, so the line may take a moment to appear.
bool powered_off_after(size_t commands) {
    // The simulator's line is "OFF n", where n is the number of commands it had received, for
    // example "OFF 14".
    const std::string wanted = "OFF " + std::to_string(commands);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The do-while reads the log at least once, even if the deadline passes during the first read.
    // It polls every 20 ms for up to 2 s.
    do {
        for (const std::string& line : file_lines(card_file(0, "power.log"))) {
            if (line == wanted) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A card keeps a verified PIN until it loses power; every operation therefore leaves it
// unpowered, and the next one has to present the PIN again. The two operations run back to
// back: pcscd powers off a card left powered only after a grace period, so a power-off
// between them can only come from the first operation's own close.
TEST_F(Pcscd, SignTwiceUnpowersTheCardAfterEachAndVerifiesAgain) {
    KeyPointer key = card_public_key(0);
    user.type_pin("1234");
    // One PIN per operation, since each operation must verify again.
    user.type_pin("1234");
    // ends[0] is the number of logged commands before the first operation and ends[r] the count
    // after operation r. Round r's commands are therefore the log lines in [ends[r-1], ends[r]).
    std::vector<size_t> ends = {file_lines(card_file(0, "apdu.log")).size()};
    for (int round = 1; round <= 2; ++round) {
        DeviceOps ops = select_card();
        char output[1024] = {};
        int32_t length = sizeof output;
        ASSERT_EQ(ops.sign_text("pay 1", 5, output, &length), 1)
            << "operation " << round << ", last error " << card_state.last_error;
        ops.finish();
        verify_envelope(output, "pay 1", key.get());
        ends.push_back(file_lines(card_file(0, "apdu.log")).size());
    }
    const std::vector<std::string> log = file_lines(card_file(0, "apdu.log"));
    for (size_t round = 1; round <= 2; ++round) {
        int verifies = 0;
        for (size_t i = ends[round - 1]; i < ends[round]; ++i)
            verifies += log.at(i).rfind("00 20 00 8", 0) == 0;
        EXPECT_EQ(verifies, 1) << "operation " << round << " did not present the PIN itself";
        // The power-off must come right after the operation's last command, not after a later one.
        EXPECT_TRUE(powered_off_after(ends[round]))
            << "the card stayed powered after operation " << round;
    }
    EXPECT_EQ(user.dialogs_opened(), 2);
}

// Runs last in this suite: it replaces the card with one that is pulled out mid-operation.
TEST_F(Pcscd, CardRemovedMidOperationEndsWithACodeAndClosed) {
    // Removes whatever card earlier tests left before inserting one set to vanish.
    control("remove 0");
    // The 8th command of the operation (its own search, VERIFY, ...) finds no card.
    control("insert 0 --apps x509v2 --pin 1234 --remove-after 5");
    user.type_pin("1234");
    DeviceOps ops = select_card();
    char output[1024] = {};
    int32_t length = sizeof output;
    auto start = std::chrono::steady_clock::now();
    // The failed signing returns 0 and writes nothing into the zeroed output. The elapsed time is
    // printed to show how long the failure takes to surface.
    EXPECT_EQ(ops.sign_text("text", 4, output, &length), 0);
    ops.finish();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
    // The failure path must still close the context.
    EXPECT_EQ(card_state.connection.context_open, 0);
    EXPECT_STREQ(output, "");
    std::printf("card pulled mid-operation: failed after %.2f s\n", seconds);
    // Leaves reader 0 without a card after this test.
    control("remove 0");
}

// Harness: the card only in the second reader.
TEST_F(Pcscd, SecondReaderIsFoundAndTriedFirstNextTime) {
    std::string second = environment("RZ_READER1");
    // The first selection has to find the card in the second reader by listing the readers.
    select_card();
    EXPECT_EQ(std::string(card_state.connection.reader_name), second);
    EXPECT_EQ(card_state.app_kind, APP_LONG_AID);
    // Closing and clearing the counter isolates the second selection, which must connect to the
    // remembered reader first without listing.
    pcsc_close();
    counter = CallCounter{};
    select_card();
    EXPECT_EQ(counter.lists, 0) << "the remembered reader was not tried first";
    ASSERT_FALSE(counter.connects.empty());
    EXPECT_EQ(counter.connects[0], second);
}

// Harness: readers without a card.
TEST_F(Pcscd, NoCardGivesMinus4) {
    DeviceOps ops{};
    // With readers present but holding no card, card_init_ops returns 0 and sets result_no_card.
    EXPECT_EQ(card_init_ops(&ops), 0);
    EXPECT_EQ(card_state.last_error, result_no_card);
}

// Harness: pcscd without readers.
TEST_F(Pcscd, NoReaderGivesMinus1) {
    DeviceOps ops{};
    // With no readers at all, the error is result_no_reader instead.
    EXPECT_EQ(card_init_ops(&ops), 0);
    EXPECT_EQ(card_state.last_error, result_no_reader);
}

}  // namespace
