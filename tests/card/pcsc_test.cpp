// The reader connection: reader choice, the remembered reader, ATR, framing of APDUs.
#include "card/pcsc.h"

#include <gtest/gtest.h>

#include "card/commands.h"
#include "card/state.h"
#include "device/device.h"
#include "tests/card/fake_pcsc.h"

namespace {

// Tests the PC/SC reader layer against a fake service: how card_find picks a reader and reuses the
// last good one, how the ATR is read by attribute or by status, how pcsc_transmit frames each APDU
// and sizes its receive buffer, and the reset and close paths. Each test sets up readers and a
// script of expected commands on a FakePcsc, runs the code, then checks return values, the fake's
// call log and card_state. TearDown closes the connection and then requires that no context or
// card is still open, so every test also checks cleanup.
class PcscTest : public ::testing::Test {
protected:
    // pcsc_close runs before the counts are read, so a test that leaves a card connected passes
    // only if pcsc_close releases both the card and the context.
    void TearDown() override {
        pcsc_close();
        EXPECT_EQ(fake.open_contexts(), 0u) << "a PC/SC context was left open";
        EXPECT_EQ(fake.connected_cards(), 0u) << "a card was left connected";
    }
    // Tests with several cases build a local FakePcsc for each case and close it themselves; the
    // rest use this one.
    FakePcsc fake;
};

TEST_F(PcscTest, FailuresOfTheServiceGiveTheirCodes) {
    // Here establish and list are the codes the fake returns for those calls, and code is the
    // last_error expected. For example, an insufficient-buffer answer to the list call gets the
    // same code as an unreadable list.
    struct Case {
        const char* what;
        PcscResult establish, list;
        bool reader;
        int32_t code;
    } cases[] = {
        {"no reader", pcsc_success, pcsc_success, false, result_no_reader},
        {"no service", 0x8010001D, pcsc_success, true, result_service_failed},
        {"list unreadable", pcsc_success, 0x80100001, true, result_reader_list_failed},
        {"list too long", pcsc_success, pcsc_insufficient_buffer, true, result_reader_list_failed},
    };
    // Every case calls pcsc_close and then checks the context count, so even a failed find must
    // leave nothing open.
    for (const Case& c : cases) {
        FakePcsc local;
        if (c.reader) local.add_reader("Reader A");
        local.fail_establish(c.establish);
        local.fail_list(c.list);
        // card_find returns 0 on failure and 1 on success, and puts the reason in
        // card_state.last_error.
        EXPECT_EQ(card_find(), 0) << c.what;
        EXPECT_EQ(card_state.last_error, c.code) << c.what;
        pcsc_close();
        EXPECT_EQ(local.open_contexts(), 0u) << c.what;
    }
}

TEST_F(PcscTest, ReaderWithoutCardGivesNoCard) {
    fake.add_reader("Empty Reader", false);
    EXPECT_EQ(card_find(), 0);
    EXPECT_EQ(card_state.last_error, result_no_card);
    // Exactly one connect: the reader without a card is tried once and not retried.
    EXPECT_EQ(fake.calls("connect"), 1);
}

TEST_F(PcscTest, CardWithoutApplicationIsUnpoweredAndGivesCommandFailure) {
    fake.add_reader("Reader A");
    // The script gives the card no application. The test then requires the card to be disconnected
    // before card_find reports failure.
    expect_no_application(fake);
    EXPECT_EQ(card_find(), 0);
    EXPECT_EQ(card_state.last_error, result_card_command_failed);
    EXPECT_EQ(fake.connected_cards(), 0u) << "the candidate was not unpowered";
    fake.expect_script_done();
}

TEST_F(PcscTest, CardOnlyInSecondReaderIsFoundAndRememberedForTheNextOperation) {
    fake.add_reader("Reader A");
    fake.add_reader("Reader B");
    expect_no_application(fake);                   // the card in A has no application
    expect_application_found(fake, APP_LONG_AID);  // B
    ASSERT_EQ(card_find(), 1);
    EXPECT_STREQ(card_state.connection.reader_name, "Reader B");
    EXPECT_EQ(card_state.app_kind, APP_LONG_AID);
    EXPECT_EQ(fake.connected_cards(), 1u);
    // Closing drops the connection, but the next find still expects to know Reader B.
    pcsc_close();

    // The next operation goes straight to B without reading the list.
    int lists_before = fake.calls("list");
    expect_application_found(fake, APP_LONG_AID);
    ASSERT_EQ(card_find(), 1);
    // An unchanged list count shows that the remembered reader was tried without listing the
    // readers.
    EXPECT_EQ(fake.calls("list"), lists_before);
    EXPECT_EQ(fake.connects().back(), "Reader B");
    fake.expect_script_done();
}

TEST_F(PcscTest, RememberedReaderThatLostItsCardLeadsToAFullScanInListOrder) {
    fake.add_reader("Reader A", false);
    fake.add_reader("Reader B");
    expect_application_found(fake, APP_X509V2);
    ASSERT_EQ(card_find(), 1);
    pcsc_close();

    fake.set_card_present("Reader B", false);
    fake.set_card_present("Reader A", true);
    expect_application_found(fake, APP_CSP);
    ASSERT_EQ(card_find(), 1);
    EXPECT_STREQ(card_state.connection.reader_name, "Reader A");
    EXPECT_EQ(card_state.app_kind, APP_CSP);
    // The first find tries A (no card) and then B. The second find tries B, the remembered reader,
    // which now has no card. It then scans from the top of the list and stops at A, the first
    // reader with a card.
    EXPECT_EQ(fake.connects(),
              (std::vector<std::string>{"Reader A", "Reader B", "Reader B", "Reader A"}));
    fake.expect_script_done();
}

TEST_F(PcscTest, LongReaderNameIsCutAndTheScanGoesOn) {
    std::string long_name(64, 'L');
    fake.add_reader(long_name);
    fake.add_reader("Reader B");
    expect_application_found(fake, APP_X509V2);
    ASSERT_EQ(card_find(), 1);
    // The 64-character name is cut to reader_name_size - 1 characters before the connect. A failed
    // connect on the cut name does not stop the scan, which goes on to Reader B.
    EXPECT_EQ(fake.connects(),
              (std::vector<std::string>{long_name.substr(0, reader_name_size - 1), "Reader B"}));
    EXPECT_STREQ(card_state.connection.reader_name, "Reader B");
}

TEST_F(PcscTest, AtrFromTheAttributeOrElseFromTheStatusAndAnEmptyAtrSkipsTheReader) {
    fake.add_reader("Reader A");
    // With the attribute offered, the ATR comes from the attribute query. With it withheld, it has
    // to come from the status call.
    fake.offer_atr_attribute(true);
    fake.set_atr(hex_bytes("3B 8A 80 01"));
    strcpy(card_state.connection.reader_name, "Reader A");
    ASSERT_EQ(pcsc_connect_reader(), 1);
    EXPECT_EQ(card_state.atr_length, 4);

    fake.offer_atr_attribute(false);  // like the vpcd driver
    fake.set_atr(hex_bytes("3B 80 80 01 01"));
    ASSERT_EQ(pcsc_connect_reader(), 1);
    EXPECT_EQ(card_state.atr_length, 5);
    EXPECT_EQ(card_state.atr_buffer[4], 0x01);

    // An empty ATR makes the connect fail, even though a card is present.
    fake.set_atr({});
    EXPECT_EQ(pcsc_connect_reader(), 0);
}

// Both ways to the ATR share one bound: an ATR that fills atr_buffer or more is none.
TEST_F(PcscTest, AtrOfTheBuffersSizeCountsAsNoneOnBothPaths) {
    fake.add_reader("Reader A");
    strcpy(card_state.connection.reader_name, "Reader A");
    for (bool attribute : {true, false}) {
        fake.offer_atr_attribute(attribute);
        // atr_buffer_size - 1 bytes is the longest ATR accepted. One byte more returns 0 and sets
        // atr_length to 0.
        fake.set_atr(ByteVector(atr_buffer_size - 1, 0x3B));
        EXPECT_EQ(pcsc_connect_reader(), 1) << (attribute ? "attribute" : "status");
        EXPECT_EQ(card_state.atr_length, atr_buffer_size - 1);
        fake.set_atr(ByteVector(atr_buffer_size, 0x3B));
        EXPECT_EQ(pcsc_connect_reader(), 0) << (attribute ? "attribute" : "status");
        EXPECT_EQ(card_state.atr_length, 0);
    }
}

// How each kind of command reaches the reader: the bytes sent and the receive capacity.
TEST_F(PcscTest, FramingOfCommands) {
    struct Case {
        const char* what;
        uint32_t protocol;
        std::string command;
        // The number of leading command bytes the reader must receive; any trailing Le byte beyond
        // it is dropped.
        size_t sent;
        // Receive size asked of the service: Le plus 2 for the status word, as FF gives 255 + 2 =
        // 257 and 10 gives 16 + 2 = 18. Commands without Le, and GET RESPONSE with Le 00, get 2.
        uint32_t capacity;
    } cases[] = {
        {"GET RESPONSE for 256 under T=0", pcsc_protocol_t0, "00 C0 00 00 00", 4, 2},
        {"GET RESPONSE for 256 under T=1", pcsc_protocol_t1, "00 C0 00 00 00", 5, 2},
        {"READ BINARY FF under T=0", pcsc_protocol_t0, "00 B0 00 00 FF", 5, 257},
        {"header and data", pcsc_protocol_t0, "00 A4 02 00 02 34 00", 7, 2},
        {"header and data under T=1", pcsc_protocol_t1, "00 A4 02 00 02 34 00", 7, 2},
        {"header, data and Le", pcsc_protocol_t1, "00 A4 02 00 02 34 00 10", 7, 18},
    };
    for (const Case& c : cases) {
        FakePcsc local;
        local.add_reader("Reader", true, c.protocol);
        strcpy(card_state.connection.reader_name, "Reader");
        ASSERT_EQ(pcsc_connect_reader(), 1);
        ByteVector command = hex_bytes(c.command);
        // The expected bytes are the first sent bytes of the command, for example 00 C0 00 00 for
        // GET RESPONSE under T=0.
        ByteVector expected(command.begin(), command.begin() + static_cast<long>(c.sent));
        local.expect(bytes_hex(expected), sw_ok);
        uint8_t response[response_buffer_size] = {};
        int32_t length = static_cast<int32_t>(command.size());
        EXPECT_EQ(pcsc_transmit(command.data(), &length, response, sizeof response), pcsc_success)
            << c.what;
        // length is in and out: the command length on entry and the response length on success. It
        // is 2 here because the fake answers with sw_ok alone.
        EXPECT_EQ(length, 2) << c.what;
        ASSERT_EQ(local.receive_capacities().size(), 1u) << c.what;
        EXPECT_EQ(local.receive_capacities()[0], c.capacity) << c.what;
        local.expect_script_done();
        pcsc_close();
    }
}

TEST_F(PcscTest, AnswerWithoutStatusWordIsAFailedTransmission) {
    fake.add_reader("Reader");
    strcpy(card_state.connection.reader_name, "Reader");
    ASSERT_EQ(pcsc_connect_reader(), 1);
    // The first exchange gets an answer too short to hold a status word, which must count as a
    // failed transmission.
    fake.vanish_at_step(0);
    uint8_t command[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
    uint8_t response[response_buffer_size] = {};
    int32_t length = sizeof command;
    EXPECT_NE(pcsc_transmit(command, &length, response, sizeof response), pcsc_success);
    // On failure length keeps the command length of 5, so callers must check the result before
    // using it.
    EXPECT_EQ(length, 5) << "the length must not change on failure";
}

// Le FF needs 255 + 2 = 257 bytes but only 16 are given, so pcsc_transmit refuses before anything
// reaches the reader.
TEST_F(PcscTest, ResponseBufferSmallerThanTheAnswerAskedForIsRefused) {
    fake.add_reader("Reader");
    strcpy(card_state.connection.reader_name, "Reader");
    ASSERT_EQ(pcsc_connect_reader(), 1);
    uint8_t command[] = {0x00, 0xB0, 0x00, 0x00, 0xFF};
    uint8_t response[16];
    int32_t length = sizeof command;
    EXPECT_EQ(pcsc_transmit(command, &length, response, sizeof response), pcsc_insufficient_buffer);
    EXPECT_TRUE(fake.sent().empty());
}

TEST_F(PcscTest, StateResetClosesTheCardAndForgetsTheReader) {
    fake.add_reader("Reader");
    expect_application_found(fake, APP_LONG_AID);
    ASSERT_EQ(card_find(), 1);
    card_state.last_error = result_pin_cancelled;
    card_state.attempts_left = 2;
    // The reset must disconnect, close the context, forget the reader, and restore the defaults
    // checked below, even when last_error and attempts_left have been changed.
    card_state_reset();
    EXPECT_EQ(fake.connected_cards(), 0u) << "the card was left connected";
    EXPECT_EQ(fake.open_contexts(), 0u) << "the context was left open";
    EXPECT_STREQ(card_state.connection.reader_name, "");
    EXPECT_EQ(card_state.app_kind, APP_X509V2);
    EXPECT_EQ(card_state.attempts_left, 0);
    EXPECT_EQ(card_state.last_error, result_ok);
    EXPECT_EQ(card_state.last_status_word, status_ok);
}

TEST_F(PcscTest, CloseTwiceIsHarmless) {
    fake.add_reader("Reader");
    expect_application_found(fake, APP_X509V2);
    ASSERT_EQ(card_find(), 1);
    pcsc_close();
    // The log size after the first close is the baseline. The second close must add no calls to
    // the service.
    size_t calls_after_first_close = fake.log().size();
    pcsc_close();
    EXPECT_EQ(fake.log().size(), calls_after_first_close);
}

}  // namespace
