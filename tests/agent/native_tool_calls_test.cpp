// Structured tool calls of a native reply: parsing and refusals, and which calls of a reply run
// together and are stored so that every stored call id is answered.
#include <filesystem>
#include <fstream>

#include "agent/native_tool_calls.h"
#include "tests/agent/agent_fixture.h"
#include "tools/core/tool_registry.h"

namespace {

using vt_test::AgentTurnTest;

// read_range refuses an empty argument text, as the file tools' validator does; installed before
// the registry is first filled in this process.
class ReadRangeValidator : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test starts, so the validator is in place whichever
    // test runs first or alone.
    void SetUp() override
    {
        InstallToolEntryPoints({{"read_range",
                                 [](const std::string& args, std::string& error) {
                                     // Only emptiness is checked, so a projection with any text
                                     // passes. The refusal tests below depend on this and on the
                                     // exact error text.
                                     if (!args.empty())
                                         return true;
                                     error = "read_range needs ranges and a path.";
                                     return false;
                                 },
                                 {}}});
    }
};
// The initializer runs before main, early enough to register the environment. GoogleTest takes
// ownership and deletes the object, so nothing here may delete it.
[[maybe_unused]] auto* const kReadRangeValidator = ::testing::AddGlobalTestEnvironment(new ReadRangeValidator);

// One chat-completions tool-call object; `arguments` is put in as a JSON string.
std::string Call(const std::string& id, const std::string& name, const std::string& arguments)
{
    Poco::JSON::Object function;
    function.set("name", name);
    // Stored as a string, the arguments are escaped once more on output. Cut-off JSON can
    // therefore be passed in while the payload around it stays well formed.
    function.set("arguments", arguments);
    Poco::JSON::Object call;
    // An empty id leaves the key out altogether, as with a provider that sends no ids.
    if (!id.empty())
        call.set("id", id);
    call.set("type", "function");
    call.set("function", function);
    std::ostringstream out;
    call.stringify(out);
    return out.str();
}

// Joins finished call objects into the payload text. A length above 1 means something follows the
// bracket, so the comma comes before every call but the first; no calls give "[]".
std::string Array(const std::vector<std::string>& calls)
{
    std::string out = "[";
    for (const std::string& c : calls)
        out += (out.size() > 1 ? "," : "") + c;
    return out + "]";
}

// Adds the native protocol and two shortcuts to the turn fixture. Parse and ParseOne look at the
// parsed calls without starting a turn; tests of batching start one and send a whole reply.
class NativeCallsTest : public AgentTurnTest {
protected:
    // Set in the constructor so that the protocol is chosen before a test body starts its turn.
    NativeCallsTest() { protocol = kToolProtocolNative; }

    std::vector<ToolInvocation> Parse(const std::string& text) { return controller.ParseStructuredToolCalls(text); }
    ToolInvocation ParseOne(const std::string& name, const std::string& arguments)
    {
        auto calls = Parse(Array({Call("c1", name, arguments)}));
        EXPECT_EQ(calls.size(), 1u);
        // The count is checked with EXPECT because ASSERT cannot be used in a function that
        // returns a value. An empty list must then be caught here, since front() on it is
        // undefined.
        return calls.empty() ? ToolInvocation{} : calls.front();
    }
    // The ids of the tool calls stored on the last assistant message.
    std::vector<std::string> StoredIds() const
    {
        std::vector<std::string> ids;
        for (const auto& m : Messages()) {
            if (m->optValue<std::string>("role", "") != "assistant" || !m->has("tool_calls"))
                continue;
            // Each later message with calls replaces the earlier ids, so only the latest such
            // message counts. Messages without stored calls leave the list as it is.
            ids.clear();
            for (const auto& c : *m->getArray("tool_calls"))
                ids.push_back(c.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("id"));
        }
        return ids;
    }
};

