// Any bytes as the browser's side of the native-messaging pipe: frames read, requests parsed
// and dispatched to the script methods, every answer framed. Each answer must be one JSON
// object, and the host must answer every whole frame the input holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bridge/json.h"
#include "bridge/serve.h"
#include "ui/dialogs.h"

namespace {

constexpr char allowed_origin[] = "https://bank.example";

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "bridge_messages: %s\n", what);
    std::abort();
}

// The user cancels at once: a dialog must never wait for a person while fuzzing.
int cancel_pin(char*, int, int, DevicePicture) { return -1; }
int cancel_change(char*, char*, char*, int, int, DevicePicture) { return 0; }
int close_message(const char*, const char*) { return 0; }
constexpr DialogBackend cancelling_user = {cancel_pin, cancel_change, close_message};

const BridgeSettings& settings() {
    static BridgeSettings settings = [] {
        BridgeSettings made;
        char folder[] = "/tmp/rz-fuzz-bridge-XXXXXX";
        check(mkdtemp(folder) != nullptr, "no folder for the origin list");
        made.origin_files = {std::string(folder) + "/origins"};
        made.lock_path = std::string(folder) + "/device.lock";
        std::ofstream(made.origin_files[0]) << allowed_origin << "\n";
        return made;
    }();
    return settings;
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
};

size_t read_input(void* context, char* buffer, size_t size) {
    auto* input = static_cast<Input*>(context);
    const size_t count = std::min(size, input->size - input->at);
    std::memcpy(buffer, input->data + input->at, count);
    input->at += count;
    return count;
}

// Every answer is checked as it is written: a 4-byte prefix, then its body.
struct Answers {
    std::string pending;
    int count = 0;
};

bool check_answer(void* context, const char* bytes, size_t size) {
    auto* answers = static_cast<Answers*>(context);
    answers->pending.append(bytes, size);
    if (answers->pending.size() <= frame_prefix_size) return true;
    uint32_t length = 0;
    std::memcpy(&length, answers->pending.data(), sizeof length);
    check(answers->pending.size() == frame_prefix_size + length, "a frame's length is wrong");
    JsonValue answer;
    check(json_parse(answers->pending.substr(frame_prefix_size), &answer), "an answer is no JSON");
    check(answer.type == JsonType::Object && json_member(answer, "id"), "an answer has no id");
    answers->pending.clear();
    ++answers->count;
    return true;
}

// The whole frames in the input: the host must answer each of them.
int whole_frames(const uint8_t* data, size_t size) {
    int frames = 0;
    size_t at = 0;
    while (size - at >= frame_prefix_size) {
        uint32_t length = 0;
        std::memcpy(&length, data + at, sizeof length);
        if (size - at - frame_prefix_size < length) break;
        at += frame_prefix_size + length;
        ++frames;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dialog_set_backend(&cancelling_user);
    Input input{data, size, 0};
    Answers answers;
    const int answered =
        bridge_serve(ByteSource{read_input, &input}, ByteSink{check_answer, &answers}, settings());
    check(answered == answers.count, "answers counted differently");
    check(answered == whole_frames(data, size), "a whole frame went unanswered");
    return 0;
}
