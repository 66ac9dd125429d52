// The card's command set: the exact APDUs of each application and the status handling.
#include "card/commands.h"

#include <gtest/gtest.h>

#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "tests/card/fake_pcsc.h"

namespace {

// Tests either use the fixture's fake through connect_to, or give each case its own local FakePcsc
// and close it before the next case; TearDown then checks the fixture's fake with nothing scripted
// on it.
class CommandsTest : public ::testing::Test {
protected:
    // A card holding `app`, connected and selected as the driver leaves it after card_find.
    void connect_to(int32_t app) {
        // An ASSERT inside a void helper returns only from the helper; the test itself goes on.
        connect_card(fake, app);
        ASSERT_EQ(card_state.app_kind, app);
    }
    void TearDown() override {
        // Fails the test if any scripted command was never sent.
        fake.expect_script_done();
        // Ends the connection the driver keeps between calls, so the next test connects afresh.
        pcsc_close();
    }
    FakePcsc fake;
};

// The PIN 1234 as ASCII, the form X509V2 and LONG_AID send it in; CSP packs the digits into a PIN
// block instead.
const std::string ascii_1234 = "31 32 33 34";

// X509V2 pads the PIN to a 15-byte field (Lc 0F: 4 bytes plus 11 of FF), and CSP sends the 8-byte
// PIN block. LONG_AID selects DF 5011 first and pads to 64 bytes (Lc 40: 4 plus 60).
TEST_F(CommandsTest, VerifyOfAFourDigitPin) {
    struct Case {
        int32_t app;
        std::vector<std::string> apdus;
    } cases[] = {
        {APP_X509V2, {"00 20 00 80 0F " + ascii_1234 + repeat_hex("FF", 11)}},
        {APP_CSP, {"00 20 00 80 08 24 12 34" + repeat_hex("FF", 5)}},
        {APP_LONG_AID,
         {"00 A4 08 0C 02 50 11", "00 20 00 81 40 " + ascii_1234 + repeat_hex("FF", 60)}},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        connect_card(local, c.app);
        for (const std::string& apdu : c.apdus) local.expect(apdu, sw_ok);
        // 1 means the card answered success, and last_error is then result_ok.
        EXPECT_EQ(card_verify_pin("1234"), 1) << "application " << c.app;
        EXPECT_EQ(card_state.last_error, result_ok);
        local.expect_script_done();
        pcsc_close();
    }
}

// Old and new PIN travel in one command: X509V2 as two 15-byte fields (Lc 1E = 30), and CSP as two
// PIN blocks (Lc 10 = 16) with control 0 and then 1. LONG_AID uses two 64-byte fields (Lc 80 =
// 128).
TEST_F(CommandsTest, ChangeReferenceData) {
    struct Case {
        int32_t app;
        std::vector<std::string> apdus;
    } cases[] = {
        {APP_X509V2,
         {"00 24 00 80 1E " + ascii_1234 + repeat_hex("FF", 11) + " 35 36 37 38 39" +
          repeat_hex("FF", 10)}},
        {APP_CSP,
         {"00 24 00 80 10 04 12 34" + repeat_hex("FF", 5) + " 15 56 78 90" + repeat_hex("FF", 4)}},
        {APP_LONG_AID,
         {"00 A4 08 0C 02 50 11", "00 24 00 01 80 " + ascii_1234 + repeat_hex("FF", 60) +
                                      " 35 36 37 38 39" + repeat_hex("FF", 59)}},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        connect_card(local, c.app);
        for (const std::string& apdu : c.apdus) local.expect(apdu, sw_ok);
        EXPECT_EQ(card_change_pin_command("1234", "56789"), 1) << "application " << c.app;
        // The whole command is 5 header bytes plus Lc: 5 + 128 = 133, 5 + 16 = 21 and 5 + 30 = 35.
        EXPECT_EQ(local.sent().back().size(), c.app == APP_LONG_AID ? 133u
                                              : c.app == APP_CSP    ? 21u
                                                                    : 35u);
        local.expect_script_done();
        pcsc_close();
    }
}

// PINs longer than the application's field travel as their first 15 (X509V2) or 64
// (LONG_AID) characters; nothing spills into the next field or past the command.
TEST_F(CommandsTest, PinsLongerThanTheirFieldAreCut) {
    const std::string digits20 = "12345678901234567890";
    const std::string chars70(70, '7');
    // The expected field is the first 15 of the 20 digits, in hex.
    const std::string hex15 = bytes_hex(ByteVector(digits20.begin(), digits20.begin() + 15));
    const std::string hex64 = repeat_hex("37", 64);
    struct Case {
        int32_t app;
        bool change;
        std::string pin;
        std::vector<std::string> apdus;
    } cases[] = {
        {APP_X509V2, false, digits20, {"00 20 00 80 0F " + hex15}},
        {APP_X509V2, true, digits20, {"00 24 00 80 1E " + hex15 + " " + hex15}},
        {APP_LONG_AID, false, chars70, {"00 A4 08 0C 02 50 11", "00 20 00 81 40 " + hex64}},
        {APP_LONG_AID,
         true,
         chars70,
         {"00 A4 08 0C 02 50 11", "00 24 00 01 80 " + hex64 + " " + hex64}},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        connect_card(local, c.app);
        for (const std::string& apdu : c.apdus) local.expect(apdu, sw_ok);
        // For a change the same long PIN is both old and new, so both fields must be cut to their
        // length.
        const int done = c.change ? card_change_pin_command(c.pin.c_str(), c.pin.c_str())
                                  : card_verify_pin(c.pin.c_str());
        EXPECT_EQ(done, 1) << "application " << c.app << (c.change ? " change" : " verify");
        local.expect_script_done();
        pcsc_close();
    }
}

// LONG_AID presents and changes its PIN inside DF 5011: a refused SELECT of it ends the
// command before the PIN leaves the host.
TEST_F(CommandsTest, LongAidSendsNoPinWhenDf5011CannotBeSelected) {
    for (bool change : {false, true}) {
        FakePcsc local;
        connect_card(local, APP_LONG_AID);
        local.expect("00 A4 08 0C 02 50 11", sw_not_found);
        // Verify and change alike return 0 and set result_card_command_failed once the SELECT is
        // refused.
        EXPECT_EQ(change ? card_change_pin_command("1234", "5678") : card_verify_pin("1234"), 0);
        EXPECT_EQ(card_state.last_error, result_card_command_failed);
        local.expect_script_done();
        pcsc_close();
    }
}

// For LONG_AID, first = 1 sends a SELECT before the MSE SET and first = 0 sends the MSE SET alone;
// the other two applications send a single MSE SET.
TEST_F(CommandsTest, SigningEnvironmentAndKeyDirectory) {
    struct Case {
        int32_t app;
        int first;
        std::vector<std::string> apdus;
    } cases[] = {
        {APP_X509V2, 1, {"00 22 41 B6 07 80 01 11 81 02 32 00"}},
        {APP_CSP, 1, {"00 22 41 B6 07 83 02 62 01 80 01 01"}},
        {APP_LONG_AID, 1, {"00 A4 01 0C 02 90 02", "00 22 41 B6 07 80 01 11 81 02 30 00"}},
        {APP_LONG_AID, 0, {"00 22 41 B6 07 80 01 11 81 02 30 00"}},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        connect_card(local, c.app);
        for (const std::string& apdu : c.apdus) local.expect(apdu, sw_ok);
        EXPECT_EQ(card_set_signing_env(c.first), 1) << "application " << c.app;
        local.expect_script_done();
        pcsc_close();
    }
    struct KeyDf {
        int32_t app;
        const char* apdu;
    } key_dfs[] = {{APP_X509V2, "00 A4 01 0C 02 50 15"}, {APP_LONG_AID, "00 A4 08 0C 02 50 11"}};
    // Each application's key directory SELECT is different; a success answer to it must give 1.
    for (const KeyDf& k : key_dfs) {
        FakePcsc local;
        connect_card(local, k.app);
        local.expect(k.apdu, sw_ok);
        EXPECT_EQ(card_select_key_df(), 1);
        local.expect_script_done();
        pcsc_close();
    }
}

TEST_F(CommandsTest, CspSelectsNoKeyDirectory) {
    connect_to(APP_CSP);
    EXPECT_EQ(card_select_key_df(), 1);
    // After connecting and this call the expected total is three commands, so for CSP the
    // key-directory step succeeds without sending anything.
    EXPECT_EQ(fake.sent().size(), 3u);
}

TEST_F(CommandsTest, FailedMseSetClosesTheConnection) {
    connect_to(APP_LONG_AID);
    // On LONG_AID, card_set_signing_env(1) starts with this SELECT; refusing it must fail the
    // whole step.
    fake.expect("00 A4 01 0C 02 90 02", sw_not_found);
    EXPECT_EQ(card_set_signing_env(1), 0);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
    // Both counts at zero show that the failure ended the card connection and released the PC/SC
    // context.
    EXPECT_EQ(fake.connected_cards(), 0u);
    EXPECT_EQ(fake.open_contexts(), 0u);
}

TEST_F(CommandsTest, SignatureAnnouncedWith6180IsFetchedWithGetResponse) {
    connect_to(APP_X509V2);
    std::string digest = repeat_hex("AB", 20);
    std::string signature = repeat_hex("5A", 128);
    // 61 80 announces 0x80 = 128 waiting bytes, so the GET RESPONSE asks for exactly 128 (Le 80).
    fake.expect("00 2A 9E 9A 14" + digest, "61 80");
    fake.expect("00 C0 00 00 80", signature + " 90 00");
    uint8_t data[20];
    std::fill(std::begin(data), std::end(data), 0xAB);
    CardBytes answer;
    ASSERT_EQ(card_compute_signature(data, 20, &answer), 1);
    // io_length counts the 128 signature bytes plus the two status bytes: 130.
    EXPECT_EQ(card_state.io_length, 130);
    EXPECT_EQ(bytes_hex(card_state.response_buffer, 128), bytes_hex(hex_bytes(signature)));
    EXPECT_EQ(bytes_hex(answer.data(), answer.size()), bytes_hex(hex_bytes(signature)));
    // These are the receive buffer sizes offered, one per exchange; the last, 130, is the GET
    // RESPONSE's, with room for the signature and the status word.
    EXPECT_EQ(fake.receive_capacities(), (std::vector<uint32_t>{2, 2, 130}));
}

// Lc is a single byte, so hash lengths 1 to 255 can be sent; 0 and 256 fail before anything goes
// out.
TEST_F(CommandsTest, HashOfEveryLengthThatLcCanCarry) {
    connect_to(APP_CSP);
    uint8_t data[256] = {};
    fake.expect("00 2A 9E 9A 80" + repeat_hex("00", 128), sw_ok);
    EXPECT_EQ(card_compute_signature(data, 128, nullptr), 1);
    // 5 header bytes + 128 = 133.
    EXPECT_EQ(fake.sent().back().size(), 133u);
    fake.expect("00 2A 9E 9A FF" + repeat_hex("00", 255), sw_ok);
    EXPECT_EQ(card_compute_signature(data, 255, nullptr), 1);
    size_t sent = fake.sent().size();
    EXPECT_EQ(card_compute_signature(data, 0, nullptr), 0);
    EXPECT_EQ(card_compute_signature(data, 256, nullptr), 0);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
    // The sent count must not change across the two refused lengths.
    EXPECT_EQ(fake.sent().size(), sent) << "a hash Lc cannot carry was sent";
}

// The cases run in order on one connection, so attempts_left carries over. 63 Cx sets it to x, and
// every other status here leaves the value from before, which is why 62 83 and 6C 10 expect the 1
// set by 63 C1.
TEST_F(CommandsTest, StatusWords) {
    connect_to(APP_X509V2);
    const std::string verify = "00 20 00 80 0F " + ascii_1234 + repeat_hex("FF", 11);
    struct Case {
        const char* answer;
        int result;
        uint16_t status;
        int32_t attempts;
    } cases[] = {
        {"63 C2", 0, 0x63C2, 2}, {"63 C0", 0, 0x63C0, 0}, {"69 83", 0, 0x6983, 0},
        {"63 C1", 0, 0x63C1, 1}, {"62 83", 0, 0x6283, 1}, {"6C 10", 0, 0x6C10, 1},
        {"90 00", 1, 0x9000, 1},
    };
    for (const Case& c : cases) {
        fake.expect(verify, c.answer);
        EXPECT_EQ(card_verify_pin("1234"), c.result) << c.answer;
        EXPECT_EQ(card_state.last_status_word, c.status) << c.answer;
        EXPECT_EQ(card_state.attempts_left, c.attempts) << c.answer;
        EXPECT_EQ(card_state.last_error, c.result ? result_ok : result_card_command_failed)
            << c.answer;
    }
}

// Each GET RESPONSE announces more data again; all eight scripted ones are used up before the
// command is given up as failed.
TEST_F(CommandsTest, EndlessMoreDataIsGivenUpOn) {
    connect_to(APP_X509V2);
    fake.expect("00 22 41 B6 07 80 01 11 81 02 32 00", "61 10");
    for (int i = 0; i < 8; ++i) fake.expect("00 C0 00 00 10", "61 10");
    EXPECT_EQ(card_set_signing_env(1), 0);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
}

TEST_F(CommandsTest, CardThatVanishesLeavesNoStatusWord) {
    connect_to(APP_X509V2);
    // The card vanishes at the step the next exchange uses, which is the VERIFY's.
    fake.vanish_at_step(fake.steps_used());
    EXPECT_EQ(card_verify_pin("1234"), 0);
    // A failed exchange leaves both the status word and the response length at zero rather than at
    // the values of an earlier command.
    EXPECT_EQ(card_state.last_status_word, 0);
    EXPECT_EQ(card_state.io_length, 0);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
}

TEST_F(CommandsTest, SelectionOrderPrefersX509V2ThenLongAid) {
    connect_to(APP_LONG_AID);  // a card holding LONG_AID and CSP answers LONG_AID first
    fake.expect(select_x509v2_apdu, sw_not_found);
    fake.expect(select_long_aid_apdu, sw_ok);
    EXPECT_EQ(card_select_application(), 1);
    EXPECT_EQ(card_state.app_kind, APP_LONG_AID);
    // Every application is refused here, so selection fails and app_kind ends as APP_X509V2.
    expect_no_application(fake);
    EXPECT_EQ(card_select_application(), 0);
    EXPECT_EQ(card_state.app_kind, APP_X509V2);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
}

// The file control parameters 62 L 80 02 s1 s2 as the select of the certificate file
// returns them (behind 61xx), with the file size at bytes 4-5 (12-13 for CSP).
std::string fcp_with_size(int32_t app, int size) {
    char size_hex[8];
    // The size is written high byte first: 700 gives 02 BC.
    std::snprintf(size_hex, sizeof size_hex, "%02X %02X", size >> 8, size & 0xFF);
    std::string prefix = app == APP_CSP ? "62 0E 82 01 01 83 02 63 01 8A 01 05 " : "62 04 80 02 ";
    return prefix + size_hex;
}

TEST_F(CommandsTest, CertificateFileOf700BytesIsReadInThreeCommands) {
    connect_to(APP_X509V2);
    ByteVector file(700);
    // i * 7 cut to a byte gives each chunk different content, so a chunk read from the wrong
    // offset would show.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    // The SELECT announces 6 bytes of FCP with 61 06; the GET RESPONSE fetches them, and their
    // size field says 700.
    fake.expect("00 A4 02 00 02 34 00", "61 06");
    fake.expect("00 C0 00 00 06", fcp_with_size(APP_X509V2, 700) + " 90 00");
    // READ BINARY takes its offset in P1-P2 and reads at most 255 bytes: offsets 0, 0x00FF = 255
    // and 0x01FE = 510, the last for the remaining 700 - 510 = 190 = 0xBE.
    fake.expect("00 B0 00 00 FF", bytes_hex(file.data(), 255) + " 90 00");
    fake.expect("00 B0 00 FF FF", bytes_hex(file.data() + 255, 255) + " 90 00");
    fake.expect("00 B0 01 FE BE", bytes_hex(file.data() + 510, 190) + " 90 00");
    CardBytes read;
    ASSERT_EQ(card_read_cert_file(&read), 1);
    ASSERT_EQ(card_state.cert_file_length, 700);
    EXPECT_EQ(ByteVector(card_state.cert_file, card_state.cert_file + 700), file);
    EXPECT_EQ(ByteVector(read.begin(), read.end()), file);
}

TEST_F(CommandsTest, CertificateFileSelectionOfEachApplication) {
    struct Case {
        int32_t app;
        std::vector<std::string> selects;
    } cases[] = {
        {APP_CSP, {"00 A4 02 00 02 63 01"}},
        {APP_LONG_AID, {"00 A4 01 0C 02 90 01", "00 A4 02 00 02 20 00"}},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        connect_card(local, c.app);
        // Every SELECT but the last is answered plainly; the last announces the FCP length with 61
        // xx, and the GET RESPONSE must ask for that same length.
        for (size_t i = 0; i + 1 < c.selects.size(); ++i) local.expect(c.selects[i], sw_ok);
        std::string fcp = fcp_with_size(c.app, 3);
        char announced[8];
        std::snprintf(announced, sizeof announced, "61 %02zX", hex_bytes(fcp).size());
        local.expect(c.selects.back(), announced);
        // announced + 3 skips "61 " and leaves the two hex digits of the length, used as the GET
        // RESPONSE's Le.
        local.expect(std::string("00 C0 00 00 ") + (announced + 3), fcp + " 90 00");
        // The three data bytes come before 90 00, and cert_file_length must then be the 3 from the
        // FCP.
        local.expect("00 B0 00 00 03", "30 01 00 90 00");
        EXPECT_EQ(card_read_cert_file(nullptr), 1) << "application " << c.app;
        EXPECT_EQ(card_state.cert_file_length, 3);
        local.expect_script_done();
        pcsc_close();
    }
}

// Answers the reading loop must refuse rather than overrun cert_file or loop forever.
TEST_F(CommandsTest, CertificateFileAnswersThatCannotBeTrusted) {
    struct Case {
        const char* what;
        std::string fcp;
        std::vector<std::pair<std::string, std::string>> reads;
    } cases[] = {
        {"file larger than the buffer", fcp_with_size(APP_X509V2, 1025), {}},
        {"no size in the answer", "62 02 80", {}},
        {"read answer without data", fcp_with_size(APP_X509V2, 10), {{"00 B0 00 00 0A", "90 00"}}},
        {"read answer longer than asked",
         fcp_with_size(APP_X509V2, 2),
         {{"00 B0 00 00 02", "61 04"}, {"00 C0 00 00 04", "01 02 03 04 90 00"}}},
    };
    // Each case must fail with the command-failed error and leave cert_file_length within
    // cert_file_size; the reads list the commands that come before the refusal.
    for (const Case& c : cases) {
        FakePcsc local;
        connect_card(local, APP_X509V2);
        local.expect("00 A4 02 00 02 34 00", "61 10");
        local.expect("00 C0 00 00 10", c.fcp + " 90 00");
        for (const auto& [command, answer] : c.reads) local.expect(command, answer);
        EXPECT_EQ(card_read_cert_file(nullptr), 0) << c.what;
        EXPECT_EQ(card_state.last_error, result_card_command_failed) << c.what;
        EXPECT_LE(card_state.cert_file_length, cert_file_size) << c.what;
        local.expect_script_done();
        pcsc_close();
    }
}

// The first byte holds the control in the high nibble and the digit count in the low one. Digits
// are packed two per byte, an odd last digit gets a zero low nibble, and the rest is FF; packing
// stops at the first non-digit, so 12a45 packs only 12.
TEST(PinBlockTest, DigitsArePackedAfterControlAndCount) {
    struct Case {
        const char* pin;
        uint8_t control;
        const char* block;
    } cases[] = {
        {"1234", 2, "24 12 34 FF FF FF FF FF"},
        {"12345", 2, "25 12 34 50 FF FF FF FF"},
        {"1234", 0, "04 12 34 FF FF FF FF FF"},
        {"56789", 1, "15 56 78 90 FF FF FF FF"},
        {"12a45", 2, "22 12 FF FF FF FF FF FF"},
        {"", 2, "20 FF FF FF FF FF FF FF"},
        {"12345678901234", 2, "2E 12 34 56 78 90 12 34"},
        {"1234567890123456", 2, "20 12 34 56 78 90 12 34"},  // count modulo 16, 14 packed
    };
    for (const Case& c : cases) {
        // pin_block_size bytes, eight as the expected strings show.
        uint8_t block[pin_block_size];
        card_pin_block(c.pin, c.control, block);
        EXPECT_EQ(bytes_hex(block, sizeof block), c.block) << c.pin;
    }
}

}  // namespace
