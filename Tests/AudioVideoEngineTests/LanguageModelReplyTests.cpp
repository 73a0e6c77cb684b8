// The language model's reply is bytes from outside: it is read under size
// and depth limits, and a reply that is refused is one more bad answer: the
// draft notes stand and the log says why.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AudioVideoEngine/Podcast/AudioVideoPipeline.h"
#include "AudioVideoEngine/Speech/LanguageModel.h"
#include "AudioVideoEngineTests/EpisodeFixtures.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/LoopbackHTTPServer.h"
#include "TestSupport/PeakMemory.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace tessary;
using namespace tessary::testing::episode;
namespace fs = std::filesystem;

namespace {

// The length always matches the body, so the HTTP layer has nothing to object to and a refusal
// must come from the body itself.
std::string okResponse(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Gives {"choices":[{"message":{...}}]} around the content. Going through dump() escapes quotes
// and control characters, which a hand-written literal would have to do itself.
std::string chatReply(const nlohmann::json& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// --- Hostile replies ----------------------------------------------------------

struct HostileCase {
    const char* name;
    std::string body;
    // Prints the name only; a failing case would otherwise put up to 16 MB of brackets in the log.
    friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
};

class LanguageModelHostileReply : public ::testing::TestWithParam<HostileCase> {};

// Unbounded, 16 MB of "[" took 1.4 GB and many seconds per question.
TEST_P(LanguageModelHostileReply, IsRefusedQuicklyInLittleMemory) {
    // Built before the memory reading starts, and outliving the server whose handler refers to it.
    const std::string response = okResponse(GetParam().body);
    tessary::testing::LoopbackHTTPServer server([&response](const std::string&) { return response; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";

    const tessary::testing::PeakMemory memory;
    const auto started = std::chrono::steady_clock::now();
    // No text may come back. The refusal has to reach the caller as an empty answer, not as an
    // exception.
    EXPECT_FALSE(language_model::Conversation(url).ask("i", "p"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The server's own copy of the response counts too (up to 16 MB).
    EXPECT_LT(memory.addedMB(), 48) << "peak " << memory.peakMB() << " MB";
    EXPECT_LT(seconds, 3);
}

// None of these bodies closes what it opens, so a parser without a depth limit goes one level
// deeper at each bracket. The first is 64 bytes short of 1 MiB; the second is 5 bytes times
// 200000, a million bytes at 200000 levels; the third hides its brackets where the message text
// belongs; the last adds sheer size.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageModelHostileReply,
    ::testing::Values(HostileCase{"OpenArrays", std::string((1u << 20) - 64, '[')},
                      HostileCase{"OpenObjects", repeated(R"({"a":)", 200'000)},
                      HostileCase{"NestedInsideTheMessage", R"({"choices":[{"message":{"content":)" +
                                                                std::string(1'000'000, '[')},
                      HostileCase{"SixteenMegabytes", std::string(16u << 20, '[')}),
    tessary::testing::CaseName());

// --- What is read from a reply -------------------------------------------------

struct ReplyCase {
    const char* name;
    std::string body;
    std::optional<std::string> text;  // the reply's text, or nothing when refused
    std::string problem;              // part of the reason given for a refusal
    friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }
};

class LanguageModelReplyText : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LanguageModelReplyText, TakesTheFirstChoicesTextOrSaysWhyNot) {
    const ReplyCase& c = GetParam();
    // Cases with a text must return exactly that. The others must throw ReplyError; an exception
    // of another type is not caught below and fails the test.
    if (c.text) {
        EXPECT_EQ(language_model::replyText(c.body), *c.text);
        return;
    }
    try {
        const std::string text = language_model::replyText(c.body);
        ADD_FAILURE() << "read as \"" << text << '"';
    } catch (const language_model::ReplyError& error) {
        // Only a part of the message is compared, so figures such as the limit itself can change
        // without touching the table.
        EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
    }
}

// The server extras nest 8 levels deep, counting objects and arrays, and must pass. "TooDeep"
// opens 4 levels before its 100 arrays, 104 in all, and closes every one, so it is valid JSON
// refused for depth alone. "TooLarge" is likewise well formed, with 2097152 letters of content.
// The last three parse without trouble but have no string where the first choice's text should be.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageModelReplyText,
    ::testing::Values(
        ReplyCase{"Plain", chatReply("  Hello there.\n"), "Hello there.", ""},
        ReplyCase{"FirstChoiceOnly",
                  R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}],"usage":{"total_tokens":9}})",
                  "one", ""},
        ReplyCase{"ControlsDropped", chatReply("\x1b[2JHi\u202E"), "[2JHi", ""},
        ReplyCase{"ServerExtrasWithinTheDepth",
                  R"({"choices":[{"message":{"content":"ok"},"logprobs":{"content":[{"top_logprobs":[{"token":"ok"}]}]}}]})",
                  "ok", ""},
        ReplyCase{"NotJSON", "<html>busy</html>", std::nullopt, "not valid JSON"},
        ReplyCase{"TooDeep", R"({"choices":[{"message":{"content":"ok","x":)" + std::string(100, '[') +
                                 std::string(100, ']') + "}}]}",
                  std::nullopt, "nested deeper than"},
        ReplyCase{"TooLarge", chatReply(std::string(2u << 20, 'a')), std::nullopt, "larger than"},
        ReplyCase{"NoChoices", R"({"choices":[]})", std::nullopt, "no message text"},
        ReplyCase{"ContentNotText", R"({"choices":[{"message":{"content":7}}]})", std::nullopt, "no message text"},
        ReplyCase{"NotAnObject", R"(["choices"])", std::nullopt, "no message text"}),
    tessary::testing::CaseName());

// --- In an episode -------------------------------------------------------------

TEST(LanguageModelHostileReply, TheEpisodeKeepsTheDraftAndTheLogSaysWhy) {
    // Four levels are open before the 50000 arrays begin, so the limit of 32 is passed within the
    // first few dozen bytes of content.
    const std::string deep = R"({"choices":[{"message":{"content":)" + std::string(50'000, '[');
    // The same reply goes to whatever is asked, so no question can succeed and let the model's
    // notes through.
    tessary::testing::LoopbackHTTPServer server([&deep](const std::string&) { return okResponse(deep); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
    // The request has no field set for the model, so the address has to be in the environment
    // before the pipeline runs.
    const tessary::testing::ScopedEnvironment model(language_model::urlVariable, url.c_str());

    tessary::testing::TemporaryDirectory dir;
    const fs::path source = writeSpeech(dir / "a.wav", 12.0);
    auto request = quietRequest(source, dir / "out");
    request.generateShowNotes = true;
    Recorder recorder;
    // The recognizer returns prepared sentences, so the draft has known material and no speech
    // model is needed.
    const AudioVideoPipeline pipeline(FFmpegRunner(std::vector<fs::path>{}),
                                      std::make_shared<ScriptedRecognizer>(scriptedSentences(0.5, 11.0)));
    const auto outputs = pipeline.processMultiFormat(request, recorder.onProgress(), recorder.onLog());
    // A useless model costs the episode nothing: the notes file is still written, from the draft.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].filename(), "Ep1_ShowNotes.md");
    const auto lines = recorder.linesStarting("Show notes");
    // The reason is logged once for the episode, not once for each question.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Show notes: draft from the transcript's own sentences (the language model's reply could "
                        "not be read: nested deeper than 32 levels)");
}

} // namespace
