// Window-free rules of a chat turn: texts of cut-off replies and failures, the carried reply
// tokens, the kept statistics, the session header and the plan for a model that is not ready.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/main/completion_text.h"
#include "agent/transient_error.h"
#include "ui/main/turn_rules.h"

using namespace vt_turn;

// Both texts quote the provider's finish reason in the spelling it arrived in, so a user can
// search for it. The chat notice is a full sentence, while the agent reason is a clause that
// starts in lower case.
TEST(StopTexts, NoticesAndAgentReasonsNameTheReasonAsReceived)
{
    using vt_completion::ClassifyFinishReason;
    // With an empty reason the text falls back to "length", so the parenthesis still names
    // something.
    const std::string limit = vt_completion::ChatStopNotice(vt_completion::kStopOutputLimit, "");
    EXPECT_NE(limit.find("(finish_reason \"length\")"), std::string::npos) << limit;
    // Calling rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(limit.rfind("Stopped this reply: the model reached its output limit", 0), 0u);
    EXPECT_NE(vt_completion::ChatStopNotice(ClassifyFinishReason("MAX_TOKENS"), "MAX_TOKENS")
                  .find("(finish_reason \"MAX_TOKENS\")"),
              std::string::npos);
    EXPECT_EQ(vt_completion::ChatStopNotice(vt_completion::kStopContentFilter, "content_filter"),
              "Stopped this reply: the provider's content filter ended it before it finished (finish_reason "
              "\"content_filter\"), so the text above is incomplete.");
    // The mixed case of "Content_Filter" must survive into the text; only the classification
    // decides which sentence is used.
    EXPECT_EQ(vt_completion::AgentStopReason(vt_completion::kStopContentFilter, "Content_Filter"),
              "the provider's content filter stopped the reply before it finished (finish_reason \"Content_Filter\")");
    // The output-limit reason also carries advice about the context meter, which the
    // content-filter reason lacks.
    EXPECT_EQ(vt_completion::AgentStopReason(vt_completion::kStopOutputLimit, ""),
              "the reply was cut off at the model's output limit before it finished (finish_reason \"length\"). If "
              "the context meter is nearly full, start a new chat or raise the context length");
    // Matching works on the whole string: a space before or after "length" makes it an ordinary
    // stop, as does an empty reason.
    for (const char* normal : {" length", "length ", "stop", "tool_calls", ""})
        EXPECT_EQ(ClassifyFinishReason(normal), vt_completion::kStopNormal) << normal;
}

TEST(StripThinkBlocks, SpansDoNotNestAndLoneClosingTagsStay)
{
    // A block runs from an opening tag to the first closing tag after it. In the third row the
    // first closing tag follows "b", so "c</think>d" is left as plain text. An unclosed block
    // swallows the rest, upper-case tags are ordinary text, and whitespace around a removed block
    // stays, hence the two spaces in "a  b".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a <think>x</think> b", "a  b"},
        {"<think>a<think>b</think>c</think>d", "c</think>d"},
        {"keep <think>never closed", "keep "},
        {"only </think> closing", "only </think> closing"},
        {"\n<think>x</think>\n", "\n\n"},
        {"<think></think><think>y</think>z", "z"},
        {"<THINK>upper</THINK>", "<THINK>upper</THINK>"},
    };
    // StrippedThinkSize has to agree with the length of the text StripThinkBlocks returns; a
    // change to the tag rules in one must be made in the other.
    for (const auto& c : cases) {
        EXPECT_EQ(answer_receipts::StripThinkBlocks(c.in), c.out) << c.in;
        EXPECT_EQ(answer_receipts::StrippedThinkSize(c.in), std::string_view(c.out).size()) << c.in;
    }
}

