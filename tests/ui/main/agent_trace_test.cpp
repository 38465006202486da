// Agent trace lines byte for byte, previews, dispatch durations, traces only inside a loop and
// trace files that never overwrite each other.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "ui/main/agent_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sets nothing but the kind, so the fields a test leaves alone keep their defaults. These defaults
// show up in the trace lines too, for example as "tool":"" and "body_bytes":0.
AgentEvent Event(uint32_t kind)
{
    AgentEvent e;
    e.kind = kind;
    return e;
}

// A trace log with fixed clocks: wall time 2025-03-07 14:05:09 UTC, steady time moved by hand.
struct FixedTrace {
    // The steady clock lambda captures this, so a FixedTrace must stay where it was built: a copy
    // or move would go on reading the old object's now. That log is declared before now does no
    // harm, because the lambda reads now only when it is called.
    explicit FixedTrace(const std::string& folder) : log(folder)
    {
        log.wallClock = [] { return std::time_t{1741356309}; };
        log.steadyClock = [this] { return now; };
    }
    AgentTraceLog log;
    Clock::time_point now{};
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Only text closed by a newline counts as a line. An unterminated tail is dropped, so "a\nb"
    // gives just "a"; tests that care about the last newline must check it themselves.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

}  // namespace

TEST(TraceJson, EscapesBytesAndCutsPreviews)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {std::string("\0", 1), "\\u0000"},
        {"caf\xc3\xa9 /x", "caf\xc3\xa9 /x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VtJsonEscape(c.in), c.out) << c.in;

    // A text of exactly the limit is returned whole, without the truncation marker.
    const std::string exact(4096, 'a');
    EXPECT_EQ(VtJsonPreview(exact, 4096), exact);
    // The two-byte character takes offsets 4095 and 4096, so a cut at 4096 keeps its first byte
    // and drops the second. The preview counts bytes, not characters. The 903 filler bytes bring
    // the total to the 5000 named in the marker.
    std::string long5000(4095, 'b');
    long5000 += "\xc3\xa9";  // the cut falls inside this character
    long5000.append(5000 - long5000.size(), 'c');
    EXPECT_EQ(VtJsonPreview(long5000, 4096),
              long5000.substr(0, 4096) + "\n...[trace preview truncated, original bytes=5000]");
}

