// Requests through the dispatcher to the real script layer: the origin check first, the
// plug-in's answers and failures as JSON, bad requests refused, device calls one at a time.
#include "bridge/dispatch.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "bridge/serve.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace {

// The one origin most tests use. The origins file lists it with padding and a trailing slash, so
// requests from it being accepted show that the listing is trimmed and the slash dropped before
// comparison.
constexpr char bank[] = "https://bank.example";

class Dispatch : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the new
        // directory's name; each test gets its own directory, origins file and lock file.
        char pattern[] = "/tmp/rz-bridge-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        // The first origin file never exists; the tests still passing shows that a missing file is
        // skipped and the next one is read.
        settings_.origin_files = {directory_ + "/missing", directory_ + "/origins"};
        settings_.lock_path = directory_ + "/device.lock";
        // The file mixes a comment line, padding, a trailing slash, a blank line and a literal
        // null; AnOriginNotListedReachesNothing expects "null" to be refused although it is listed
        // here.
        std::ofstream(directory_ + "/origins")
            << "# the bank\n  https://bank.example/  \n\nhttps://other.example\nnull\n";
    }
    void TearDown() override {
        // Removes the temporary directory and everything the test left in it, the lock file
        // included.
        std::system(("rm -rf " + directory_).c_str());
        // The requester is process-wide dialog state; clearing it keeps one test's asker from
        // leaking into the next, which the empty-requester checks of
        // AnOriginNotListedReachesNothing depend on.
        dialog_set_requester(nullptr);
    }

    std::string ask(const std::string& origin, const std::string& method,
                    const std::string& args = "[]") {
        // Every request carries id 7, so every answer must echo it; origin and method are pasted
        // in unescaped, so they must not contain quotes or backslashes.
        return bridge_answer(R"({"id":7,"origin":")" + origin + R"(","method":")" + method +
                                 R"(","args":)" + args + "}",
                             settings_);
    }

    std::string directory_;
    BridgeSettings settings_;
};

