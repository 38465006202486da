// Showing and storing tool results: variable demotion of large bodies, the step counter, pending
// notices and the block kinds.
#include "tests/agent/agent_fixture.h"
#include "tests/support/test_env.h"
#include "tools/memory/var_store.h"

namespace {

using vt_test::AgentTurnTest;

// A body of exactly `size` bytes in lines of 64.
std::string Body(size_t size)
{
    std::string out;
    // Each line is 63 equal letters and a newline, and the letter moves on with the line number,
    // from a to z and round again. Neighbouring lines therefore differ, which makes a shifted or
    // shortened copy visible.
    while (out.size() < size)
        out += std::string(63, 'a' + static_cast<char>(out.size() / 64 % 26)) + "\n";
    // The loop may overshoot by up to 63 bytes; this trims to the exact size, so the last line can
    // be short and lack its newline.
    out.resize(size);
    return out;
}

// A body over the inline limit goes to a file, and the model's message gets a short card in its
// place, while the user's transcript keeps the full text.
TEST_F(AgentTurnTest, LargeBodiesAreStoredAsVariables)
{
    StartTurn();
    // A limit of 0 means the default of 12288 bytes. The limit itself still fits: 12288 stays
    // inline and 12289 is demoted, and likewise 65536 and 65537. Without a working directory there
    // is nowhere to put the file, so even 50000 bytes stay inline.
    const struct {
        size_t size;
        uint64_t inline_limit;
        bool with_cwd;
        bool demoted;
    } cases[] = {
        {12289, 0, true, true},
        {12288, 0, true, false},
        {12289, 12288, true, true},
        {12289, 65536, true, false},
        {65537, 65536, true, true},
        {50000, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        cwd = c.with_cwd ? vt_test::MakeTempDir("workspace") : "";
        ToolInvocationResult result = Result("grep", Body(c.size));
        result.command_echo = "/grep needle report.md";
        result.inline_limit_bytes = c.inline_limit;
        // Each case must leave exactly one output block, so the events of the case before are
        // dropped.
        sink.events.clear();
        controller.FeedResultOnly(result, true);

        const auto blocks = sink.OfKind(AgentEvent::kToolOutput);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0]->block.output, result.output);  // the transcript shows it whole
        const std::string stored = Content(Messages().size() - 1);
        EXPECT_EQ(stored.find(varstore::kCardSentinel) != std::string::npos, c.demoted);
        // The card and the whole body exclude each other: a demoted message must not contain the
        // full output as well, or nothing would be saved.
        EXPECT_EQ(stored.find(result.output) != std::string::npos, !c.demoted);
        if (c.demoted) {
            EXPECT_NE(stored.find("-- head (first 14 lines) --"), std::string::npos);
            EXPECT_NE(stored.find("-- tail (last 8 lines) --"), std::string::npos);
        }
    }
}

// The file name is made of the tool kind, a running number and the last word of the command echo
// with its dot turned into a dash: "report.md" gives grep_0001_report-md.txt.
TEST_F(AgentTurnTest, DemotedFileHoldsTheWholeBody)
{
    cwd = vt_test::MakeTempDir("workspace");
    StartTurn();
    ToolInvocationResult result = Result("grep", Body(20000));
    result.command_echo = "/grep needle report.md";
    controller.FeedResultOnly(result, true);
    // The same result again is not merged with the first: it gets number 0002 and a file of its
    // own.
    controller.FeedResultOnly(result, true);
    EXPECT_EQ(vt_test::ReadFile(cwd + "/Vars/grep_0001_report-md.txt"), result.output);
    EXPECT_EQ(vt_test::ReadFile(cwd + "/Vars/grep_0002_report-md.txt"), result.output);
    const std::string stored = Content(Messages().size() - 1);
    EXPECT_NE(stored.find("file: Vars/grep_0002_report-md.txt  (19.5 KB, 313 lines)"), std::string::npos);
    // A body that is already a card is never stored again.
    const varstore::DemoteOutcome again = varstore::MaybeDemoteToolBody(
        "grep", "/grep x", varstore::BuildHandleCard("Vars/x.txt", Body(20000), "", {}, false, false) + Body(20000),
        cwd, {});
    EXPECT_FALSE(again.demoted);
}