TEST_F(NativeCallsTest, PayloadShapes)
{
    // Entries without a function object are dropped, and a payload that is no array gives an empty
    // list rather than an error.
    EXPECT_TRUE(Parse("[]").empty());
    EXPECT_TRUE(Parse("{}").empty());
    EXPECT_TRUE(Parse("[1,{\"id\":\"x\"},{\"function\":\"read\"}]").empty());

    auto calls = Parse(Array({Call("", "read", R"({"path":"notes.md"})")}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].valid);
    // A missing id does not make the call invalid; it only matters later, when results must be
    // paired with calls.
    EXPECT_EQ(calls[0].call_id, "");
    EXPECT_EQ(calls[0].args, "notes.md");
    EXPECT_EQ(calls[0].raw, R"([native tool_call] read({"path":"notes.md"}))");

    // An object as the arguments value is read as its JSON text.
    calls = Parse(R"([{"id":7,"function":{"name":"ls","arguments":{"path":"src"}}}])");
    ASSERT_EQ(calls.size(), 1u);
    // The numeric id 7 is kept as text, because ids are compared as strings.
    EXPECT_EQ(calls[0].call_id, "7");
    EXPECT_EQ(calls[0].args, "src");

    // The JSON stops inside the content string. The arguments must come back empty, so that no
    // half-written file body reaches the tool.
    const ToolInvocation truncated = ParseOne("write", R"({"path":"a.txt","content":"abc)");
    EXPECT_FALSE(truncated.valid);
    EXPECT_EQ(truncated.args, "");
    EXPECT_EQ(truncated.error,
              "Native tool arguments were incomplete or invalid JSON. No tool was executed. Reissue the complete tool "
              "call using the parameter names from the tool catalog.");
    EXPECT_TRUE(AgentHasUnsafeNativeArgs(truncated));
    EXPECT_FALSE(AgentHasUnsafeNativeArgs(ParseOne("read", R"({"path":"a"})")));
    // A call with no arguments key at all counts as broken too, not as a call with an empty
    // object.
    EXPECT_TRUE(AgentHasUnsafeNativeArgs(Parse(R"([{"id":"a","function":{"name":"read"}}])").at(0)));

    const ToolInvocation nameless = ParseOne("", R"({"path":"a"})");
    EXPECT_FALSE(nameless.valid);
    EXPECT_EQ(nameless.error, "tool call missing function name");
}

TEST_F(NativeCallsTest, NestedArgumentsAreUnwrappedOnlyForToolParameters)
{
    ToolInvocation call = ParseOne("read", R"({"arguments":{"path":"notes.md"}})");
    EXPECT_TRUE(call.valid);
    EXPECT_EQ(call.args, "notes.md");
    // The raw text keeps the nesting as the model sent it, although the projection used the inner
    // object.
    EXPECT_EQ(call.raw, R"([native tool_call] read({"arguments":{"path":"notes.md"}}))");
    EXPECT_EQ(controller.pending_notice(),
              "\n\n[notice] Your read call nested its parameters inside an \"arguments\" key. Vantorell unwrapped it "
              "this time; pass the parameters at the top level of the arguments object.");

    // The inner value may also be a string holding JSON, which is decoded first.
    call = ParseOne("read", R"({"arguments":"{\"path\":\"b.md\"}"})");
    EXPECT_EQ(call.args, "b.md");

    // Kept for comparison: the inner key "file" is not accepted for read, so nothing is unwrapped
    // and no further notice may be added.
    const std::string before = controller.pending_notice();
    call = ParseOne("read", R"({"arguments":{"file":"notes.md"}})");
    EXPECT_EQ(call.args, "");
    EXPECT_EQ(controller.pending_notice(), before);
}

TEST_F(NativeCallsTest, ShellTimeoutSeconds)
{
    // Seconds become milliseconds, so 1800 gives 1800000. Both ends of 15 to 1800 are allowed, and
    // a number in a string is read as one. Leaving the key out gives 0, but an explicit null is
    // refused.
    const struct {
        const char* args;
        uint64_t timeout_ms;
        bool valid;
    } cases[] = {
        {R"({"args":"make","timeout_seconds":1800})", 1800000, true},
        {R"({"args":"make","timeout_seconds":"1800"})", 1800000, true},
        {R"({"args":"make","timeout_seconds":15})", 15000, true},
        {R"({"args":"make"})", 0, true},
        {R"({"args":"make","timeout_seconds":14})", 0, false},
        {R"({"args":"make","timeout_seconds":1801})", 0, false},
        {R"({"args":"make","timeout_seconds":"x"})", 0, false},
        {R"({"args":"make","timeout_seconds":null})", 0, false},
    };
    for (const auto& c : cases) {
        const ToolInvocation call = ParseOne("shell", c.args);
        EXPECT_EQ(call.valid, c.valid) << c.args;
        EXPECT_EQ(call.timeout_ms, c.timeout_ms) << c.args;
        if (c.valid) {
            EXPECT_EQ(call.args, "make");
        } else {
            // A refused timeout also clears the command, so "make" cannot run without the limit
            // the model asked for.
            EXPECT_EQ(call.args, "");
            EXPECT_EQ(call.error, "shell timeout_seconds must be an integer from 15-1800 seconds.");
        }
    }
}

