// Reply handling: empty and reasoning-only replies, the text-protocol call and its message, loop
// notes, the shell time-out prefix and Stop.
#include "tests/agent/agent_fixture.h"
#include "tests/inference/log_capture.h"

namespace {

using vt_test::AgentTurnTest;

const std::string kReadBlock = "<tool_call><name>read</name><args>notes.txt</args></tool_call>";
// Ends without punctuation because the sentence continues in two ways: with ". " after a blank
// reply, or with a parenthesis about reasoning first.
const std::string kRecoveryStart =
    "EMPTY ASSISTANT RESPONSE RECOVERY: The immediately previous agent continuation completed with no prose and no "
    "tool call";
const std::string kRecoveryEnd =
    "Continue the user's original task now. If the task is complete, provide a concise final answer; otherwise call "
    "the next necessary tool. Do not return another empty response.";
const std::string kLeakedNote = "Your previous reply wrote a tool call inside your reasoning";
const std::string kAnnouncedNote = "Your previous reply described a next step but contained no tool call";

// The text of the one-shot note carried as the last message of a request body ("" when none).
std::string LastUserNote(const std::string& body)
{
    auto messages = AgentTurnTest::BodyMessages(body);
    auto last = messages->getObject(messages->size() - 1);
    const std::string content = last->optValue<std::string>("content", "");
    // The prefix tells a loop note from an ordinary last message, such as the user's own text,
    // which gives "".
    return content.starts_with("[Vantorell loop note") ? content : "";
}

// Used to show that recovery texts and loop notes travel in a request body only and are not stored
// in the conversation.
bool HistoryHolds(const ChatHistory& history, const std::string& text)
{
    for (const auto& m : history.GetMessages())
        if (m->optValue<std::string>("content", "").find(text) != std::string::npos)
            return true;
    return false;
}

// Whitespace alone counts as an empty reply. The first one sends a new request with a recovery
// text added to the system prompt, and a second in a row ends the loop as a stream error.
TEST_F(AgentTurnTest, BlankReplyRecoversOnceThenStops)
{
    StartTurn();
    const size_t before = Messages().size();
    EXPECT_TRUE(Reply(" \n\t "));
    // The placeholder was removed and a new one added for the next request.
    EXPECT_EQ(Messages().size(), before);
    ASSERT_EQ(sent.size(), 1u);
    const std::string prompt = SystemPrompt(sent[0].body);
    // The whole prompt is compared, which also fixes the single newline between the configured
    // prompt and the recovery text.
    EXPECT_EQ(prompt, "You are an agent.\n" + kRecoveryStart + ". " + kRecoveryEnd);
    EXPECT_FALSE(HistoryHolds(*history, "EMPTY ASSISTANT RESPONSE"));

    EXPECT_FALSE(Reply(""));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kStreamError);
    EXPECT_EQ(sink.LoopEnd()->text,
              "Agent stopped: the model returned an empty response twice in a row. Send `continue` to resume from the "
              "completed tool result.");
    EXPECT_FALSE(history->HasAssistantPlaceholder());
}