// A tool's output past 4 MiB is cut there, on a character, with a note naming its size: in the
// block shown, in the variable file and in what the model is given. Up to the cap it is whole.
TEST_F(AgentTurnTest, OutputPastTheCapIsCutWithANote)
{
    cwd = vt_test::MakeTempDir("workspace");
    StartTurn();
    const size_t cap = 4u * 1024 * 1024;
    const std::string note = "[Cut at 4 MB: the tool returned 6.0 MB, more than this program keeps from one tool "
                             "call. Ask for a smaller part.]";
    // The sizes add up to exactly 6 MiB: (cap - 1) + 2 + (2 MiB - 1). The two-byte character
    // starts on the last byte below the cap, so a cut at the cap would split it, and the kept part
    // has to end at cap - 1.
    std::string big = Body(cap - 1) + "\xC3\xA9" + Body(2 * 1024 * 1024 - 1);  // a character across the cap
    ToolInvocationResult result = Result("grep", big);
    result.command_echo = "/grep needle big.txt";
    controller.FeedResultOnly(result, true);
    const auto blocks = sink.OfKind(AgentEvent::kToolOutput);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->block.output, Body(cap - 1) + "\n\n" + note);
    const std::string file = vt_test::ReadFile(cwd + "/Vars/grep_0001_big-txt.txt");
    // The file holds the same cut text and note as the block, so the part past the cap is found in
    // neither.
    EXPECT_EQ(file, Body(cap - 1) + "\n\n" + note);
    EXPECT_NE(Content(Messages().size() - 1).find(varstore::kCardSentinel), std::string::npos);

    sink.events.clear();
    // Exactly at the cap nothing is cut and no note is added.
    ToolInvocationResult whole = Result("grep", Body(cap));
    whole.command_echo = "/grep needle whole.txt";
    controller.FeedResultOnly(whole, true);
    ASSERT_EQ(sink.OfKind(AgentEvent::kToolOutput).size(), 1u);
    EXPECT_EQ(sink.OfKind(AgentEvent::kToolOutput)[0]->block.output, whole.output);
}

// A counted result carries its step number in the stored text. The warning sentence appears at
// steps 38 and 39 only; at 40 no step is left to warn about.
TEST_F(AgentTurnTest, StepCounterAndTheNearlyUsedUpSentence)
{
    StartTurn();
    const std::string nearly = "Tool steps for this turn are nearly used up";
    for (int step = 1; step <= 40; ++step) {
        controller.FeedResultOnly(Result("ls", "x"), true);
        const std::string stored = Content(Messages().size() - 1);
        EXPECT_NE(stored.find("[agent tool step " + std::to_string(step) + " of 40 this turn]"), std::string::npos)
            << step;
        EXPECT_EQ(stored.find(nearly) != std::string::npos, step == 38 || step == 39) << step;
    }
    EXPECT_EQ(controller.steps_used(), 40);
    // With false the result is stored but not counted, so it has no step marker and the counter
    // stays at 40.
    controller.FeedResultOnly(Result("ls", "x"), false);
    EXPECT_EQ(Content(Messages().size() - 1).find("[agent tool step"), std::string::npos);
    EXPECT_EQ(controller.steps_used(), 40);
    // The limit is enforced when the loop is asked to go on, not when the 40th result is stored.
    controller.ContinueLoop();
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kIterationCap);
}