TEST_F(NativeCallsTest, GrepLineBreaks)
{
    // The projected text puts the pattern and the path on lines of their own, so "second" would be
    // taken for the path.
    ToolInvocation call = ParseOne("grep", R"({"pattern":"first\nsecond"})");
    EXPECT_FALSE(call.valid);
    EXPECT_TRUE(call.error.starts_with("grep pattern contains a line break; no tool was executed.")) << call.error;

    // Breaks and spaces at the ends are trimmed before the check, so they do no harm.
    call = ParseOne("grep", R"({"pattern":"needle\n","path":" src\r\n"})");
    EXPECT_TRUE(call.valid) << call.error;
    EXPECT_EQ(call.args, "@context=0\nneedle\nsrc");

    // A lone carriage return counts as a line break as well.
    call = ParseOne("grep", R"({"pattern":"needle","path":"a\rb"})");
    EXPECT_EQ(call.error, "grep path contains a line break; no tool was executed. Pass a single file or folder path.");
}

TEST_F(NativeCallsTest, CopiedElisionMarkerNamesTheSpoolFileWhenItExists)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vt_native_elision";
    // An earlier run that stopped halfway may have left the folder behind, and its files would
    // change the lookups below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "Vars");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the first lookup.
    std::ofstream(dir / "Vars" / "elided_0123456789abcdef.txt") << "full body";
    // The relative path in the marker is resolved against this folder.
    cwd = dir.string();

    // Builds write arguments whose content holds an elision marker naming the given file. The tail
    // closes the marker's bracket, the JSON string and the object, so the arguments parse and only
    // the marker can cause the refusal.
    auto marked = [](const std::string& spool) {
        return std::string(R"({"path":"a.txt","content":"head [TRUNCATED: 1200 more bytes of this old, )"
                           R"(already-executed tool call elided to fit context. Not runnable as shown; full text: )") +
               spool + "]\"}";
    };
    ToolInvocation found = ParseOne("write", marked("Vars/elided_0123456789abcdef.txt"));
    EXPECT_FALSE(found.valid);
    EXPECT_NE(found.error.find("The full original text is saved at Vars/elided_0123456789abcdef.txt"),
              std::string::npos)
        << found.error;

    ToolInvocation missing = ParseOne("write", marked("Vars/elided_fedcba9876543210.txt"));
    EXPECT_NE(missing.error.find("there is no file at Vars/elided_fedcba9876543210.txt"), std::string::npos)
        << missing.error;

    // A path outside the history's spool form is never looked up.
    ToolInvocation outside = ParseOne("write", marked("Vars/../elided_0123456789abcdef.txt"));
    // This path would resolve to a file that does not exist beside Vars, so a lookup would have
    // produced the phrase. Its absence shows that none took place.
    EXPECT_EQ(outside.error.find("there is no file"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST_F(NativeCallsTest, RefusedEmptyProjectionNamesTheParameters)
{
    // A start of 0 makes the projection empty and the validator refuses it. Since both keys are in
    // the schema, the message blames the values and not the names.
    ToolInvocation call = ParseOne("read_range", R"({"path":"f.txt","ranges":[{"start":0,"end":4}]})");
    EXPECT_FALSE(call.valid);
    EXPECT_TRUE(call.args_rejected);
    EXPECT_EQ(call.error,
              "read_range could not use these arguments; no tool was executed. Recognised parameters: path, ranges. "
              "Every parameter name is right, so at least one value has the wrong type or shape; check that "
              "parameter's description in the tool catalog. read_range example: "
              "{\"path\":\"file.txt\",\"ranges\":[{\"start\":60,\"end\":115}]}.");

    // With an unknown key present, the message names that key and leaves out the sentence about
    // value types.
    call = ParseOne("read_range", R"({"path":"f.txt","start":0,"end":"","extra":1})");
    EXPECT_EQ(call.error,
              "read_range could not use these arguments; no tool was executed. Recognised parameters: end, path, "
              "start. Not parameters of this tool: extra. read_range example: "
              "{\"path\":\"file.txt\",\"ranges\":[{\"start\":60,\"end\":115}]}.");

    // No sent key is known here, so the flag stays false and the validator's own text is kept,
    // with the sent keys added after it.
    call = ParseOne("read_range", R"({"file_name":"f.txt"})");
    EXPECT_FALSE(call.args_rejected);
    EXPECT_EQ(call.error,
              "read_range needs ranges and a path. (your tool call sent JSON argument keys: file_name \xE2\x80\x94 "
              "none match this tool's parameter schema; use the parameter names from the tool catalog)");
}

TEST(NativeBatchRules, WriteSetsAndPairing)
{
    // Makes calls that are already valid, so the batch rules are tested apart from parsing. The
    // first line of the arguments is the path.
    auto call = [](const char* name, const char* args, const char* id = "") {
        ToolInvocation c;
        c.name = name;
        c.args = args;
        c.call_id = id;
        c.valid = true;
        return c;
    };
    // A set needs at least two calls, all of them writes or folder creations on plain relative
    // paths. Parent steps, absolute paths, home or variable prefixes and drive letters are
    // refused, since the text alone does not tell which file they reach. "./a.txt" is read as
    // "a.txt", but names that differ only in letter case are refused, as they may be one file.
    const struct {
        std::vector<ToolInvocation> calls;
        bool safe;
    } sets[] = {
        {{call("write", "a.txt\nx"), call("mkdir", "out")}, true},
        {{call("write", "a.txt\nx"), call("write", "./a.txt\ny")}, true},
        {{call("write", "a.txt\nx"), call("write", "A.TXT\ny")}, false},
        {{call("write", "a.txt\nx"), call("mkdir", "out/")}, true},
        {{call("mkdir", "out"), call("mkdir", "OUT\\")}, false},
        {{call("write", "a.txt\nx"), call("write", "sub/../b.txt\ny")}, false},
        {{call("write", "a.txt\nx"), call("write", "/tmp/b.txt\ny")}, false},
        {{call("write", "a.txt\nx"), call("write", "~/b.txt\ny")}, false},
        {{call("write", "a.txt\nx"), call("write", "%TEMP%/b.txt\ny")}, false},
        {{call("write", "a.txt\nx"), call("write", "c:b.txt\ny")}, false},
        {{call("write", "a.txt\nx"), call("read", "b.txt")}, false},
        {{call("write", "a.txt\nx")}, false},
    };
    for (size_t i = 0; i < std::size(sets); ++i)
        EXPECT_EQ(IsNativeBatchSafeWriteSet(sets[i].calls), sets[i].safe) << "set " << i;

    const std::string text = Array({Call("b", "ls", "{}"), Call("a", "read", "{}")});
    const std::string kept = KeepExecutableToolCallsJson(text, {call("read", "", "a"), call("ls", "", "b")});
    // The payload lists b before a, yet a must come first: the stored order follows the calls that
    // run. If the first "id" found is also the first id "a", the order is right.
    EXPECT_EQ(kept.find("\"id\":\"a\""), kept.find("\"id\"")) << kept;
    EXPECT_NE(kept.find("\"id\":\"b\""), std::string::npos);
    // One id that is not in the payload empties the whole result. So does a repeated id on either
    // side, because a result could not be matched to a single call.
    EXPECT_EQ(KeepExecutableToolCallsJson(text, {call("read", "", "a"), call("ls", "", "c")}), "");
    EXPECT_EQ(KeepExecutableToolCallsJson(text, {call("read", "", "a"), call("read", "", "a")}), "");
    EXPECT_EQ(KeepExecutableToolCallsJson(Array({Call("a", "ls", "{}"), Call("a", "read", "{}")}),
                                          {call("ls", "", "a")}),
              "");

    // An unknown id falls back to the first call of the payload, here b.
    const std::string one = KeepOnlySelectedToolCallJson(text, "zz");
    EXPECT_NE(one.find("\"id\":\"b\""), std::string::npos);
    EXPECT_EQ(one.find("\"id\":\"a\""), std::string::npos);
    EXPECT_NE(KeepOnlySelectedToolCallJson(text, "a").find("\"id\":\"a\""), std::string::npos);
    EXPECT_EQ(KeepOnlySelectedToolCallJson("[]", "a"), "");
    // A payload without any call object leaves nothing to fall back on.
    EXPECT_EQ(KeepOnlySelectedToolCallJson("[1]", ""), "");
}

TEST_F(NativeCallsTest, BatchOfReadsIsCutAtTheCeiling)
{
    StartTurn();
    std::vector<std::string> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(Call("id" + std::to_string(i), "read", R"({"path":"f)" + std::to_string(i) + R"(.txt"})"));
    EXPECT_TRUE(Reply("", Array(calls)));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].call_id, "id0");
    // The first call is dispatched at once and the other seven wait, which makes the ceiling of 8.
    // The last two of the ten are neither queued nor stored.
    ASSERT_EQ(controller.call_queue().size(), 7u);
    EXPECT_EQ(controller.call_queue().back().call_id, "id7");
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"id0", "id1", "id2", "id3", "id4", "id5", "id6", "id7"}));
    EXPECT_EQ(controller.pending_notice(),
              "\n\n[notice] You emitted more tool calls than the per-turn batch ceiling (8). The last 2 call(s) were "
              "dropped. Re-issue them after reading these results if they are still needed.");
}

