// The request side of the agent bridge: what a head is read as, where the
// token may stand, the order of 400, 401 and 404, the "+" repair of paths,
// the exact bytes of an answer, and one request over the real listener.
#include "app/agent/AgentBridge.h"
#include "app/agent/AgentBridgeRequest.h"

#include "platform/FileIO.h"
#include "platform/net/LoopbackHeadServer.h"
#include "platform/testing/ManualDispatcher.h"
#include "platform/testing/TestHome.h"
#include "platform/url/UrlComponents.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the build compiles test files together.
namespace agent_bridge_request_tests {

namespace fs = std::filesystem;
using Outcome = AgentBridgeRequest::Outcome;

// 64 characters, and the cases below depend on that length and on the lower-case letters. It needs
// no escaping in a query.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The answer side of a connection, keeping every answer it was given.
class RecordingConnection final : public platform::net::HeadConnection {
public:
    std::vector<std::string> answers;
    void respond(std::string bytes) override { answers.push_back(std::move(bytes)); }
};

struct Answer {
    std::string statusLine;
    std::string head;
    nlohmann::json body;
};

// Splits an answer at its first blank line. The status line is the head up to its first line
// break. The body is parsed without exceptions, so a body that is not JSON gives a discarded value
// and fails the comparison instead of ending the test.
Answer readAnswer(const std::string &bytes) {
    Answer out;
    const auto end = bytes.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << bytes;
    // The cut leaves out the line break that ended the last header, so a search for a header has
    // to anchor on the break before it.
    out.head = bytes.substr(0, end);
    out.statusLine = out.head.substr(0, out.head.find("\r\n"));
    out.body = nlohmann::json::parse(bytes.substr(end + 4), nullptr, false);
    return out;
}

// Appends with "?" or "&" depending on whether the target has a query already: "/status" becomes
// "/status?token=...", and "/open?page=1" would become "/open?page=1&token=...".
std::string withToken(const std::string &target) {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken;
}

TEST(AgentBridgeRequest, TheRequestLineMustBeGetWithATargetThatParses) {
    // The refused heads that have a target mostly carry the right token, so their refusal comes
    // from the request line. Those without a token show the order: they give badRequest, not
    // unauthorized.
    struct Case {
        std::string head;
        Outcome want;
    } cases[] = {
        {"GET " + withToken("/status") + " HTTP/1.1", Outcome::accepted},
        {"GET " + withToken("/status"), Outcome::accepted}, // no version: not examined
        {"POST " + withToken("/status") + " HTTP/1.1", Outcome::badRequest},
        {"get " + withToken("/status") + " HTTP/1.1", Outcome::badRequest},
        {"GET", Outcome::badRequest},
        {"", Outcome::badRequest},
        // Split at every single blank: two blanks leave an empty target.
        {"GET  " + withToken("/status") + " HTTP/1.1", Outcome::badRequest},
        {"GET " + withToken("/status|x") + " HTTP/1.1", Outcome::badRequest},
        {"GET " + withToken("/st%zzatus") + " HTTP/1.1", Outcome::badRequest},
        // An ill-formed byte becomes U+FFFD, which no target may carry raw.
        {"GET " +
             withToken("/st\xFF"
                       "atus") +
             " HTTP/1.1",
         Outcome::badRequest},
        // Another method is refused before the token is looked at.
        {"DELETE /status HTTP/1.1", Outcome::badRequest},
    };
    // The Host line is appended to every head, so the empty case is not empty input but a head
    // whose first line is empty.
    for (const auto &c : cases)
        EXPECT_EQ(AgentBridgeRequest::parse(c.head + "\r\nHost: 127.0.0.1", kToken).outcome, c.want)
            << c.head;
}

TEST(AgentBridgeRequest, TheTokenMayStandInTheQueryOrTheAuthorizationHeader) {
    // As long as the real token, so a comparison of lengths alone could not turn it down.
    const std::string wrong(64, 'f');
    // The word Bearer is optional and its letter case is ignored, and so are extra blanks around
    // the value. A tab after Bearer is not a blank here, and a header value needs a blank after
    // the colon. Either place is enough by itself, so a wrong token in one does not spoil a right
    // one in the other.
    struct Case {
        std::string target;
        std::vector<std::string> headers;
        Outcome want;
    } cases[] = {
        {"/status?token=" + kToken, {}, Outcome::accepted},
        {"/status", {"Authorization: Bearer " + kToken}, Outcome::accepted},
        {"/status", {"Authorization: " + kToken}, Outcome::accepted},
        {"/status", {"aUTHORIZATION:   Bearer   " + kToken + "  "}, Outcome::accepted},
        {"/status", {"Host: x", "authorization: bearer " + kToken}, Outcome::accepted},
        // A wrong query token does not hide a right header, nor the reverse.
        {"/status?token=" + wrong, {"Authorization: Bearer " + kToken}, Outcome::accepted},
        {"/status?token=" + kToken, {"Authorization: Bearer " + wrong}, Outcome::accepted},
        {"/status", {}, Outcome::unauthorized},
        {"/status?token=", {}, Outcome::unauthorized},
        {"/status?token=" + wrong, {}, Outcome::unauthorized},
        // Exact comparison: letter case, a prefix, one character more.
        {"/status?token=0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
         {},
         Outcome::unauthorized},
        {"/status?token=" + kToken.substr(0, 63), {}, Outcome::unauthorized},
        {"/status?token=" + kToken + "0", {}, Outcome::unauthorized},
        {"/status?Token=" + kToken, {}, Outcome::unauthorized},
        // A header without a value yields its own name; only the first
        // Authorization line counts; the name must be the whole field name.
        {"/status", {"Authorization:"}, Outcome::unauthorized},
        {"/status",
         {"Authorization: Bearer " + wrong, "Authorization: " + kToken},
         Outcome::unauthorized},
        {"/status", {"X-Authorization: " + kToken}, Outcome::unauthorized},
        {"/status", {"Authorization:" + kToken}, Outcome::unauthorized},
        {"/status", {"Authorization: Bearer\t" + kToken}, Outcome::unauthorized},
    };
    for (const auto &c : cases) {
        // Lines are joined by line breaks with none at the end, the form in which parse() takes a
        // head: without the closing blank line.
        std::string head = "GET " + c.target + " HTTP/1.1";
        for (const auto &h : c.headers)
            head += "\r\n" + h;
        EXPECT_EQ(AgentBridgeRequest::parse(head, kToken).outcome, c.want) << head;
    }
    // A launch token that is empty accepts nothing, not even an empty one.
    EXPECT_EQ(
        AgentBridgeRequest::parse("GET /status?token= HTTP/1.1\r\nAuthorization: ", "").outcome,
        Outcome::unauthorized);
}

TEST(AgentBridgeRequest, QueryItemsAreDecodedAndTheLaterOfTwoWins) {
    // One target carries all the query rules. "page" comes twice and 7 replaces 1; "flag" has no
    // "=" and gives an empty text; in "a%2Bb+c%26d" the escaped "&" does not split the item,
    // because decoding comes after splitting.
    const auto request = AgentBridgeRequest::parse(
        "GET /go%20to?page=1&flag&empty=&page=7&name=a%2Bb+c%26d&token=" + kToken + " HTTP/1.1",
        kToken);
    ASSERT_EQ(request.outcome, Outcome::accepted);
    // The path is decoded too, so later comparisons see a blank where the client wrote %20.
    EXPECT_EQ(request.path, "/go to");
    // The "+" in name stays a plus, since only the path keys get the blank repair. The token
    // remains in the query after it was checked.
    const AgentQuery want = {
        {"page", "7"}, {"flag", ""}, {"empty", ""}, {"name", "a+b+c&d"}, {"token", kToken}};
    EXPECT_EQ(request.query, want);
}

// A client that writes blanks as "+" still reaches the file; a real "+" in a
// name is kept; each "|"-separated piece is judged alone.
TEST(AgentBridgeRequest, PlusInPathsIsReadAsABlankOnlyWhereThatFormExists) {
    const fs::path dir = qmtest::makeScratchDir("plus");
    // Three situations for a "+" in a name: only the blank form exists, both forms exist, and, for
    // the name not created here, neither exists.
    for (const char *name : {"only blank.pdf", "both+forms.pdf", "both forms.pdf"})
        std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "a folder");
    std::ofstream(qmtest::testHome() / "home doc.pdf") << "x";
    const std::string d = dir.string();