TEST(ReplyAccounting, CarriedTokensAndKeptStatistics)
{
    // The tags take 7 and 8 bytes, so 7 + 40 + 8 + 45 gives 100 and the visible share is exactly
    // 45 percent.
    const std::string thinkReply = "<think>" + std::string(40, 'r') + "</think>" + std::string(45, 'v');  // 100 bytes
    // A reasoning count of 0 or more is subtracted from the completion count, with 0 as the floor:
    // 100 - 30 gives 70 and 10 - 30 gives 0. A count of -1 means it was not reported, and the
    // tokens are then shared out by bytes, with tool text counted as carried in full. A completion
    // count of 0 or -1 carries nothing.
    const struct {
        int64_t completion;
        int64_t reasoning;
        std::string reply;
        std::string tools;
        int64_t carried;
    } cases[] = {
        {0, 5, "abc", "", 0},
        {-1, -1, "abc", "", 0},
        {100, 30, "abc", "", 70},
        {10, 30, "abc", "", 0},  // more reasoning than completion
        {100, -1, "no think spans", "", 100},
        {100, -1, thinkReply, "", 45},   // 45 of 100 bytes survive
        {3, -1, thinkReply, "", 1},      // 1.35 rounds to 1
        {11, -1, thinkReply, "", 5},     // 4.95 rounds half up to 5
        {100, -1, thinkReply, std::string(100, 'j'), 73},  // (45+100)/(100+100) = 72.5 -> 73
        {100, 0, "", "", 100},
    };
    // The streamed values identify the failing row, since the table has no names; the reply is
    // given by its size to keep the output short.
    for (const auto& c : cases)
        EXPECT_EQ(CarriedReplyTokens(c.completion, c.reasoning, c.reply, c.tools), c.carried)
            << c.completion << " " << c.reasoning << " " << c.reply.size();

    // Numbering the entries through prompt_tokens shows which ones were dropped. Of 1003 entries
    // the list keeps 1000, and the oldest go first, so 0, 1 and 2 are gone and 3 is at the front.
    std::vector<TurnStats> kept;
    for (int i = 0; i < 1003; ++i) {
        TurnStats s;
        s.prompt_tokens = i;
        KeepTurnStats(kept, s);
    }
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front().prompt_tokens, 3);
    EXPECT_EQ(kept.back().prompt_tokens, 1002);

    // Default statistics hold nothing to keep, but the server_timings flag is enough by itself,
    // even with no token counts set.
    TurnStats empty;
    EXPECT_FALSE(HasTurnStatsWorthKeeping(empty));
    empty.server_timings = true;
    EXPECT_TRUE(HasTurnStatsWorthKeeping(empty));
}