TEST_F(NativeCallsTest, ReadOnlyPrefixRunsAheadOfShell)
{
    StartTurn();
    EXPECT_TRUE(Reply("", Array({Call("r", "read", R"({"path":"a"})"), Call("l", "ls", R"({"path":"."})"),
                                 Call("s", "shell", R"({"args":"make"})")})));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].name, "read");
    // Only the reads before the first shell call form the batch: one is running and one is queued.
    // The shell call is not stored either, as its id would never get a result.
    ASSERT_EQ(controller.call_queue().size(), 1u);
    EXPECT_EQ(controller.call_queue()[0].name, "ls");
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"r", "l"}));
    EXPECT_EQ(controller.pending_notice(),
              "\n\n[notice] Vantorell ran the first 2 read-only calls of your reply together. The other 1 call(s) "
              "(shell) are not batch-safe and were not run; re-issue them after reading these results. Independent "
              "read-only calls (read, read_range, ls, grep, hash, zip_inspect, ...) may still be batched.");
}

TEST_F(NativeCallsTest, DistinctWritesBatchButCaseTwinsDoNot)
{
    StartTurn();
    EXPECT_TRUE(Reply("", Array({Call("w", "write", R"({"path":"a.txt","content":"x"})"),
                                 Call("m", "mkdir", R"({"path":"out"})")})));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"w", "m"}));
    // A file and a folder with different names do not depend on each other, so the second call
    // waits in the queue and no notice is needed.
    EXPECT_EQ(controller.call_queue().size(), 1u);
    EXPECT_EQ(controller.pending_notice(), "");
}