    // For "paths" the pieces are judged in turn: the first is repaired, the second exists as
    // written and stays, the empty one and "x+y" pass unchanged, and the last is repaired because
    // a folder counts as existing. The bars, doubled one included, come back as they were.
    struct Case {
        const char *key;
        std::string value;
        std::string want;
    } cases[] = {
        {"path", d + "/only+blank.pdf", d + "/only blank.pdf"},
        {"path", d + "/both+forms.pdf", d + "/both+forms.pdf"},
        {"path", d + "/neither+form.pdf", d + "/neither+form.pdf"},
        {"path", d + "/a+folder", d + "/a folder"},
        // "~" is expanded for the look only; the value keeps it.
        {"path", "~/home+doc.pdf", "~/home doc.pdf"},
        {"paths", d + "/only+blank.pdf|" + d + "/both+forms.pdf||x+y|" + d + "/a+folder",
         d + "/only blank.pdf|" + d + "/both+forms.pdf||x+y|" + d + "/a folder"},
        // Another key is never repaired.
        {"file", d + "/only+blank.pdf", d + "/only+blank.pdf"},
    };
    for (const auto &c : cases) {
        // Encoding carries each value through the request line as one query item, so what is
        // compared below is the decoded and repaired text.
        const std::string target = "/open?" + std::string(c.key) + "=" +
                                   platform::percentEncodeQueryPart(c.value) + "&token=" + kToken;
        const auto request = AgentBridgeRequest::parse("GET " + target + " HTTP/1.1", kToken);
        ASSERT_EQ(request.outcome, Outcome::accepted) << target;
        EXPECT_EQ(request.query.at(c.key), c.want) << c.value;
    }
}