TEST(FailureMessage, ErrorClasses)
{
    // Long enough to force a cut: in its row the 8 characters of "Timeout " and 152 of these make
    // up the 160 that are quoted.
    const std::string longLine(200, 'x');
    // This text and the next two are already written for the user, so FailureMessage must pass
    // them through whole, without an "Error: " prefix and with any later lines intact.
    const std::string refused = "The provider refused the key (401). Check the key in File \u203A AI Providers.";
    const std::string webPage = "The server answered with a web page, not a model reply (is the address right?)";
    const std::string tooLong = "The request is too long for the model's context window: it needs 13,020 tokens and "
                                "the model's context holds 4,096. Start a new chat.\n(The server said: too long)";
    // An empty shown text means that only the connection flag and the absence of library names are
    // checked for that row.
    const struct {
        std::string message;
        std::string shown;
        bool connection;
        // The default lets most rows leave this out. Rows that set it to false expect no hint that
        // the local model may still be loading.
        bool loading = true;  // the local server is still loading
    } cases[] = {
        {"Connection refused\nat line 2",
         "Connection to the model endpoint failed (Connection refused).\nThe local server may still be loading the "
         "model — try again in a moment.",
         true},
        {"Connection refused", "Connection to the model endpoint failed (Connection refused).", true, false},
        {"Net Exception: reset", "", true},
        {"No connection could be made", "", true},
        {"Network error: reset", "", true},
        {"Connection reset by peer", "", true},
        {"Read timeout after 30 s",
         "Request timed out (Read timeout after 30 s). The local model may still be loading — try again in a "
         "moment.",
         false},
        {"Timeout: the server stopped answering.", "Request timed out (Timeout: the server stopped answering.).",
         false, false},
        {"Timeout " + longLine,
         "Request timed out (Timeout " + longLine.substr(0, 152) +
             "...). The local model may still be loading — try again in a moment.",
         false},
        {"The model `x` was not found", "Model \"Tiny\" was not found. Open Settings to pick an available model.",
         false},
        {"Model not found", "Error: Model not found", false},  // "model" is case-sensitive
        {"API Error (500): boom\nsecond line", "Error: API Error (500): boom\nsecond line", false},
        {refused + "\nInvalid API Key", refused + "\nInvalid API Key", false, false},
        {webPage, webPage, false, false},
        {tooLong, tooLong, false},
    };
    // Connection and timeout failures quote just the first line of the message, while a general
    // error keeps all its lines. The missing-model text uses the name passed in, "Tiny", not the
    // `x` found in the message.
    for (const auto& c : cases) {
        // Starting from the opposite of the expected value proves that FailureMessage writes the
        // flag in every row, also when the answer is false.
        bool connection = !c.connection;
        const std::string shown = FailureMessage(c.message, "Tiny", c.loading, &connection);
        // Names of internal components must not reach the user, whichever sentence is chosen.
        for (const char* library : {"Poco", "llama-server"})
            EXPECT_EQ(shown.find(library), std::string::npos) << c.message;
        if (!c.shown.empty()) {
            EXPECT_EQ(shown, c.shown) << c.message;
        }
        EXPECT_EQ(connection, c.connection) << c.message;
    }
    // The delay is given in milliseconds and shown in whole seconds, so 3000 becomes "3 s", and
    // only the first line of the error is quoted.
    EXPECT_EQ(RetryNotice("Connection reset\nmore", 3000, 1),
              "Model request failed (Connection reset). Retrying in 3 s (attempt 1 of 2). Press Stop to cancel.");
    EXPECT_EQ(RetryNotice("x", 10000, 2).find("Retrying in 10 s (attempt 2 of 2)") != std::string::npos, true);
}

TEST(ShortTexts, CutsNeverSplitACharacter)
{
    // A message cut inside a two-byte character keeps the whole character out.
    const std::string line = std::string(159, 'a') + "\xC3\xA9" + "tail";
    // The limit counts bytes. Byte 160 is the first half of the two-byte character, so the cut
    // moves back to 159 and the dots are added after it.
    EXPECT_EQ(vt_transient_error::ShortForm(line, 160), std::string(159, 'a') + "...");
    // A text of exactly the limit is left alone; one byte more brings the cut and the dots.
    EXPECT_EQ(vt_transient_error::ShortForm(std::string(160, 'b'), 160), std::string(160, 'b'));
    EXPECT_EQ(vt_transient_error::ShortForm(std::string(161, 'b'), 160), std::string(160, 'b') + "...");
    // The first line ends at the line feed, so the carriage return stays. Dropping later lines
    // adds no dots, because the first line itself was not cut.
    EXPECT_EQ(vt_transient_error::ShortForm("first\r\n" + std::string(300, 'x'), 160), "first\r");

    // The three-byte character fills offsets 1999 to 2001, so a cut that falls inside it must
    // leave it out whole and keep the 1999 braces.
    const std::string body = std::string(1999, '{') + "\xE2\x82\xAC" + "}";
    const std::string logLine = OutboundProjectionLine("/v1/chat/completions", 2, body);
    EXPECT_EQ(logLine, "Outbound chat projection (target /v1/chat/completions; native protocol): " +
                           std::string(1999, '{') + "...(truncated)");
    // Protocol 0 reads as unknown, 1 as xml and 2 as native. A short body is logged without the
    // truncation mark.
    EXPECT_EQ(OutboundProjectionLine("/p", 0, "{}"), "Outbound chat projection (target /p; protocol unknown): {}");
    // An empty tools array still counts as yes, because the key is present. In the next check the
    // key "tool" must not be taken for "tools".
    EXPECT_EQ(RequestShapeLine(1, "{\"tools\":[]}", 3), "Request shape (xml protocol): tools=yes, messages=3, body=12 bytes");
    EXPECT_EQ(RequestShapeLine(2, "{\"tool\":1}", 0), "Request shape (native protocol): tools=no, messages=0, body=10 bytes");
}

