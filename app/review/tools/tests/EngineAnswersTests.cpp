/*
 * Feeds fixed strings to the answer selection and the progress splitter, with no child process,
 * and checks the JSON or the lines that come back. The organizer rule accepts an object or array
 * that spans several lines or stands on the last line, and otherwise gives one fixed error. The AI
 * rule looks at the last line that is not blank and turns plain text there into the error itself.
 * Most tests walk a table whose first column is printed when a row fails.
 */
#include "app/review/tools/EngineAnswers.h"
#include "app/review/tools/EngineProgressLines.h"
#include "app/review/tools/tests/EngineFailureAnswers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

// Output is judged by how it ends: JSON followed by text fails, since earlier lines are not
// searched for an answer. Encoding is judged over the whole output, so bad bytes in a log line
// spoil valid JSON after it.
TEST(EngineAnswers, OrganizerRule) {
    struct {
        const char* what;
        std::string output;
        json answer;
    } cases[] = {
        {"log lines, then JSON on the last line", "working...\nstill working\n{\"ok\": true, \"n\": 2}\n",
         {{"ok", true}, {"n", 2}}},
        {"pretty-printed over several lines", "\n{\n  \"plan\": [\n    {\"to\": \"b.pdf\"}\n  ]\n}\n\n",
         {{"plan", {{{"to", "b.pdf"}}}}}},
        {"an array", "  [1, 2]  ", json::array({1, 2})},
        {"CR LF line ends", "log\r\n{\"ok\": true}\r\n\r\n", {{"ok", true}}},
        {"lines split at a lone carriage return", "log\r{\"ok\": true}", {{"ok", true}}},
        {"plain text only", "nothing to report\nall done\n", kOrganizeFailed},
        {"nothing", "", kOrganizeFailed},
        {"only white space", " \n\t\r\n", kOrganizeFailed},
        {"a bare string", "\"word\"\n", kOrganizeFailed},
        {"a bare number last", "log\n42\n", kOrganizeFailed},
        {"JSON, then text last", "{\"ok\": true}\ntrailing words\n", kOrganizeFailed},
        {"two objects on one line", "{\"a\": 1} {\"b\": 2}", kOrganizeFailed},
        {"not UTF-8, though the last line is JSON", "\xff\xfe\n{\"ok\": true}\n", kOrganizeFailed},
    };
    for (const auto& c : cases) {
        // The parsed comparison ignores spacing and key order, so the check for a line break has
        // to look at the raw text. The pretty-printed row is the one that would fail it if the
        // script's text were passed on unchanged.
        const std::string answer = EngineAnswers::select(EngineAnswerRule::Organize, c.output);
        EXPECT_EQ(json::parse(answer), c.answer) << c.what;
        EXPECT_EQ(answer.find('\n'), std::string::npos) << c.what << ": re-encoded on one line";
    }
}

// Unlike the organizer rule, text on the last line reaches the page. The bare string keeps its
// quotes in the error because the line is taken as written, not decoded.
TEST(EngineAnswers, AIRule) {
    struct {
        const char* what;
        std::string output;
        json answer;
    } cases[] = {
        {"the last line that is not blank", "first\n{\"answer\": \"last\"}\n\n   \n\t\n",
         {{"answer", "last"}}},
        {"surrounding blanks on the JSON line", "  {\"a\": 1}\t", {{"a", 1}}},
        {"text last becomes the error", "{\"ok\": true}\nThe model is not installed.\n",
         {{"error", "The model is not installed."}}},
        {"a bare string last is text", "\"word\"\n", {{"error", "\"word\""}}},
        {"only blank lines", "\n  \n\t\n", kAIFailed},
        {"nothing", "", kAIFailed},
        {"not UTF-8", "caf\xe9\n{\"ok\": true}\n", kAIFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::parse(EngineAnswers::select(EngineAnswerRule::AI, c.output)), c.answer) << c.what;
}

TEST(EngineAnswers, AnswersAreSafeInAPageScript) {
    // A value that could end a script element or a line is escaped; it reads
    // back as the script wrote it.
    const std::string answer = EngineAnswers::select(
        EngineAnswerRule::Organize, "{\"title\": \"</script>\\u2028<b>\"}");
    EXPECT_EQ(answer, R"({"title":"\u003c\/script>\u2028\u003cb>"})");
    EXPECT_EQ(json::parse(answer)["title"], "</script>\u2028<b>");
}

TEST(EngineAnswers, ErrorTextIsEncodedWhateverItHolds) {
    // A launch failure's description may hold quotes, backslashes and bytes
    // that are not UTF-8 (a path): the answer is still one JSON object.
    const std::string message = "/opt/\"odd\" \\dir/python3: No such file or directory";
    EXPECT_EQ(json::parse(EngineAnswers::error(message)), json({{"error", message}}));
    const json broken = json::parse(EngineAnswers::error("/tmp/caf\xe9/python3: not found"));
    // The lone byte E9 becomes U+FFFD, which is EF BF BD in UTF-8. Script output with such a byte
    // is refused whole, but an error message keeps its readable rest.
    EXPECT_EQ(broken["error"], "/tmp/caf\xEF\xBF\xBD/python3: not found");
    EXPECT_EQ(EngineAnswers::failed(EngineAnswerRule::Organize),
              R"({"error":"Could not start the organizer engine."})");
}

// Whole minutes are named in minutes and other limits in seconds, so 90 seconds is not rounded to
// minutes. A limit of 300 ms reads as 1 second, never 0, and a count of one takes the singular.
TEST(EngineAnswers, TimeLimitAnswerNamesTheLimit) {
    struct {
        platform::Duration limit;
        const char* text;
    } cases[] = {
        {std::chrono::minutes(10), "The engine script ran longer than 10 minutes and was stopped."},
        {std::chrono::minutes(1), "The engine script ran longer than 1 minute and was stopped."},
        {std::chrono::seconds(90), "The engine script ran longer than 90 seconds and was stopped."},
        {std::chrono::milliseconds(300), "The engine script ran longer than 1 second and was stopped."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::parse(EngineAnswers::timedOut(c.limit))["error"], c.text);
}

TEST(EngineProgressLines, CutsTrimsAndDropsLines) {
    struct {
        const char* what;
        std::vector<std::string> feeds;
        std::vector<std::string> lines;
    } cases[] = {
        {"trimmed, CR LF included", {"  first line  \r\n"}, {"first line"}},
        {"blank lines are not progress", {"\n   \n\t\r\n"}, {}},
        {"a line over two reads", {"sec", "ond\n"}, {"second"}},
        {"several lines in one read", {"a\nb\nc\n"}, {"a", "b", "c"}},
        {"the unterminated last line never comes", {"one\ntwo", " more"}, {"one"}},
        {"a carriage return alone ends no line", {"x\r"}, {}},
        {"not UTF-8: dropped, the next one kept", {"\xff\xfe broken\n", "caf\xc3\xa9\n"}, {"caf\xc3\xa9"}},
        {"a character cut between reads", {"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        // A splitter keeps the unfinished end of one feed for the next, so each row needs a new
        // one. "sec" yields nothing until "ond\n" completes it, and C3 at the end of a read is
        // valid UTF-8 only once A9 has joined it.
        EngineProgressLines splitter;
        std::vector<std::string> got;
        for (const auto& feed : c.feeds)
            for (auto& line : splitter.feed(feed)) got.push_back(line);
        EXPECT_EQ(got, c.lines) << c.what;
    }
}