// A notice waits for the next result, is added to both the shown block and the stored message, and
// is then used up.
TEST_F(AgentTurnTest, PendingNoticeAppearsOnce)
{
    StartTurn();
    const std::string notice = "\n\n[notice] Something about the last calls.";
    controller.AppendPendingNotice(notice);
    controller.set_current_call_id("call_7");
    controller.FeedResultOnly(Result("read", "body"), true);
    const auto blocks = sink.OfKind(AgentEvent::kToolOutput);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->block.output, "body" + notice);
    EXPECT_NE(Content(Messages().size() - 1).find("body" + notice), std::string::npos);
    EXPECT_EQ(CallId(Messages().size() - 1), "call_7");
    // Storing the result clears the call id, so a later result cannot be attached to a call that
    // already has its answer.
    EXPECT_EQ(controller.current_call_id(), "");

    controller.FeedResultOnly(Result("read", "second"), true);
    EXPECT_EQ(Content(Messages().size() - 1).find("[notice]"), std::string::npos);
    EXPECT_EQ(CallId(Messages().size() - 1), "");
}

TEST_F(AgentTurnTest, BlockKinds)
{
    // The event kind follows from the tool kind, the chips and the error together. A write is a
    // created file only with the "created" chip, and a failed delete becomes an error block, but a
    // failed shell call with partial output stays an ordinary output block.
    const struct {
        std::string kind;
        std::vector<std::string> chips;
        std::string output;
        std::string error;
        uint32_t event;
    } cases[] = {
        {"agent_status", {"stopped"}, "", "cap", AgentEvent::kAgentStatus},
        {"write", {"created"}, "ok", "", AgentEvent::kFileCreated},
        {"write", {"overwritten"}, "ok", "", AgentEvent::kToolOutput},
        {"edit", {"edited"}, "ok", "", AgentEvent::kEditApplied},
        {"mkdir", {"created"}, "", "", AgentEvent::kDirectoryCreated},
        {"delete", {"deleted"}, "", "", AgentEvent::kFileDeleted},
        {"delete", {"error"}, "", "no such file", AgentEvent::kError},
        {"shell", {"exit 1"}, "partial", "failed", AgentEvent::kToolOutput},
        {"read", {}, "", "", AgentEvent::kToolOutput},
    };
    for (const auto& c : cases) {
        sink.events.clear();
        ToolInvocationResult result = Result(c.kind, c.output);
        result.chips = c.chips;
        result.error = c.error;
        result.icon = "\xF0\x9F\x93\x84";
        // Only shows the block, which is why no turn is started here. The second argument becomes
        // `start_expanded`.
        controller.EmitToolBlock(result, true);
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].kind, c.event) << c.kind;
        EXPECT_TRUE(sink.events[0].start_expanded);
        EXPECT_EQ(sink.events[0].block.icon, result.icon);
        EXPECT_EQ(sink.events[0].block.chips, c.chips);
        EXPECT_FALSE(sink.events[0].block.requires_approval);
    }
}

// Both calls show a block and store a message in one go, and a terminal result takes no step from
// the turn's budget.
TEST_F(AgentTurnTest, StatusCardsAndTerminalResults)
{
    StartTurn();
    controller.set_current_call_id("c9");
    controller.EmitAndStoreTerminalToolResult(Result("read", "text"), false);
    EXPECT_EQ(CallId(Messages().size() - 1), "c9");
    EXPECT_EQ(Content(Messages().size() - 1).find("[agent tool step"), std::string::npos);
    EXPECT_EQ(controller.steps_used(), 0);

    // With "" as the first argument the title is "Agent Status". The explanation goes into the
    // block's error field and not its output.
    controller.EmitAndStoreAgentStatusCard("", {"stopped"}, "Why it stopped.", false);
    const auto cards = sink.OfKind(AgentEvent::kAgentStatus);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->block.title, "Agent Status");
    EXPECT_EQ(cards[0]->block.icon, "\xE2\x9A\xA0");
    EXPECT_EQ(cards[0]->block.command_echo, "agent loop");
    EXPECT_EQ(cards[0]->block.error, "Why it stopped.");
    // The terminal result above already used up "c9", so the card is stored without a call id.
    EXPECT_EQ(CallId(Messages().size() - 1), "");
}

}  // namespace