// The header prints local time, so the zone is set to UTC before the first call; otherwise the
// expected text would depend on the machine. The setting stays in force for tests that run later
// in the same process.
TEST(SessionContextHeader, FixedClockAndTheAttachmentsSentence)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The exact time is 20:26:40, so the expected 08:26 PM also shows that seconds are dropped,
    // not rounded.
    const std::time_t when = 1780000000;  // Thursday, May 28, 2026, 20:26 UTC
    EXPECT_EQ(SessionContextHeader(when, false),
              "[Session context: current local date/time is Thursday, May 28, 2026, 08:26 PM. Dates are m/d/yyyy. "
              "Trust this over any internal assumption about today's date.]");
    const std::string attached = SessionContextHeader(when, true);
    // The attachment sentence goes inside the same brackets, after the date advice, and the
    // closing bracket moves behind it.
    EXPECT_NE(attached.find("today's date. The user sent the attached file(s) without typing a message; respond to "
                            "them in the context of this conversation.]"),
              std::string::npos);
    // 125.9 seconds is cut to 125, which is 2 minutes and 5 seconds; the seconds are padded to two
    // digits.
    EXPECT_EQ(LongToolStopQuestion(125.9).rfind("A tool has been running for 2:05. Stop this tool", 0), 0u);
}

TEST(PlanModelLoad, LadderOverWindowStates)
{
    // Each check begins with fresh facts and a stopped service, then changes only what it names,
    // so no case inherits a setting from the one before.
    const auto plan = [](auto change) {
        LoadFacts f;
        f.service_state = LocalStopped;
        change(f);
        return PlanModelLoad(f);
    };
    // A queued message wins over a pending model, which keeps a second Send from queueing the turn
    // twice.
    EXPECT_EQ(plan([](LoadFacts& f) { f.queued = true; f.pending_local_model = "/m/a.gguf"; }),
              LoadPlan::kAlreadyQueued);
    // Loading the pending model would disturb another window that is using the local server, so
    // the user is asked first.
    EXPECT_EQ(plan([](LoadFacts& f) {
                  f.pending_local_model = "/m/a.gguf";
                  f.pending_exists = true;
                  f.other_window_busy_local = true;
              }),
              LoadPlan::kAskSwitch);
    // These are the facts of the case above plus the user's consent, which turns the question into
    // a queued load.
    EXPECT_EQ(plan([](LoadFacts& f) {
                  f.pending_local_model = "/m/a.gguf";
                  f.pending_exists = true;
                  f.other_window_busy_local = true;
                  f.switch_confirmed = true;
              }),
              LoadPlan::kQueueForPending);
    // The conversation's pending model is the one loading: join that load, never restart it
    // (even when another window is busy on the server, nothing new is loaded).
    EXPECT_EQ(plan([](LoadFacts& f) {
                  f.service_state = LocalLoading;
                  f.pending_local_model = "/m/a.gguf";
                  f.pending_exists = true;
                  f.other_window_busy_local = true;
                  f.service_model_path = "/m/a.gguf";
                  f.pending_is_loading = true;
                  f.target_is_local = true;
              }),
              LoadPlan::kWaitForRunningLoad);
    // Here target_is_local is not set, and the same loading model is queued as pending instead of
    // being joined.
    EXPECT_EQ(plan([](LoadFacts& f) {
                  f.service_state = LocalLoading;
                  f.pending_local_model = "/m/a.gguf";
                  f.pending_exists = true;
                  f.service_model_path = "/m/a.gguf";
                  f.pending_is_loading = true;
              }),
              LoadPlan::kQueueForPending);
    // The path is set but pending_exists is not, which stands for a model file that has gone.
    EXPECT_EQ(plan([](LoadFacts& f) { f.pending_local_model = "/m/gone.gguf"; }), LoadPlan::kPendingMissing);
    EXPECT_EQ(plan([](LoadFacts& f) { f.session_uses_local = false; }), LoadPlan::kStillLoading);
    // With no pending model the plan falls back to the conversation's own model, provided its file
    // exists; the next check, with the file missing, ends at no model.
    EXPECT_EQ(plan([](LoadFacts& f) {
                  f.conversation_model = "/m/c.gguf";
                  f.conversation_model_exists = true;
              }),
              LoadPlan::kQueueForConversation);
    EXPECT_EQ(plan([](LoadFacts& f) { f.conversation_model = "/m/missing.gguf"; }), LoadPlan::kNoModel);
}