// A reply holding nothing outside its reasoning is treated like an empty one, but both the
// recovery text and the final message name the reasoning as the cause.
TEST_F(AgentTurnTest, ReasoningOnlyReply)
{
    protocol = kToolProtocolNative;
    StartTurn();
    EXPECT_TRUE(Reply("<think>I should look first.</think>"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(SystemPrompt(sent[0].body)
                  .find(kRecoveryStart + " (it contained only reasoning, which the user cannot see). " + kRecoveryEnd),
              std::string::npos);
    // The newline after the closing tag is no answer: the reply still counts as reasoning-only,
    // and as the second in a row it ends the loop.
    EXPECT_FALSE(Reply("<think>Still thinking.</think>\n"));
    EXPECT_EQ(sink.LoopEnd()->text,
              "Agent stopped: the model replied with reasoning only and no answer or tool call twice in a row. Send "
              "`continue` to resume from the completed tool result.");

    // Text protocol: a call block inside the reasoning is no call, so the reply is reasoning-only;
    // a malformed block is not.
    protocol = kToolProtocolXml;
    StartTurn();
    EXPECT_TRUE(Reply("<think>maybe " + kReadBlock + "</think>"));
    // The count starts again with the turn: after two such replies in the previous turn it reads 1
    // here, not 3.
    EXPECT_EQ(controller.empty_replies_in_row(), 1);
    StartTurn();
    EXPECT_TRUE(Reply("<tool_call><args>x</args></tool_call>"));
    EXPECT_EQ(controller.empty_replies_in_row(), 0);
    // The malformed block is still dispatched, marked invalid and with the error filled in. It is
    // the first recorded call because none of the replies before it reached the dispatcher.
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_FALSE(dispatcher.calls[0].valid);
    EXPECT_TRUE(dispatcher.calls[0].error.starts_with("missing <name>...</name> tag."));
}

// A call written as text is cut out of the stored assistant message, so the history keeps only the
// prose around it.
TEST_F(AgentTurnTest, TextCallReplacesTheAssistantMessage)
{
    StartTurn();
    EXPECT_TRUE(Reply("Let me look.\n" + kReadBlock));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].name, "read");
    EXPECT_EQ(dispatcher.calls[0].args, "notes.txt");
    EXPECT_TRUE(dispatcher.calls[0].valid);
    EXPECT_EQ(Role(Messages().size() - 1), "assistant");
    // The newline before the block stays, so only the block itself is removed.
    EXPECT_EQ(Content(Messages().size() - 1), "Let me look.\n");

    // A reply that is only the block leaves no assistant message.
    StartTurn();
    const size_t count = Messages().size();
    EXPECT_TRUE(Reply(kReadBlock));
    // With the block gone nothing is left to store, so the placeholder is removed and the user's
    // message is last again.
    EXPECT_EQ(Messages().size(), count - 1);
    EXPECT_EQ(Role(Messages().size() - 1), "user");
}

// The reply has a closing think tag and no opening one, so everything before the tag is reasoning
// and the call in it is not run. Unlike the note for an announced step, this one needs no earlier
// tool step.
TEST_F(AgentTurnTest, LeakedCallNoteEvenBeforeAnyStep)
{
    StartTurn();
    EXPECT_TRUE(Reply("plan: " + kReadBlock + " then</think>I read the notes."));
    EXPECT_TRUE(dispatcher.calls.empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(LastUserNote(sent[0].body).find(kLeakedNote), std::string::npos);
    EXPECT_FALSE(HistoryHolds(*history, kLeakedNote));
    EXPECT_EQ(controller.loop_notes_sent(), 1);
}

// A reply that promises a next step but makes no call is given another chance only under three
// conditions: a tool step has already happened this turn, the previous reply was not of the same
// sort, and fewer than 24 notes were sent.
TEST_F(AgentTurnTest, AnnouncedStepNoteRules)
{
    const std::string announce = "I checked the folder. Now I'll open the notes file:";
    // As the first reply of a turn it ends the turn.
    StartTurn();
    EXPECT_FALSE(Reply(announce));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kNormal);
    EXPECT_TRUE(sent.empty());

    // After a step it earns a note; the next announcing reply in a row ends the turn.
    StartTurn();
    // Stores a result and counts a step without sending a request, so the single entry in `sent`
    // below comes from the reply.
    controller.FeedResultOnly(Result("ls", "notes.txt"), true);
    EXPECT_TRUE(Reply(announce));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(LastUserNote(sent[0].body).find(kAnnouncedNote), std::string::npos);
    // The note travels once: a request built later carries none.
    EXPECT_EQ(LastUserNote(controller.BuildRequest().body), "");
    EXPECT_FALSE(Reply(announce));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kNormal);

    // At most 24 notes a turn.
    StartTurn();
    controller.FeedResultOnly(Result("ls", "notes.txt"), true);
    // The call in each round breaks the run of announcing replies, so the next announcement earns
    // a note again. After 24 rounds the count is 24, and the 25th announcement ends the turn
    // although a call came just before it.
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(Reply(announce)) << i;
        ASSERT_TRUE(Reply(kReadBlock)) << i;
    }
    EXPECT_EQ(controller.loop_notes_sent(), 24);
    EXPECT_FALSE(Reply(announce));
    EXPECT_FALSE(controller.running());
}

