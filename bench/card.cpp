// What a card operation costs the page, beside its floor. Ours: the device layer's entry
// function with the real card driver, through the real pcscd and the simulated card, the PIN
// typed at once by a scripted user. The floor: the same PC/SC calls with the same commands,
// recorded from ours and replayed with raw SCard* calls by a client that does nothing else.
// Every operation runs for each of the three card applications.
//
// Runs under tools/pcsc_env/pcsc_env.py with a card in reader 0 (bench/run does this); the
// card is exchanged for each application through the harness's control socket.
#include <benchmark/benchmark.h>
#include <reader.h>
#include <winscard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bench/fastest_run.h"
#include "bench/paired.h"
#include "card/pcsc.h"
#include "device/device.h"
#include "tests/support/scripted_user.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double goal_ratio = 1.10;
constexpr double seconds_per_operation = 1.5;
constexpr char card_pin[] = "1234";
constexpr int batch_size = 10;
constexpr int32_t output_size = 4096;

const char* const applications[] = {"x509v2", "long_aid", "csp"};

// ---------------------------------------------------------------------------- recording

// One call into the smart-card service as the driver made it. The driver holds at most one
// context and one card at a time, so the replay needs no handle values, only the kind.
struct Call {
    enum Kind {
        establish,
        list_readers,
        connect,
        atr_attribute,
        status,
        query_reader,
        transmit,
        disconnect,
        release
    } kind;
    bool starts_entry = false;  // the first call of one device-layer entry function
    std::string reader;
    Bytes command;          // transmit: the bytes sent; atr_attribute: empty asks for the length
    uint32_t capacity = 0;  // receive capacity handed to the service
    uint32_t protocol = 0;
    PcscResult result = 0;
    Bytes answer;
};

std::vector<Call>* recording = nullptr;
bool next_starts_entry = false;

const PcscPlatform& real() { return *pcsc_platform_calls(); }

Call& record(Call::Kind kind, PcscResult result, uint32_t capacity = 0) {
    recording->emplace_back();
    Call& call = recording->back();
    call.kind = kind;
    call.result = result;
    call.capacity = capacity;
    call.starts_entry = next_starts_entry;
    next_starts_entry = false;
    return call;
}

const PcscPlatform recording_calls = {
    [](PcscHandle* context) {
        PcscResult result = real().establish_context(context);
        record(Call::establish, result);
        return result;
    },
    [](PcscHandle context, char* list, uint32_t* length) {
        uint32_t capacity = *length;
        return record(Call::list_readers, real().list_readers(context, list, length), capacity)
            .result;
    },
    [](PcscHandle context, const char* reader, PcscHandle* card, uint32_t* protocol) {
        PcscResult result = real().connect(context, reader, card, protocol);
        record(Call::connect, result).reader = reader;
        return result;
    },
    [](PcscHandle card, uint8_t* atr, uint32_t* length) {
        uint32_t capacity = *length;
        Call& call =
            record(Call::atr_attribute, real().get_atr_attribute(card, atr, length), capacity);
        if (atr) call.command = Bytes{1};  // the second call, into a buffer
        return call.result;
    },
    [](PcscHandle card, uint8_t* atr, uint32_t* length) {
        uint32_t capacity = *length;
        return record(Call::status, real().status_atr(card, atr, length), capacity).result;
    },
    [](PcscHandle context, const char* reader) {
        PcscResult result = real().query_reader_state(context, reader);
        record(Call::query_reader, result).reader = reader;
        return result;
    },
    [](PcscHandle card, uint32_t protocol, const uint8_t* command, uint32_t length,
       uint8_t* response, uint32_t* response_length) {
        uint32_t capacity = *response_length;
        PcscResult result =
            real().transmit(card, protocol, command, length, response, response_length);
        Call& call = record(Call::transmit, result, capacity);
        call.command.assign(command, command + length);
        call.protocol = protocol;
        if (result == pcsc_success) call.answer.assign(response, response + *response_length);
        return result;
    },
    [](PcscHandle card) {
        PcscResult result = real().disconnect(card);
        record(Call::disconnect, result);
        return result;
    },
    [](PcscHandle context) {
        PcscResult result = real().release_context(context);
        record(Call::release, result);
        return result;
    },
};

// ------------------------------------------------------------------------------- floor

// The minimal client: one context and one card handle, the calls exactly as recorded.
struct FloorClient {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    bool connected = false;
    bool context_open = false;
    uint8_t buffer[MAX_BUFFER_SIZE_EXTENDED];
    char readers[reader_list_size];