TEST(AgentBridgeRequest, IllFormedBytesBecomeOneReplacementEach) {
    // The three bytes that encode U+FFFD in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // Bytes that begin a valid character but are cut short share one replacement: E2 82 gives one.
    // Bytes that cannot begin a valid character are replaced one by one: C0 AF gives two, ED A0 80
    // three. The literal "a\xFF" stands apart from "b" because a hex escape takes in every hex
    // digit that follows it.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"a\xE2\x82", "a" + r},              // cut off at the end
        {"a\xE2\x82z", "a" + r + "z"},       // cut off by an ASCII byte
        {"\xC0\xAF", r + r},                 // overlong
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\x80\x80", r + r},                 // stray continuation bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(AgentBridgeRequest::repairUtf8(c.in), c.want) << c.in;
}

// Compares whole strings, so header order, line breaks and key order are all part of what clients
// get.
TEST(AgentBridgeRequest, AnswersAreExactBytes) {
    // The length counts the escaped text: each "/" is sent as two bytes, so the body has 27 bytes
    // and not 25. Keys come out sorted, "ok" before "path", although they are given the other way
    // round.
    EXPECT_EQ(AgentBridgeRequest::answer(200, {{"path", "/a/b"}, {"ok", true}}),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 27\r\n"
              "Connection: close\r\n"
              "\r\n"
              "{\"ok\":true,\"path\":\"\\/a\\/b\"}");
    // An error body is an ordinary answer built from failure(). Its 43 bytes again have the keys
    // in sorted order, "error" first.
    EXPECT_EQ(AgentBridgeRequest::answer(401, AgentBridgeRequest::failure("bad or missing token")),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
              "Content-Length: 43\r\nConnection: close\r\n\r\n"
              "{\"error\":\"bad or missing token\",\"ok\":false}");
    struct Case {
        int status;
        std::string line;
    } lines[] = {{404, "HTTP/1.1 404 Not Found"},
                 {400, "HTTP/1.1 400 Bad Request"},
                 {500, "HTTP/1.1 500 Bad Request"}};
    for (const auto &c : lines)
        EXPECT_EQ(readAnswer(AgentBridgeRequest::answer(c.status, {})).statusLine, c.line);

    // Nested values, keys in byte order, escapes JSON needs, "/" in keys too.
    EXPECT_EQ(AgentBridgeRequest::bodyText(
                  {{"z", {{"b/c", 1}, {"a", {"x\"y", nullptr}}}}, {"A", "line\nbreak"}}),
              "{\"A\":\"line\\nbreak\",\"z\":{\"a\":[\"x\\\"y\",null],\"b\\/c\":1}}");
    // Text that is not UTF-8 cannot be serialised: the body is "{}".
    EXPECT_EQ(AgentBridgeRequest::answer(200, {{"path", "/a\xFF"}}),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\n{}");
}

// Routing with a recorded connection: no socket, every queue run by hand.
class AgentBridgeRoute : public ::testing::Test {
protected:
    // The dispatcher is installed before the bridge is created, so whatever the bridge posts lands
    // in queues the test controls. The host is handed over without start(), so no listener is
    // opened.
    void SetUp() override {
        dispatcher_ = qmtest::ManualDispatcher::install();
        bridge_ = std::make_unique<AgentBridge>(kToken);
        // The host functions read the fixture's fields when they are called. A test can change
        // alive_ or currentDoc_ between two requests without setting the host again.
        host_.appAlive = [this] { return alive_; };
        host_.currentDocPath = [this] { return currentDoc_; };
        host_.windows = [] { return std::vector<std::shared_ptr<ReviewWC>>{}; };
        bridge_->setHostForTesting(host_);
    }

    // What the bridge answered to one head, after every queue ran.
    std::vector<Answer> send(const std::string &head) {
        // A new connection for each head, so the answers returned belong to that request alone.
        auto connection = std::make_shared<RecordingConnection>();
        bridge_->route(head, connection);
        // An accepted request is answered only once the queues run. Without this the list would be
        // empty for everything but a refusal.
        dispatcher_->runUntilIdle();
        std::vector<Answer> out;
        for (const auto &bytes : connection->answers)
            out.push_back(readAnswer(bytes));
        return out;
    }

    // Declared before bridge_, and members are destroyed in reverse order, so the bridge goes
    // first while the dispatcher is still held.
    std::shared_ptr<qmtest::ManualDispatcher> dispatcher_;
    std::unique_ptr<AgentBridge> bridge_;
    AgentBridgeHost host_;
    bool alive_ = true;
    std::optional<std::string> currentDoc_;
};

TEST_F(AgentBridgeRoute, TheTokenIsCheckedBeforeThePath) {
    // The first two cases ask for the same unknown path: without a token it is 401, with one 404.
    // The PUT case has a valid token and still gets 400, so the method is judged before the path
    // is looked up.
    struct Case {
        std::string head;
        std::string statusLine;
        nlohmann::json body;
    } cases[] = {
        {"GET /nowhere HTTP/1.1",
         "HTTP/1.1 401 Unauthorized",
         {{"ok", false}, {"error", "bad or missing token"}}},
        {"GET " + withToken("/nowhere") + " HTTP/1.1",
         "HTTP/1.1 404 Not Found",
         {{"ok", false}, {"error", "unknown endpoint /nowhere"}}},
        // Paths are compared exactly: no trailing slash, no other case.
        {"GET " + withToken("/status/") + " HTTP/1.1",
         "HTTP/1.1 404 Not Found",
         {{"ok", false}, {"error", "unknown endpoint /status/"}}},
        {"GET " + withToken("/Status") + " HTTP/1.1",
         "HTTP/1.1 404 Not Found",
         {{"ok", false}, {"error", "unknown endpoint /Status"}}},
        {"GET " + withToken("/a%20b") + " HTTP/1.1",
         "HTTP/1.1 404 Not Found",
         {{"ok", false}, {"error", "unknown endpoint /a b"}}},
        {"PUT " + withToken("/status") + " HTTP/1.1",
         "HTTP/1.1 400 Bad Request",
         {{"ok", false}, {"error", "bad request"}}},
    };
    for (const auto &c : cases) {
        const auto answers = send(c.head);
        ASSERT_EQ(answers.size(), 1u) << c.head;
        EXPECT_EQ(answers[0].statusLine, c.statusLine) << c.head;
        EXPECT_EQ(answers[0].body, c.body) << c.head;
        // The line break in front makes sure that a header starts here and that the words are not
        // part of another value.
        EXPECT_NE(answers[0].head.find("\r\nConnection: close"), std::string::npos);
    }
}

TEST_F(AgentBridgeRoute, RefusalsAreAnsweredAtOnceAndAcceptedRequestsOnTheMainQueue) {
    auto connection = std::make_shared<RecordingConnection>();
    bridge_->route("GET /status HTTP/1.1", connection);
    EXPECT_EQ(connection->answers.size(), 1u); // 401 without any queue running

    // A second connection keeps the count of the accepted request apart from the refusal above.
    connection = std::make_shared<RecordingConnection>();
    bridge_->route("GET " + withToken("/status") + " HTTP/1.1", connection);
    EXPECT_TRUE(connection->answers.empty());
    // Together with the empty list this shows that route() returned with the work still queued,
    // and that running the queue is what produces the answer.
    EXPECT_GT(dispatcher_->pendingJobs(), 0u);
    dispatcher_->runUntilIdle();
    EXPECT_EQ(connection->answers.size(), 1u);
}

TEST_F(AgentBridgeRoute, StatusNamesTheProcessAndTheCurrentDocument) {
    // Both states of the host: no document open, then one.
    for (const auto &doc : {std::optional<std::string>(), std::optional<std::string>("/d/a.pdf")}) {
        currentDoc_ = doc;
        const auto answers = send("GET /status HTTP/1.1\r\nAuthorization: Bearer " + kToken);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
        const auto &body = answers[0].body;
        ASSERT_TRUE(body.is_object());
        // The seven are ok, app, pid, windows, version, build and current_document. A key added to
        // the answer has to be added here as well.
        EXPECT_EQ(body.size(), 7u) << body.dump();
        // The fallback given to each value() call differs from the expected value, so a key that
        // is absent fails instead of passing by default.
        EXPECT_EQ(body.value("ok", false), true);
        EXPECT_EQ(body.value("app", ""), kBrand.name);
        EXPECT_EQ(body.value("pid", 0), static_cast<int>(::getpid()));
        EXPECT_EQ(body.value("windows", -1), 0);
        EXPECT_TRUE(body.contains("version") && body["version"].is_string());
        EXPECT_TRUE(body.contains("build") && body["build"].is_string());
        // With no document the key is still there and holds null, so a client need not test for
        // its presence.
        EXPECT_EQ(body["current_document"], doc ? nlohmann::json(*doc) : nlohmann::json(nullptr));
    }
}

TEST_F(AgentBridgeRoute, AGoneApplicationIsAnsweredShuttingDown) {
    const nlohmann::json shuttingDown = {{"ok", false}, {"error", "app is shutting down"}};
    // The unknown path is answered with 200 and the same text, not 404: whether the application is
    // alive is asked before the path is looked up.
    for (const char *path : {"/status", "/windows", "/nowhere"}) {
        alive_ = false;
        auto answers = send("GET " + withToken(path) + " HTTP/1.1");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(answers[0].body, shuttingDown) << path;
    }
    // A host that never said how to tell counts as gone.
    bridge_->setHostForTesting({});
    // The host set just above has no appAlive function at all, which must be handled without
    // calling it.
    auto answers = send("GET " + withToken("/status") + " HTTP/1.1");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, shuttingDown);
}