// Whatever state the model service last published, Send waits only for a model that is on its
// way: a service that never started one (a fresh home, nothing published yet), whose load failed
// or whose server stopped gets the conversation's model loaded, or says no model is loaded.
TEST(PlanModelLoad, WaitsOnlyForAModelTheServiceStarted)
{
    // The rows set no pending model and no queued message, so they exercise the steps that depend
    // on the service state and the conversation's model.
    struct Row {
        ModelServiceChange state;
        const char* service_model;  // the service's loaded or loading path (kept after a failed load)
        bool target_is_local;
        const char* conversation_model;  // an existing file, or none
        LoadPlan plan;
    };
    // After LocalError the path "/m/b.gguf" is still there, so a path alone does not prove that a
    // load is running; the state has to say so. While the service is loading, target_is_local
    // separates joining that load from merely reporting that it goes on.
    const Row rows[] = {
        {Snapshot, "", false, "", LoadPlan::kNoModel},
        {Snapshot, "", true, "/m/c.gguf", LoadPlan::kQueueForConversation},
        {LocalStopped, "", true, "", LoadPlan::kNoModel},
        {LocalStopped, "", true, "/m/c.gguf", LoadPlan::kQueueForConversation},
        {LocalError, "/m/b.gguf", true, "", LoadPlan::kNoModel},
        {LocalError, "/m/b.gguf", true, "/m/c.gguf", LoadPlan::kQueueForConversation},
        {LocalError, "", false, "", LoadPlan::kNoModel},
        {LocalLoading, "/m/b.gguf", true, "/m/c.gguf", LoadPlan::kWaitForRunningLoad},
        {LocalLoading, "/m/b.gguf", false, "/m/c.gguf", LoadPlan::kStillLoading},
        {LocalLoading, "", false, "", LoadPlan::kStillLoading},
        {LocalReady, "/m/b.gguf", true, "", LoadPlan::kWaitForRunningLoad},
        {RemoteActive, "", false, "/m/c.gguf", LoadPlan::kStillLoading},
    };
    for (const Row& row : rows) {
        LoadFacts f;
        f.service_state = row.state;
        f.service_model_path = row.service_model;
        f.target_is_local = row.target_is_local;
        f.conversation_model = row.conversation_model;
        // Existence follows from the text being non-empty, so the test needs no real model files.
        f.conversation_model_exists = *row.conversation_model != '\0';
        EXPECT_EQ(PlanModelLoad(f), row.plan)
            << "state " << row.state << ", service model '" << row.service_model << "', conversation model '"
            << row.conversation_model << "'";
    }
}

TEST(PlanModelLoad, NoModelTextSaysHowToAddAProviderWhereNoneCanAnswer)
{
    // With true the advice ends at the model pill. With false a second line explains how to add a
    // provider or download a model.
    EXPECT_EQ(NoModelText(true), "No model is loaded. Choose a model from the model pill, then send again.");
    EXPECT_EQ(NoModelText(false),
              "No model is loaded. Choose a model from the model pill, then send again.\nTo use a hosted model, add "
              "an AI provider and its API key with File \u2192 AI Providers\u2026; to run one on this computer, "
              "download it with Settings \u2192 Download models.");
}