    // Runs one call; the answer stays in `buffer` (its length in `received`).
    LONG run(const Call& call, DWORD* received) {
        *received = call.capacity;
        switch (call.kind) {
            case Call::establish: {
                LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
                context_open = result == SCARD_S_SUCCESS;
                return result;
            }
            case Call::list_readers:
                return SCardListReaders(context, nullptr, readers, received);
            case Call::connect: {
                DWORD protocol = 0;
                LONG result = SCardConnect(context, call.reader.c_str(), SCARD_SHARE_SHARED,
                                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
                connected = result == SCARD_S_SUCCESS;
                return result;
            }
            case Call::atr_attribute:
                return SCardGetAttrib(card, SCARD_ATTR_ATR_STRING,
                                      call.command.empty() ? nullptr : buffer, received);
            case Call::status: {
                DWORD name_length = 0, state = 0, protocol = 0;
                return SCardStatus(card, nullptr, &name_length, &state, &protocol, buffer,
                                   received);
            }
            case Call::query_reader: {
                SCARD_READERSTATE state{};
                state.szReader = call.reader.c_str();
                state.dwCurrentState = SCARD_STATE_UNAWARE;
                return SCardGetStatusChange(context, 0, &state, 1);
            }
            case Call::transmit:
                return SCardTransmit(
                    card, call.protocol == pcsc_protocol_t0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
                    call.command.data(), static_cast<DWORD>(call.command.size()), nullptr, buffer,
                    received);
            case Call::disconnect:
                connected = false;
                return SCardDisconnect(card, SCARD_UNPOWER_CARD);
            case Call::release:
                context_open = false;
                return SCardReleaseContext(context);
        }
        return SCARD_E_INVALID_PARAMETER;
    }

    void replay(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            DWORD received = 0;
            benchmark::DoNotOptimize(run(call, &received));
        }
    }

    // Replays once and compares every answer with the recording; the text of the first
    // difference, or empty.
    std::string replay_and_compare(const std::vector<Call>& calls) {
        for (size_t i = 0; i < calls.size(); ++i) {
            DWORD received = 0;
            const LONG result = run(calls[i], &received);
            if (static_cast<PcscResult>(result) != calls[i].result)
                return "call " + std::to_string(i) + " answered " + std::to_string(result);
            if (calls[i].kind == Call::transmit &&
                Bytes(buffer, buffer + received) != calls[i].answer)
                return "APDU answer " + std::to_string(i) + " differs";
        }
        return "";
    }

    // Leaves the card as the driver expects to find it: nobody else connected.
    void close() {
        if (connected) SCardDisconnect(card, SCARD_UNPOWER_CARD);
        if (context_open) SCardReleaseContext(context);
        connected = context_open = false;
    }
};

// ------------------------------------------------------------------------------ ours

ScriptedUser* user = nullptr;
char output[output_size];

void begin_entry() { next_starts_entry = true; }

// Base64 of the 20-byte SHA-1 digest of "abc" (FIPS 180-1 example).
constexpr char hash_text[] = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
constexpr char text_to_sign[] =
    "amount=100.00&nonstandard=&to=\xC8"
    "esk\xE1 spo\xF8itelna";

using SignEntry = int (*)(const char*, int32_t, char*, int32_t*);

int sign_with(SignEntry entry, const char* text) {
    user->type_pin(card_pin);
    int32_t length = output_size;
    begin_entry();
    return entry(text, static_cast<int32_t>(std::strlen(text)), output, &length);
}

int make_sign() { return sign_with(dev_sign_text, text_to_sign); }
int make_sign_hash() { return sign_with(dev_sign_hash, hash_text); }
int login() { return sign_with(dev_sign_login, "challenge 0123456789"); }

int certificate() {
    int32_t length = output_size;
    output[0] = 0;
    begin_entry();
    dev_get_certificate(certificate_signing, output, &length);
    return output[0] != 0;
}

// The page's batch: addStrForSign for each text (the first empties the stored lists),
// signStored, then getSignature for each.
int batch() {
    begin_entry();
    dev_clear_stored();
    for (int i = 0; i < batch_size; ++i) {
        const std::string text = "payment " + std::to_string(i) + "&nonstandard=&to=\xE1";
        begin_entry();
        dev_add_text(text.c_str());
    }
    user->type_pin(card_pin);
    begin_entry();
    int signed_all = dev_sign_stored();
    for (int i = 0; i < batch_size; ++i) {
        begin_entry();
        signed_all &= dev_get_signature(i, output, output_size);
    }
    return signed_all;
}

struct Operation {
    const char* name;
    int (*run)();  // 1 when the page got its answer
};

const Operation operations[] = {
    {"makeSign", make_sign}, {"makeSignHash", make_sign_hash},      {"login", login},
    {"batch10", batch},      {"getCertificateBase64", certificate},
};

// -------------------------------------------------------------------------------- counts

bool is_application_select(const Call& call) {
    // SELECT by name (00 A4 04): the driver's search for one of the three applications.
    return call.kind == Call::transmit && call.command.size() > 3 && call.command[1] == 0xA4 &&
           call.command[2] == 0x04;
}

bool answered_ok(const Call& call) {
    size_t n = call.answer.size();
    return n >= 2 && call.answer[n - 2] == 0x90 && call.answer[n - 1] == 0x00;
}

struct Counts {
    int calls = 0, apdus = 0;
    int selection_calls = 0, selection_apdus = 0;  // the device layer's card search
    int repeated_select_apdus = 0;                 // the operation selects the application again
};