// Methods with no return value answer with the id alone, mistyped or miscounted arguments get
// "wrong arguments", and names not served, HasMethod among them, get "unknown method".
TEST_F(Dispatch, AnswersAsThePluginDoes) {
    struct Case {
        const char* method;
        const char* args;
        const char* answer;
    } cases[] = {
        {"getVersion", "[]", R"({"id":7,"result":"1.5.6.357_FF360__VCC"})"},
        {"showVersion", "[1,2,3]", R"({"id":7})"},
        {"setDeviceType", R"(["card"])", R"({"id":7,"result":"0"})"},
        {"setDeviceType", "[5]", R"({"id":7})"},
        {"setDeviceType", R"([""])", R"({"id":7,"result":"1"})"},
        {"makeSign", "[]", R"({"id":7,"error":"wrong arguments"})"},
        {"makeSign", R"(["a","b"])", R"({"id":7,"error":"wrong arguments"})"},
        {"setParam", R"(["BTN_OK"])", R"({"id":7,"error":"wrong arguments"})"},
        {"getSignature", "[null]", R"({"id":7,"error":"wrong arguments"})"},
        {"getSignature", "[{}]", R"({"id":7,"error":"wrong arguments"})"},
        {"getNonstandardStored", "[[1]]", R"({"id":7,"error":"wrong arguments"})"},
        {"getCertificateBase64", "[true]", R"({"id":7,"error":"wrong arguments"})"},
        {"foo", "[]", R"({"id":7,"error":"unknown method"})"},
        {"HasMethod", "[]", R"({"id":7,"error":"unknown method"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(bank, c.method, c.args), c.answer) << c.method << c.args;
}

TEST_F(Dispatch, ArgumentsConvertAsFromTheBrowser) {
    // setParam stores 8-bit text: U+0151 becomes F5 as in the plug-in.
    EXPECT_EQ(ask(bank, "setParam", R"(["BTN_CANCEL","M\u0151gse"])"), R"({"id":7})");
    // The stored text is the single byte F5 in place of the two-byte UTF-8 form the JSON parser
    // produces for U+0151.
    EXPECT_STREQ(message_lookup("BTN_CANCEL"), "M\xF5gse");
    // A number where a text is expected is the empty text: nothing is set.
    EXPECT_EQ(ask(bank, "setParam", R"(["BTN_CANCEL",42])"), R"({"id":7})");
    // Still the earlier value, so the number did not overwrite it.
    EXPECT_STREQ(message_lookup("BTN_CANCEL"), "M\xF5gse");
    // The message table is process-wide, so a plain text is put back for the tests that follow.
    message_table_set("BTN_CANCEL", "Cancel");
}

TEST_F(Dispatch, AnOriginNotListedReachesNothing) {
    const char* origins[] = {
        "https://evil.example", "http://bank.example", "https://bank.example:444", "null", "",
        "https://BANK.example"};
    // Each refused origin must leave both the message table and the dialog requester untouched;
    // the list covers another host, another scheme, another port, the listed literal null, the
    // empty origin and a difference only in case.
    for (const char* origin : origins) {
        EXPECT_EQ(ask(origin, "setParam", R"(["BTN_OK","Hacked"])"),
                  R"({"id":7,"error":"origin not allowed"})")
            << origin;
        EXPECT_STREQ(message_lookup("BTN_OK"), "OK") << origin;
        EXPECT_STREQ(dialog_requester(), "") << origin;
    }
    // Refused before the method is even looked up.
    EXPECT_EQ(ask("https://evil.example", "foo"), R"({"id":7,"error":"origin not allowed"})");
    // A listed origin other than the first is served too, and a granted request records its origin
    // as the dialog requester.
    EXPECT_EQ(ask("https://other.example", "getVersion"),
              R"({"id":7,"result":"1.5.6.357_FF360__VCC"})");
    EXPECT_STREQ(dialog_requester(), "https://other.example") << "the dialogs name the asker";
}

TEST_F(Dispatch, BadRequestsGetAnErrorAnswer) {
    struct Case {
        const char* request;
        const char* answer;
    } cases[] = {
        {"", R"({"id":null,"error":"message is not JSON"})"},
        {"{\"id\":1,", R"({"id":null,"error":"message is not JSON"})"},
        {"[1]", R"({"id":null,"error":"message is not a request"})"},
        {R"({"id":3,"method":"getVersion"})", R"({"id":3,"error":"message is not a request"})"},
        {R"({"id":3,"origin":1,"method":"getVersion"})",
         R"({"id":3,"error":"message is not a request"})"},
        {R"({"id":3,"origin":"https://bank.example","method":["getVersion"]})",
         R"({"id":3,"error":"message is not a request"})"},
        {R"({"id":3,"origin":"https://bank.example","method":"getVersion","args":"x"})",
         R"({"id":3,"error":"message is not a request"})"},
        {R"({"id":"x","origin":"https://bank.example","method":"getVersion"})",
         R"({"id":null,"result":"1.5.6.357_FF360__VCC"})"},
    };
    // These go through bridge_answer directly, so that malformed text can be sent. The id is
    // echoed only when it parsed as a number and is null otherwise, and a request without args is
    // still answered.
    for (const Case& c : cases) EXPECT_EQ(bridge_answer(c.request, settings_), c.answer);
}

TEST_F(Dispatch, ADeviceCallWaitsForAnotherPagesDeviceCall) {
    // The type set here is put back to empty at the end so the process-wide setting does not carry
    // into later tests.
    ask(bank, "setDeviceType", R"(["TOKEN"])");  // no token here: nothing else is touched
    // An exclusive flock on the lock file, taken through a separate descriptor, plays another
    // page's device call in progress.
    const int other_page = open(settings_.lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(other_page, LOCK_EX), 0);
    // launch::async runs the request on its own thread, so the test can watch it block.
    auto call = std::async(std::launch::async, [&] { return ask(bank, "getDeviceType"); });
    // Still unfinished after 300 ms shows the call is waiting on the lock.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // A call that reaches no device is not held up.
    EXPECT_EQ(ask(bank, "getVersion"), R"({"id":7,"result":"1.5.6.357_FF360__VCC"})");
    // Closing the descriptor releases the flock, which lets the waiting call finish; get then
    // waits for its answer.
    close(other_page);
    EXPECT_EQ(call.get(), R"({"id":7,"result":""})");
    ask(bank, "setDeviceType", R"([""])");
}

TEST_F(Dispatch, TheLoopAnswersEveryFrameInOrderAndEndsWithTheStream) {
    // A frame is a 4-byte length in the machine's own byte order followed by the body, the same
    // layout the framing tests check.
    const auto frame = [](const std::string& body) {
        uint32_t length = static_cast<uint32_t>(body.size());
        return std::string(reinterpret_cast<char*>(&length), 4) + body;
    };
    struct Pipe {
        std::string in, out;
        size_t at = 0;
    } pipe;
    // Five frames: a good request, non-JSON, one byte over the size limit, a method that answers
    // with the id alone, and a last one whose body is cut.
    pipe.in = frame(R"({"id":1,"origin":"https://bank.example","method":"getVersion"})") +
              frame("not json") + frame(std::string(message_size_limit + 1, ' ')) +
              frame(R"({"id":2,"origin":"https://bank.example","method":"clear"})") +
              frame("{\"id\":3");  // cut short: the stream ends here
    // Dropping the last two bytes leaves the final prefix promising more than follows, so the loop
    // meets the end of the stream mid-frame.
    pipe.in.resize(pipe.in.size() - 2);
    // Captureless lambdas convert to the plain function pointers that ByteSource and ByteSink
    // hold, and the context pointer carries the pipe; the source returns 0 once all input is
    // consumed.
    ByteSource source{[](void* context, char* buffer, size_t size) {
                          auto* p = static_cast<Pipe*>(context);
                          size_t count = std::min(size, p->in.size() - p->at);
                          p->in.copy(buffer, count, p->at);
                          p->at += count;
                          return count;
                      },
                      &pipe};
    ByteSink sink{[](void* context, const char* buffer, size_t size) {
                      static_cast<Pipe*>(context)->out.append(buffer, size);
                      return true;
                  },
                  &pipe};
    // The expected 4 matches the four answers written: errors do not stop the loop, and the cut
    // frame gets no answer.
    EXPECT_EQ(bridge_serve(source, sink, settings_), 4);
    EXPECT_EQ(pipe.out, frame(R"({"id":1,"result":"1.5.6.357_FF360__VCC"})") +
                            frame(R"({"id":null,"error":"message is not JSON"})") +
                            frame(R"({"id":null,"error":"message longer than 1 MiB"})") +
                            frame(R"({"id":2})"));
}

}  // namespace
