/*
 * Implements the scripted PC/SC fake. The driver's platform table points at static functions, and
 * each of them reaches the currently installed fake through active_. Building a fake resets the
 * driver's card state and installs the fake; destroying it brings back the fake that was active
 * before. Context and card handles come from one counter and are kept in contexts_ and cards_, so
 * each call can check that its handle is open. transmit records each command, and answer_to
 * compares it with the next script step and returns that step's answer.
 */
#include "tests/card/fake_pcsc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "card/commands.h"
#include "card/state.h"
#include "device/device.h"

namespace {

constexpr PcscResult no_smartcard = 0x8010000C;         // SCARD_E_NO_SMARTCARD
constexpr PcscResult unknown_reader = 0x80100009;       // SCARD_E_UNKNOWN_READER
constexpr PcscResult invalid_handle = 0x80100003;       // SCARD_E_INVALID_HANDLE
constexpr PcscResult unsupported_feature = 0x8010001F;  // SCARD_E_UNSUPPORTED_FEATURE
constexpr PcscResult removed_card = 0x80100069;         // SCARD_W_REMOVED_CARD

}  // namespace

// Spaces are dropped before the digits are read in pairs, so "00 A4" and "00A4" give the same
// bytes. An odd last digit is ignored, and a pair that is not hex throws from std::stoi.
ByteVector hex_bytes(const std::string& hex) {
    ByteVector bytes;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string bytes_hex(const uint8_t* bytes, size_t count) {
    std::string text;
    // Four bytes hold a space, two hex digits and the NUL; only the first byte is written without
    // the space.
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string bytes_hex(const ByteVector& bytes) { return bytes_hex(bytes.data(), bytes.size()); }

// Each byte comes with a leading space, so the result can follow other hex text directly, as in
// "00 20 ..." + repeat_hex("FF", 5).
std::string repeat_hex(const std::string& byte, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " " + byte;
    return text;
}

// The platform callbacks take no object argument, so every one of them acts on the fake stored
// here.
FakePcsc* FakePcsc::active_ = nullptr;

FakePcsc::FakePcsc() : previous_(active_) {
    // Whatever an earlier test left open is closed by the service that opened it.
    card_state_reset();
    active_ = this;
    pcsc_set_platform(table());
}

FakePcsc::~FakePcsc() {
    active_ = previous_;
    // One static table serves every fake, so installing it again sends calls back to the previous
    // fake; with no previous fake the driver's platform is cleared.
    pcsc_set_platform(previous_ ? table() : nullptr);
}

std::vector<std::string> FakePcsc::connects() const {
    std::vector<std::string> readers;
    for (const std::string& entry : log_)
        if (entry.rfind("connect ", 0) == 0) readers.push_back(entry.substr(8));
    return readers;
}

void FakePcsc::add_reader(const std::string& name, bool card_present, uint32_t protocol) {
    readers_.push_back({name, card_present, protocol});
}

void FakePcsc::set_card_present(const std::string& name, bool present) {
    if (Reader* reader = find_reader(name)) reader->card_present = present;
}

void FakePcsc::expect(const std::string& command_hex, const std::string& answer_hex) {
    ByteVector answer = hex_bytes(answer_hex);
    steps_.push_back(
        {hex_bytes(command_hex), false, [answer](const ByteVector&) { return answer; }});
}

void FakePcsc::expect_prefix(const std::string& prefix_hex, Responder answer) {
    steps_.push_back({hex_bytes(prefix_hex), true, std::move(answer)});
}

void FakePcsc::expect_script_done() const {
    if (next_step_ == steps_.size()) return;
    // Only the first unused step is named; the remaining unused steps come after it in script
    // order.
    ADD_FAILURE() << "APDU script: " << steps_.size() - next_step_ << " of " << steps_.size()
                  << " steps never sent; the first is step " << next_step_ << ": "
                  << bytes_hex(steps_[next_step_].command);
}

void FakePcsc::expect_done_and_released() const {
    expect_script_done();
    EXPECT_EQ(connected_cards(), 0u) << "the card was left connected";
    EXPECT_EQ(open_contexts(), 0u) << "a PC/SC context was left open";
}

int FakePcsc::calls(const std::string& prefix) const {
    int count = 0;
    for (const std::string& entry : log_)
        if (entry.rfind(prefix, 0) == 0) ++count;
    return count;
}

FakePcsc::Reader* FakePcsc::find_reader(const std::string& name) {
    for (Reader& reader : readers_)
        if (reader.name == name) return &reader;
    return nullptr;
}

ByteVector FakePcsc::answer_to(const ByteVector& command) {
    // The step is used up whether it matches or not, so steps_used counts the commands the card
    // received, and the next command is compared with the following step.
    size_t index = next_step_;
    if (index >= steps_.size()) {
        ADD_FAILURE() << "APDU script: step " << index << " not in the script, card got "
                      << bytes_hex(command);
        // When the script is exhausted, 6F 00 comes back and the test has already failed.
        return hex_bytes("6F 00");
    }
    const Step& step = steps_[index];
    ++next_step_;
    // A prefix step matches any command at least as long as its bytes that starts with them; a
    // full step needs exactly its bytes.
    bool matches = step.prefix_only
                       ? command.size() >= step.command.size() &&
                             std::equal(step.command.begin(), step.command.end(), command.begin())
                       : command == step.command;
    if (!matches) {
        ADD_FAILURE() << "APDU script step " << index << ": expected " << bytes_hex(step.command)
                      << (step.prefix_only ? " ..." : "") << "\n                     card got "
                      << bytes_hex(command);
        return hex_bytes("6F 00");
    }
    return step.answer(command);
}

PcscResult FakePcsc::establish_context(PcscHandle* context) {
    FakePcsc& fake = *active_;
    fake.log_.push_back("establish");
    // The call is logged before an injected failure is returned, so calls() still counts the
    // attempt.
    if (fake.establish_result_ != pcsc_success) return fake.establish_result_;
    *context = fake.next_handle_++;
    fake.contexts_.insert(*context);
    return pcsc_success;
}

PcscResult FakePcsc::list_readers(PcscHandle context, char* list, uint32_t* length) {
    FakePcsc& fake = *active_;
    fake.log_.push_back("list");
    // The checks run in a fixed order: unknown context first, then an injected failure, then an
    // empty reader list.
    if (!fake.contexts_.count(context)) return invalid_handle;
    if (fake.list_result_ != pcsc_success) return fake.list_result_;
    if (fake.readers_.empty()) return pcsc_no_readers_available;
    std::string multi;
    // Each name is stored with its NUL and one more NUL closes the list, so a single reader
    // "Reader" needs 8 bytes. If the buffer is too small, the needed size is written back with
    // pcsc_insufficient_buffer.
    for (const Reader& reader : fake.readers_) multi += reader.name + '\0';
    multi += '\0';
    if (multi.size() > *length) {
        *length = static_cast<uint32_t>(multi.size());
        return pcsc_insufficient_buffer;
    }
    std::memcpy(list, multi.data(), multi.size());
    *length = static_cast<uint32_t>(multi.size());
    return pcsc_success;
}

PcscResult FakePcsc::connect(PcscHandle context, const char* name, PcscHandle* card,
                             uint32_t* protocol) {
    FakePcsc& fake = *active_;
    fake.log_.push_back(std::string("connect ") + name);
    if (!fake.contexts_.count(context)) return invalid_handle;
    Reader* reader = fake.find_reader(name);
    if (!reader) return unknown_reader;
    if (!reader->card_present) return no_smartcard;
    *card = fake.next_handle_++;
    *protocol = reader->protocol;
    // The reader name is kept with the handle, so transmit can later check whether that reader
    // still holds a card.
    fake.cards_[*card] = name;
    return pcsc_success;
}

PcscResult FakePcsc::get_atr_attribute(PcscHandle card, uint8_t* atr, uint32_t* length) {
    FakePcsc& fake = *active_;
    if (!fake.cards_.count(card)) return invalid_handle;
    if (!fake.atr_attribute_) return unsupported_feature;
    // A null buffer asks only for the ATR's size.
    if (!atr) {
        *length = static_cast<uint32_t>(fake.atr_.size());
        return pcsc_success;
    }
    if (*length < fake.atr_.size()) return pcsc_insufficient_buffer;
    std::memcpy(atr, fake.atr_.data(), fake.atr_.size());
    *length = static_cast<uint32_t>(fake.atr_.size());
    return pcsc_success;
}

PcscResult FakePcsc::status_atr(PcscHandle card, uint8_t* atr, uint32_t* length) {
    FakePcsc& fake = *active_;
    if (!fake.cards_.count(card)) return invalid_handle;
    if (*length < fake.atr_.size()) return pcsc_insufficient_buffer;
    // An empty ATR copies nothing and reports a length of 0.
    if (!fake.atr_.empty()) std::memcpy(atr, fake.atr_.data(), fake.atr_.size());
    *length = static_cast<uint32_t>(fake.atr_.size());
    return pcsc_success;
}

PcscResult FakePcsc::query_reader_state(PcscHandle context, const char*) {
    return active_->contexts_.count(context) ? pcsc_success : invalid_handle;
}

PcscResult FakePcsc::transmit(PcscHandle card, uint32_t protocol, const uint8_t* command,
                              uint32_t command_length, uint8_t* response,
                              uint32_t* response_length) {
    FakePcsc& fake = *active_;
    auto connected = fake.cards_.find(card);
    if (connected == fake.cards_.end()) return invalid_handle;
    Reader* reader = fake.find_reader(connected->second);
    if (!reader || !reader->card_present) return removed_card;
    // The command must go out with the protocol that connect reported for this reader.
    EXPECT_EQ(protocol, reader->protocol) << "send PCI of another protocol";
    ByteVector sent(command, command + command_length);
    // The command and the receive capacity are recorded before the vanish check, so sent() and
    // receive_capacities() include the command the card vanished on.
    fake.sent_.push_back(sent);
    fake.capacities_.push_back(*response_length);
    // When the step index reaches vanish_step_, the card goes away without using up the step. This
    // transmit succeeds with 0 bytes, and the next one on this handle gets removed_card.
    if (fake.next_step_ == fake.vanish_step_) {
        reader->card_present = false;
        *response_length = 0;
        return pcsc_success;
    }
    ByteVector answer = fake.answer_to(sent);
    // An answer longer than the capacity fails the transmit, and its step is already used up.
    if (answer.size() > *response_length) return pcsc_insufficient_buffer;
    std::memcpy(response, answer.data(), answer.size());
    *response_length = static_cast<uint32_t>(answer.size());
    return pcsc_success;
}

PcscResult FakePcsc::disconnect(PcscHandle card) {
    FakePcsc& fake = *active_;
    fake.log_.push_back("disconnect");
    // An unknown handle fails the test, so a second disconnect or release of the same handle is
    // caught.
    if (!fake.cards_.erase(card)) {
        ADD_FAILURE() << "disconnect of a card handle that is not connected";
        return invalid_handle;
    }
    return pcsc_success;
}

PcscResult FakePcsc::release_context(PcscHandle context) {
    FakePcsc& fake = *active_;
    fake.log_.push_back("release");
    if (!fake.contexts_.erase(context)) {
        ADD_FAILURE() << "release of a context that is not open";
        return invalid_handle;
    }
    return pcsc_success;
}

const PcscPlatform* FakePcsc::table() {
    // A function-local static keeps the table's address valid after table() returns.
    static const PcscPlatform calls = {
        .establish_context = establish_context,
        .list_readers = list_readers,
        .connect = connect,
        .get_atr_attribute = get_atr_attribute,
        .status_atr = status_atr,
        .query_reader_state = query_reader_state,
        .transmit = transmit,
        .disconnect = disconnect,
        .release_context = release_context,
    };
    return &calls;
}

void expect_application_found(FakePcsc& fake, int32_t app) {
    // The search tries X509V2, then the long AID, then CSP, and stops at the first 90 00. So one
    // SELECT is queued for APP_X509V2, two for APP_LONG_AID, and three for any other value, the
    // last one answered 90 00.
    fake.expect(select_x509v2_apdu, app == APP_X509V2 ? sw_ok : sw_not_found);
    if (app == APP_X509V2) return;
    fake.expect(select_long_aid_apdu, app == APP_LONG_AID ? sw_ok : sw_not_found);
    if (app == APP_LONG_AID) return;
    fake.expect(select_csp_apdu, sw_ok);
}

void connect_card(FakePcsc& fake, int32_t app) {
    fake.add_reader("Reader");
    expect_application_found(fake, app);
    // card_find uses up the queued SELECTs, so the script goes on with whatever the test queues
    // next.
    ASSERT_EQ(card_find(), 1) << "no card with application " << app << " was found";
}

void expect_no_application(FakePcsc& fake) {
    // Every one of the three SELECTs is refused, so no application is found.
    fake.expect(select_x509v2_apdu, sw_not_found);
    fake.expect(select_long_aid_apdu, sw_not_found);
    fake.expect(select_csp_apdu, sw_not_found);
}
