// Arbitrary card answers through card_send and every card operation: a fake smart-card
// service plays the answers taken from the input, whatever command was sent, and a
// scripted user answers the dialogs.
//
// Input: one flag byte (bit 0: T=0, bit 1: the ATR attribute is offered, bit 2: no card
// at all, bit 3: an answer longer than the receive capacity is cut to it and reported at
// its full length, as a careless service might, instead of refused), then answers, each a
// 2-byte big-endian length (up to 511, so answers longer than the driver asked for occur
// too; 0 is an answer without even a status word) and its bytes. When the answers run out
// the card is gone: a transmission reports success with 0 bytes, as pcsc-lite does for a
// vanished card.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card/pcsc.h"
#include "card/state.h"
#include "device/device.h"
#include "signdata/string_list.h"
#include "ui/dialogs.h"

namespace {

constexpr uint8_t flag_t0 = 1;
constexpr uint8_t flag_atr_attribute = 2;
constexpr uint8_t flag_no_card = 4;
constexpr uint8_t flag_overlong_reported = 8;
constexpr size_t answer_length_mask = 0x1FF;
constexpr int pin_entries = 3;  // then the user cancels, so a wrong-PIN loop ends
constexpr uint8_t atr[] = {0x3B, 0x80, 0x80, 0x01, 0x01};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t offset;
    uint8_t flags;
    int pins_given;
} input;

PcscResult establish(PcscHandle* context) {
    *context = 1;
    return pcsc_success;
}

PcscResult list_readers(PcscHandle, char* list, uint32_t* length) {
    static const char readers[] = "Fuzz Reader A\0Fuzz Reader B\0";
    if (*length < sizeof readers) return pcsc_insufficient_buffer;
    std::memcpy(list, readers, sizeof readers);
    *length = sizeof readers;
    return pcsc_success;
}

PcscResult connect(PcscHandle, const char*, PcscHandle* card, uint32_t* protocol) {
    if (input.flags & flag_no_card) return 0x8010000C;  // SCARD_E_NO_SMARTCARD
    *card = 2;
    *protocol = input.flags & flag_t0 ? pcsc_protocol_t0 : pcsc_protocol_t1;
    return pcsc_success;
}

PcscResult copy_atr(uint8_t* out, uint32_t* length) {
    if (!out) {
        *length = sizeof atr;
        return pcsc_success;
    }
    if (*length < sizeof atr) return pcsc_insufficient_buffer;
    std::memcpy(out, atr, sizeof atr);
    *length = sizeof atr;
    return pcsc_success;
}

PcscResult atr_attribute(PcscHandle, uint8_t* out, uint32_t* length) {
    return input.flags & flag_atr_attribute ? copy_atr(out, length) : 0x8010001F;
}

PcscResult status_atr(PcscHandle, uint8_t* out, uint32_t* length) {
    return out ? copy_atr(out, length) : pcsc_invalid_parameter;
}

PcscResult reader_state(PcscHandle, const char*) { return pcsc_success; }

PcscResult transmit(PcscHandle, uint32_t, const uint8_t*, uint32_t, uint8_t* response,
                    uint32_t* response_length) {
    if (input.size - input.offset < 2) {
        *response_length = 0;
        return pcsc_success;
    }
    size_t length =
        (size_t{input.data[input.offset]} << 8 | input.data[input.offset + 1]) & answer_length_mask;
    input.offset += 2;
    if (length > input.size - input.offset) length = input.size - input.offset;
    const uint8_t* answer = input.data + input.offset;
    input.offset += length;
    if (length > *response_length) {
        if (!(input.flags & flag_overlong_reported)) return pcsc_insufficient_buffer;
        std::memcpy(response, answer, *response_length);
    } else {
        std::memcpy(response, answer, length);
    }
    *response_length = static_cast<uint32_t>(length);
    return pcsc_success;
}

PcscResult ignore_handle(PcscHandle) { return pcsc_success; }

const PcscPlatform fuzz_calls = {
    .establish_context = establish,
    .list_readers = list_readers,
    .connect = connect,
    .get_atr_attribute = atr_attribute,
    .status_atr = status_atr,
    .query_reader_state = reader_state,
    .transmit = transmit,
    .disconnect = ignore_handle,
    .release_context = ignore_handle,
};

int pin_enter(char* pin, int size, int, DevicePicture) {
    if (input.pins_given++ >= pin_entries) return -1;
    std::strncpy(pin, "1234", static_cast<size_t>(size - 1));
    return 1;
}

int pin_change(char* old_pin, char* new_pin, char* repeat, int size, int, DevicePicture) {
    if (input.pins_given++ >= pin_entries) return 0;
    std::strncpy(old_pin, "1234", static_cast<size_t>(size - 1));
    std::strncpy(new_pin, "5678", static_cast<size_t>(size - 1));
    std::strncpy(repeat, "5678", static_cast<size_t>(size - 1));
    return 1;
}

int message(const char*, const char*) { return 0; }

const DialogBackend fuzz_user = {pin_enter, pin_change, message};

void reset_driver() {
    card_state_reset();
    string_lists_clear();
    std::vector<char> list(static_cast<size_t>(nonstd_size()) + 1);
    nonstd_take(list.data(), static_cast<int32_t>(list.size()));
}

// One operation the way the device layer runs it: a fresh selection, then the slot.
template <typename Operation>
void run(Operation operation) {
    input.pins_given = 0;
    DeviceOps ops{};
    if (card_init_ops(&ops) == 1) operation(ops);
    pcsc_close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    input = Input{data, size, 1, data[0], 0};
    pcsc_set_platform(&fuzz_calls);
    dialog_set_backend(&fuzz_user);
    reset_driver();

    char output[1024];
    int32_t length = 0;
    auto sign = [&](int (*slot)(const char*, int32_t, char*, int32_t*), const char* text) {
        std::memset(output, 0, sizeof output);
        length = sizeof output;
        slot(text, static_cast<int32_t>(std::strlen(text)), output, &length);
    };
    run([&](DeviceOps& ops) {
        sign(ops.sign_text, "amount=1&nonstandard=&x=\xE9");
        ops.finish();
    });
    run([&](DeviceOps& ops) {
        sign(ops.sign_hash, "AAECAwQFBgcICQoLDA0ODxAREhM=");
        ops.finish();
    });
    run([&](DeviceOps& ops) {
        ops.add_text("first \xE1");
        ops.add_text("second");
        ops.sign_stored();
        ops.sign_stored_hash();
        char signature[513];
        ops.get_signature(1, signature, sizeof signature);
    });
    run([&](DeviceOps& ops) {
        std::memset(output, 0, sizeof output);
        length = sizeof output;
        ops.get_location(output, &length);
    });
    run([&](DeviceOps& ops) {
        char certificate[2049] = {};
        int32_t capacity = sizeof certificate;
        ops.get_certificate(0, certificate, &capacity);
    });
    run([&](DeviceOps& ops) { ops.change_pin(); });

    reset_driver();
    dialog_set_backend(nullptr);
    pcsc_set_platform(nullptr);
    return 0;
}