// The prefix is tested directly on an invocation first, then through whole replies to show which
// tools it applies to.
TEST_F(AgentTurnTest, ShellTimeoutPrefix)
{
    const std::string range = "shell @timeout must be followed by a command and use an integer from 15-1800 seconds.";
    // Both spellings are accepted, with spaces around them, and seconds become milliseconds: 1800
    // gives 1800000. The limits 15 and 1800 are allowed, 14 and 1801 are not. A range error leaves
    // the arguments as they were and the timeout at 0, while a good number with a blank command
    // keeps its 60000 and empties the arguments. A prefix that is not at the start is plain
    // command text.
    const struct {
        std::string args;
        bool valid;
        uint64_t timeout_ms;
        std::string out_args;
        std::string error;
    } cases[] = {
        {"@timeout=30", false, 0, "@timeout=30", range},
        {"@timeout_seconds=1800\nls -la", true, 1800000, "ls -la", ""},
        {" @timeout=15 \r\n  make test \n", true, 15000, "make test", ""},
        {"@timeout=14\nls", false, 0, "@timeout=14\nls", range},
        {"@timeout=1801\nls", false, 0, "@timeout=1801\nls", range},
        {"@timeout=3x\nls", false, 0, "@timeout=3x\nls", range},
        {"@timeout=\nls", false, 0, "@timeout=\nls", range},
        {"@timeout=60\n  \n", false, 60000, "", "shell @timeout must be followed by a command."},
        {"echo @timeout=30\nls", true, 0, "echo @timeout=30\nls", ""},
    };
    for (const auto& c : cases) {
        ToolInvocation call;
        call.name = "shell";
        call.args = c.args;
        // Starts as valid, so a false afterwards can only come from the prefix check.
        call.valid = true;
        ApplyShellTimeoutPrefix(call);
        EXPECT_EQ(call.valid, c.valid) << c.args;
        EXPECT_EQ(call.timeout_ms, c.timeout_ms) << c.args;
        EXPECT_EQ(call.args, c.out_args) << c.args;
        EXPECT_EQ(call.error, c.error) << c.args;
    }

    // Through a reply: only calls of the shell tool are rewritten.
    StartTurn();
    EXPECT_TRUE(Reply("<tool_call><name>shell</name><args>@timeout_seconds=1800\nls</args></tool_call>"));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].timeout_ms, 1800000u);
    EXPECT_EQ(dispatcher.calls[0].args, "ls");
    StartTurn();
    EXPECT_TRUE(Reply("<tool_call><name>read</name><args>@timeout=30\nx</args></tool_call>"));
    // Index 1, because the recorder keeps its calls from one turn to the next.
    EXPECT_EQ(dispatcher.calls[1].args, "@timeout=30\nx");
}

// After Cancel a finished reply is not searched for calls, so the read block is never dispatched
// and the loop ends as cancelled. HandleAssistantComplete still returns true here, so true does
// not mean that the loop goes on.
TEST_F(AgentTurnTest, StopDuringTheReplyLeavesItUnexamined)
{
    StartTurn();
    controller.Cancel();
    EXPECT_TRUE(Reply("Let me look.\n" + kReadBlock));
    EXPECT_TRUE(dispatcher.calls.empty());
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kCancelled);
    EXPECT_EQ(sink.LoopEnd()->text, "Agent stopped by user.");
    EXPECT_FALSE(controller.HandleAssistantComplete("more", ""));  // no turn runs
}

// Each protocol ignores calls made in the form of the other. The turn then ends normally, and the
// log warning is the only sign that a call was lost.
TEST_F(AgentTurnTest, ProtocolMismatchesAreLogged)
{
    // Must be in place before the first reply, since the warning is written while the reply is
    // handled.
    vt_test::LogCapture log;
    StartTurn();
    // The text protocol is active, so the structured call is not dispatched and the prose counts
    // as the final answer.
    EXPECT_FALSE(Reply("All done.", R"([{"id":"c1","type":"function","function":{"name":"ls","arguments":"{}"}}])"));
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kNormal);
    EXPECT_NE(log.All().find("possible tool-protocol mismatch"), std::string::npos) << log.All();

    protocol = kToolProtocolNative;
    StartTurn();
    EXPECT_FALSE(Reply("I would call <tool_call> here."));
    // The full sentence is matched because its last words also stand in the first turn's warning
    // and would not show that the native turn logged one.
    EXPECT_NE(log.All().find("Native turn ended with no structured tool_calls but the response text contains "
                             "<tool_call - possible tool-protocol mismatch"),
              std::string::npos);
}

}  // namespace
