// A scripted smart-card service for the card driver's tests: readers that may hold a
// card, and an "APDU script" of expected command bytes (as the reader receives them)
// with the answer to give. A command that differs from its step fails the test naming
// the step. Installed as the driver's PC/SC platform while it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "card/pcsc.h"

using ByteVector = std::vector<uint8_t>;

ByteVector hex_bytes(const std::string& hex);  // "00 A4 0C" or "00A40C"
std::string bytes_hex(const uint8_t* bytes, size_t count);
std::string bytes_hex(const ByteVector& bytes);
std::string repeat_hex(const std::string& byte, int count);

class FakePcsc {
public:
    FakePcsc();
    ~FakePcsc();
    FakePcsc(const FakePcsc&) = delete;
    FakePcsc& operator=(const FakePcsc&) = delete;

    void add_reader(const std::string& name, bool card_present = true,
                    uint32_t protocol = pcsc_protocol_t1);
    void set_card_present(const std::string& name, bool present);
    // The ATR as SCARD_ATTR_ATR_STRING gives it; off (like vpcd) by default.
    void offer_atr_attribute(bool offer) { atr_attribute_ = offer; }
    void set_atr(const ByteVector& atr) { atr_ = atr; }
    void fail_establish(PcscResult result) { establish_result_ = result; }
    void fail_list(PcscResult result) { list_result_ = result; }

    using Responder = std::function<ByteVector(const ByteVector& command)>;
    void expect(const std::string& command_hex, const std::string& answer_hex);
    // Only the first bytes of the command are compared; the answer is computed from it.
    void expect_prefix(const std::string& prefix_hex, Responder answer);
    // At the given step (counting from 0) the card vanishes: pcsc-lite's transmit then
    // reports success with 0 bytes.
    void vanish_at_step(size_t step) { vanish_step_ = step; }

    size_t steps_used() const { return next_step_; }
    size_t steps_total() const { return steps_.size(); }
    // Fails the test when steps remain unused.
    void expect_script_done() const;
    // expect_script_done, and fails when a card is still connected or a context still open.
    void expect_done_and_released() const;

    const std::vector<std::string>& log() const { return log_; }
    int calls(const std::string& prefix) const;  // log entries starting with prefix
    std::vector<std::string> connects() const;   // the readers connected to, in order
    size_t open_contexts() const { return contexts_.size(); }
    size_t connected_cards() const { return cards_.size(); }
    const std::vector<uint32_t>& receive_capacities() const { return capacities_; }
    const std::vector<ByteVector>& sent() const { return sent_; }

private:
    struct Reader {
        std::string name;
        bool card_present;
        uint32_t protocol;
    };
    struct Step {
        ByteVector command;
        bool prefix_only;
        Responder answer;
    };
    static FakePcsc* active_;
    FakePcsc* previous_;  // a fake installed before this one comes back after it
    static const PcscPlatform* table();

    static PcscResult establish_context(PcscHandle* context);
    static PcscResult list_readers(PcscHandle context, char* list, uint32_t* length);
    static PcscResult connect(PcscHandle context, const char* reader, PcscHandle* card,
                              uint32_t* protocol);
    static PcscResult get_atr_attribute(PcscHandle card, uint8_t* atr, uint32_t* length);
    static PcscResult status_atr(PcscHandle card, uint8_t* atr, uint32_t* length);
    static PcscResult query_reader_state(PcscHandle context, const char* reader);
    static PcscResult transmit(PcscHandle card, uint32_t protocol, const uint8_t* command,
                               uint32_t command_length, uint8_t* response,
                               uint32_t* response_length);
    static PcscResult disconnect(PcscHandle card);
    static PcscResult release_context(PcscHandle context);

    Reader* find_reader(const std::string& name);
    ByteVector answer_to(const ByteVector& command);

    std::vector<Reader> readers_;
    std::vector<Step> steps_;
    size_t next_step_ = 0;
    size_t vanish_step_ = SIZE_MAX;
    bool atr_attribute_ = false;
    ByteVector atr_ = hex_bytes("3B 80 80 01 01");
    PcscResult establish_result_ = pcsc_success;
    PcscResult list_result_ = pcsc_success;
    std::vector<std::string> log_;
    std::set<PcscHandle> contexts_;
    std::map<PcscHandle, std::string> cards_;  // card handle -> reader
    PcscHandle next_handle_ = 100;
    std::vector<uint32_t> capacities_;
    std::vector<ByteVector> sent_;
};

// The card applications' SELECT commands and the common answers, for scripts.
inline const std::string select_x509v2_apdu =
    "00 A4 04 0C 0E A0 00 00 00 77 58 35 30 39 23 56 32 2E 30";
inline const std::string select_long_aid_apdu =
    "00 A4 04 0C 10 A0 00 00 00 77 01 03 03 00 00 00 F1 00 00 00 02";
inline const std::string select_csp_apdu = "00 A4 04 0C 08 A0 00 00 00 63 43 53 50";
inline const std::string sw_ok = "90 00";
inline const std::string sw_not_found = "6A 82";

// The SELECTs with which the driver finds a card that holds only `app`.
void expect_application_found(FakePcsc& fake, int32_t app);
// A reader holding a card with only `app`, found and connected as card_find leaves it.
void connect_card(FakePcsc& fake, int32_t app);
// The three SELECTs refused by a card without any of the applications.
void expect_no_application(FakePcsc& fake);