// One request over a real socket: the file written at start names the port
// and token a client needs, and the answer comes back whole.
TEST(AgentBridgeListener, AClientThatReadsTheBridgeFileIsAnswered) {
    auto dispatcher = qmtest::ManualDispatcher::install();
    const fs::path file = qmtest::makeScratchDir("listener") / "bridge.json";
    ::setenv("QMR_BRIDGE_FILE", file.c_str(), 1);
    // The environment variable is set by now, so the record that start() writes goes into the
    // scratch folder. This bridge is given no token; the test learns it from the file, as a client
    // would.
    AgentBridge bridge;
    AgentBridgeHost host;
    // Needed for a real answer: without it /status would report that the application is shutting
    // down.
    host.appAlive = [] { return true; };
    bridge.start(host);
    // The port is looked at only after the queues have run, so that work posted by start() is
    // done.
    dispatcher->runUntilIdle();
    ASSERT_NE(bridge.port(), 0);

    // A file that is absent reads as empty text, and parsing does not throw, so either failure
    // shows up at the is_object check.
    const auto record =
        nlohmann::json::parse(platform::FileIO::read(file).value_or(""), nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.value("port", 0), bridge.port());
    const std::string token = record.value("token", "");
    EXPECT_EQ(token, bridge.token());

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port and the address go into the structure in network byte order, hence the conversions.
    address.sin_port = htons(static_cast<std::uint16_t>(record.value("port", 0)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Unlike the heads handed to parse() elsewhere, this one ends with a blank line, which marks
    // the end of the head on a real connection.
    const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                token + "\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::string received;
    // A limit in real time, because the socket does not follow the manual dispatcher. It is
    // reached only when the answer does not come.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each turn first runs the queues and then waits at most 20 milliseconds for bytes. Both are
    // needed: an accepted request is answered from the main queue, which nobody else runs here, so
    // one long blocking read would wait for an answer that could not be made.
    while (std::chrono::steady_clock::now() < giveUp) {
        dispatcher->runUntilIdle();
        pollfd ready{fd, POLLIN, 0};
        // A timeout and an error both lead to another turn, and the deadline above ends the loop.
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        char chunk[4096];
        // The answer may arrive in several pieces, so reading goes on until the peer closes, which
        // the bridge announces with "Connection: close".
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break; // closed after the answer
        received.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    const Answer answer = readAnswer(received);
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    // The bridge runs inside the test process, so the pid it reports has to be the test's own.
    EXPECT_EQ(answer.body.value("pid", 0), static_cast<int>(::getpid()));

    bridge.stop();
    // Stopping removes the record, so no client finds a port where nothing listens any more.
    EXPECT_FALSE(fs::exists(file));
    ::unsetenv("QMR_BRIDGE_FILE");
}

} // namespace agent_bridge_request_tests