TEST_F(NativeCallsTest, CaseTwinWritesRunOneAtATime)
{
    StartTurn();
    EXPECT_TRUE(Reply("", Array({Call("w1", "write", R"({"path":"a.txt","content":"x"})"),
                                 Call("w2", "write", R"({"path":"A.TXT","content":"y"})")})));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].call_id, "w1");
    EXPECT_TRUE(controller.call_queue().empty());
    // Storing w2 as well would leave an id in the history without an answer. The model has to send
    // that write again.
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"w1"}));
    EXPECT_EQ(controller.pending_notice(),
              "\n\n[notice] This native response contained 2 tool calls, but only independent tools explicitly marked "
              "batch-safe may execute before you inspect any intermediate result. Vantorell executed only the first "
              "call. Re-issue any remaining calls after reading this result; do not batch dependent mutations or "
              "shell/code execution.");
}

TEST_F(NativeCallsTest, CallsWithoutIdsRunOneAtATime)
{
    // With ids these three read-only calls could form a batch; without them, results cannot be
    // matched to calls, so only the first runs.
    StartTurn();
    EXPECT_TRUE(Reply("", Array({Call("", "read", R"({"path":"a"})"), Call("", "read", R"({"path":"b"})"),
                                 Call("", "ls", "{}")})));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].args, "a");
    EXPECT_TRUE(controller.call_queue().empty());
    EXPECT_NE(controller.pending_notice().find("You emitted 3 tool calls in one assistant turn, but this provider did "
                                               "not supply usable tool call ids"),
              std::string::npos);
}

TEST_F(NativeCallsTest, BadJsonIsNeitherBatchedNorStored)
{
    StartTurn();
    EXPECT_TRUE(Reply("", Array({Call("b", "write", R"({"path":"a.txt","content":"x)"),
                                 Call("r", "read", R"({"path":"a"})")})));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    // The broken call comes first and is dispatched as invalid, so the model gets its error back.
    // Its id is cleared and nothing is stored, and the intact read beside it does not run.
    EXPECT_FALSE(dispatcher.calls[0].valid);
    EXPECT_EQ(dispatcher.calls[0].call_id, "");
    EXPECT_TRUE(StoredIds().empty());
    EXPECT_TRUE(controller.pending_notice().starts_with(
        "\n\n[notice] One or more native tool calls contained truncated or invalid JSON arguments."));
}

TEST_F(NativeCallsTest, UnreadablePayloadIsOneInvalidCall)
{
    StartTurn();
    // The entry has no function, so parsing finds no calls. The reply still leads to one invalid
    // call carrying the raw payload, so the turn goes on with an error the model can see.
    EXPECT_TRUE(Reply("", "[{\"id\":\"x\"}]"));
    ASSERT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(dispatcher.calls[0].error, "Native tool call payload could not be parsed.");
    EXPECT_EQ(dispatcher.calls[0].raw, "[native tool_call] [{\"id\":\"x\"}]");
}

}  // namespace