TEST(TraceLog, WritesOneCompactLinePerEventOfALoop)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The nested folders do not exist yet. The first loop has to create them, and an event outside
    // a loop must not.
    const std::string folder = vt_test::MakeTempDir("traces") + "/logs/agent_traces";
    FixedTrace t(folder);

    t.log.Append(Event(AgentEvent::kToolOutput));  // outside a loop: nothing
    EXPECT_TRUE(t.log.path().empty());
    EXPECT_FALSE(std::filesystem::exists(folder));

    t.log.Append(Event(AgentEvent::kLoopBegin));
    // Kept in a variable because path() is empty again once the loop has ended, and the file is
    // read after that.
    const std::string path = t.log.path();
    EXPECT_EQ(path, folder + "/agent_20250307_140509_p0_1.jsonl");
    t.log.Append(Event(AgentEvent::kIterationBegin));

    AgentEvent call = Event(AgentEvent::kToolCall);
    call.tool = "sh\"ell\t";
    call.tool_call_id = "call_1";
    call.signature = "shell:{}";
    // Longer than the 4096-byte preview limit, so the trace line must carry the shortened echo
    // with its marker.
    call.command_echo = std::string(5000, 'e');
    t.log.Append(call);

    AgentEvent output = Event(AgentEvent::kToolOutput);
    output.block.title = std::string("Run\x01", 4);
    output.block.command_echo = "echo hi";
    // Six bytes with the newline. The trace records the size as body_bytes, not the text itself.
    output.block.output = "hello\n";
    output.block.chips = {"exit 0", "0.2s"};
    output.block.presented_files.resize(2);
    output.start_expanded = true;
    // 1234999 microseconds are cut down to 1234 ms; rounding would give 1235 and fail the
    // comparison.
    t.now += std::chrono::microseconds(1234999);
    t.log.Append(output);
    t.log.Append(output);  // a second result of the same dispatch: no duration

    AgentEvent approval = Event(AgentEvent::kApprovalRequired);
    approval.block.title = "Write";
    // The line repeats this flag as it is stored in the block, so it reads false even for an
    // approval event.
    approval.block.requires_approval = false;
    t.log.Append(call);
    t.log.Append(approval);  // does not consume the pending dispatch
    AgentEvent error = Event(AgentEvent::kError);
    error.block.error = "boom";
    // Counted from the second tool call. The approval in between left that dispatch pending, so
    // the error event closes it with duration_ms 7 and the call's tool, signature and id.
    t.now += std::chrono::milliseconds(7);
    t.log.Append(error);

    AgentEvent done = AgentEvent::TurnComplete("done!");
    t.log.Append(done);
    AgentEvent end = Event(AgentEvent::kLoopEnd);
    end.reason = AgentEndReason::kIterationCap;
    end.text = "cap";
    t.log.Append(end);
    EXPECT_TRUE(t.log.path().empty());
    t.log.Append(Event(AgentEvent::kToolOutput));  // after the loop: nothing

    // Each line shares this beginning because the wall clock stands still; only the sequence
    // number after it changes.
    const std::string head = "{\"ts\":\"2025-03-07T14:05:09Z\",\"seq\":";
    const std::string echo = std::string(4096, 'e') + "\\n...[trace preview truncated, original bytes=5000]";
    const std::string callLine = ",\"event\":\"tool_call\",\"tool\":\"sh\\\"ell\\t\",\"tool_call_id\":\"call_1\","
                                 "\"signature\":\"shell:{}\",\"command_echo\":\"" + echo + "\"}";
    const std::string outputLine =
        ",\"event\":\"tool_output\",\"tool\":\"Run\\u0001\",\"command_echo\":\"echo hi\",\"body_bytes\":6,"
        "\"error_bytes\":0,\"presented_files\":2,\"requires_approval\":false,\"start_expanded\":true,"
        "\"chips\":[\"exit 0\",\"0.2s\"]";
    const std::vector<std::string> expected = {
        head + "1,\"event\":\"loop_begin\"}",
        head + "2,\"event\":\"iteration_begin\"}",
        head + "3" + callLine,
        head + "4" + outputLine +
            ",\"duration_ms\":1234,\"dispatch_tool\":\"sh\\\"ell\\t\",\"dispatch_signature\":\"shell:{}\","
            "\"dispatch_tool_call_id\":\"call_1\"}",
        head + "5" + outputLine + "}",
        head + "6" + callLine,
        head + "7,\"event\":\"approval_required\",\"tool\":\"Write\",\"command_echo\":\"\",\"body_bytes\":0,"
               "\"error_bytes\":0,\"presented_files\":0,\"requires_approval\":false,\"start_expanded\":false,"
               "\"chips\":[]}",
        head + "8,\"event\":\"error\",\"tool\":\"\",\"command_echo\":\"\",\"body_bytes\":0,\"error_bytes\":4,"
               "\"presented_files\":0,\"requires_approval\":false,\"start_expanded\":false,\"chips\":[],"
               "\"duration_ms\":7,\"dispatch_tool\":\"sh\\\"ell\\t\",\"dispatch_signature\":\"shell:{}\","
               "\"dispatch_tool_call_id\":\"call_1\"}",
        head + "9,\"event\":\"turn_complete\",\"message_bytes\":5}",
        head + "10,\"event\":\"loop_end\",\"reason\":\"iteration_cap\",\"message_bytes\":3}",
    };
    const std::string text = vt_test::ReadFile(path);
    // Needed beside the comparison below, since Lines would silently drop a last line that lacks
    // its newline.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(Lines(text), expected);

    // The next loop starts a new file with its own line numbers.
    t.log.Append(Event(AgentEvent::kLoopBegin));
    EXPECT_EQ(t.log.path(), folder + "/agent_20250307_140509_p0_2.jsonl");
    EXPECT_EQ(vt_test::ReadFile(t.log.path()), head + "1,\"event\":\"loop_begin\"}\n");
    // A value outside the enum gets a fallback name. The std::string operand makes this a
    // comparison of contents, not of pointers.
    EXPECT_EQ(agent_trace::EndReasonName(static_cast<AgentEndReason>(99)), std::string("unknown"));
}

TEST(TraceLog, TwoWindowsStartingInTheSameSecondKeepBothTraces)
{
    const std::string folder = vt_test::MakeTempDir("traces2") + "/agent_traces";
    // Both logs have the same folder and the same fixed second, so the time stamp alone cannot
    // keep their file names apart.
    FixedTrace first(folder);
    FixedTrace second(folder);
    first.log.Append(Event(AgentEvent::kLoopBegin));
    second.log.Append(Event(AgentEvent::kLoopBegin));
    ASSERT_FALSE(first.log.path().empty());
    ASSERT_FALSE(second.log.path().empty());
    EXPECT_NE(first.log.path(), second.log.path());
    AgentEvent a = AgentEvent::TurnComplete("first window");
    first.log.Append(a);
    // Two lines against one: the extra event went only to the log it was appended to.
    EXPECT_EQ(Lines(vt_test::ReadFile(first.log.path())).size(), 2u);
    EXPECT_EQ(Lines(vt_test::ReadFile(second.log.path())).size(), 1u);
    // A folder that cannot be made leaves the loop untraced.
    ASSERT_TRUE(vt_test::WriteFile(folder + "/blocked", "x"));
    // "blocked" is a regular file, so no directory can be created beneath it. The path then stays
    // empty, and the later append must be harmless as well.
    FixedTrace blocked(folder + "/blocked/agent_traces");
    blocked.log.Append(Event(AgentEvent::kLoopBegin));
    EXPECT_TRUE(blocked.log.path().empty());
    blocked.log.Append(a);
}