// Each entry function starts with the device selection, which ends with the first
// application that answers 9000; the operation's own application selection then runs
// twice (once in its card search, once right after).
Counts count(const std::vector<Call>& calls) {
    Counts counts;
    bool in_selection = false;
    int operation_selects = 0;
    for (const Call& call : calls) {
        if (call.starts_entry) in_selection = true;
        const bool apdu = call.kind == Call::transmit;
        ++counts.calls;
        counts.apdus += apdu;
        if (in_selection) {
            ++counts.selection_calls;
            counts.selection_apdus += apdu;
            if (is_application_select(call) && answered_ok(call)) in_selection = false;
        } else if (is_application_select(call)) {
            ++operation_selects;
        }
    }
    counts.repeated_select_apdus = operation_selects / 2;
    return counts;
}

// ------------------------------------------------------------------------------ driving

void harness_control(const std::string& request) {
    const char* harness = std::getenv("RZ_PCSC_ENV");
    const std::string command =
        std::string("/usr/bin/python3 ") + (harness ? harness : "") + " control " + request;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_card: '%s' failed\n", command.c_str());
        std::exit(1);
    }
}

struct Measured {
    std::string application;
    const Operation* operation;
    Counts counts;
};

std::vector<Call> record_operation(const Operation& operation) {
    std::vector<Call> calls;
    recording = &calls;
    pcsc_set_platform(&recording_calls);
    const int answered = operation.run();
    pcsc_set_platform(nullptr);
    recording = nullptr;
    if (!answered) {
        std::fprintf(stderr, "bench_card: %s failed (last error %d)\n", operation.name,
                     dev_get_last_error());
        std::exit(1);
    }
    return calls;
}

PairedRuns paired;
FloorClient floor_client;

// The floor replays the calls of one run of ours that started, as every run here does, with
// no connection open.
void settle() {
    pcsc_close();
    floor_client.close();
}

void run_pair(benchmark::State& state, const Operation* operation, const std::vector<Call>* calls,
              const std::string& name) {
    paired.run(state, name,
               {[operation] { return operation->run() == 1; },
                [calls] {
                    floor_client.replay(*calls);
                    return true;
                },
                settle});
}

// Kept in place for the registered floors: a deque does not move what it holds.
std::deque<std::vector<Call>> recordings;

void register_application(const std::string& application, std::vector<Measured>* measured) {
    for (const Operation& operation : operations) {
        operation.run();  // warms up: the remembered reader, the card's answers
        settle();
        recordings.push_back(record_operation(operation));
        const std::vector<Call>& calls = recordings.back();
        settle();
        const std::string difference = floor_client.replay_and_compare(calls);
        settle();
        if (!difference.empty()) {
            std::fprintf(stderr, "bench_card: the floor of %s/%s is not a replay: %s\n",
                         operation.name, application.c_str(), difference.c_str());
            std::exit(1);
        }
        measured->push_back({application, &operation, count(calls)});
        const std::string name = std::string(operation.name) + "/" + application;
        benchmark::RegisterBenchmark(name.c_str(), run_pair, &operation, &calls, name)
            ->MinTime(seconds_per_operation)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void print_table(const std::vector<Measured>& measured) {
    std::printf(
        "\nCard operations through pcscd, wall time per page call (medians of ours and the "
        "floor, alternated call by call)\n"
        "%-21s %-9s %8s %8s %7s %6s | %5s %5s | %9s %9s %8s\n",
        "operation", "app", "ours ms", "floor ms", "ratio", "goal", "APDUs", "calls", "selection",
        "sel APDUs", "re-SELECT");
    for (const Measured& m : measured) {
        const std::string name = std::string(m.operation->name) + "/" + m.application;
        const double ours = paired.ours_ms(name);
        const double floor = paired.floor_ms(name);
        if (ours <= 0 || floor <= 0) continue;
        const double ratio = ours / floor;
        std::printf("%-21s %-9s %8.2f %8.2f %7.3f %6.2f | %5d %5d | %9d %9d %8d  %s\n",
                    m.operation->name, m.application.c_str(), ours, floor, ratio, goal_ratio,
                    m.counts.apdus, m.counts.calls, m.counts.selection_calls,
                    m.counts.selection_apdus, m.counts.repeated_select_apdus,
                    goal_verdict(ratio <= goal_ratio));
    }
    std::printf(
        "calls: every PC/SC call, APDUs included; selection: calls (APDUs) of the device "
        "layer's card search that each entry function runs first; re-SELECT: application "
        "selections the operation repeats after its own card search. All of them are the "
        "driver's prescribed call order, so the floor replays them too.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("RZ_CARD_CONTROL")) {
        std::fprintf(stderr,
                     "bench_card: run it through tools/pcsc_env/pcsc_env.py "
                     "(bench/run does)\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    ScriptedUser scripted_user;
    user = &scripted_user;
    std::vector<Measured> measured;
    benchmark::ConsoleReporter reporter(console_output());
    for (const char* application : applications) {
        harness_control(std::string("insert 0 --apps ") + application + " --pin " + card_pin);
        register_application(application, &measured);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }
    print_table(measured);
    benchmark::Shutdown();
    return 0;
}
