// The text tool-call protocol: forms, reasoning spans, rescues of unclosed blocks, limits,
// previews and placeholders, as one table of replies.
#include <gtest/gtest.h>

#include "agent/tool_call_parser.h"

namespace {

// Exercises the parser that finds a tool call written as text in an assistant's reply. Most
// behaviour is covered by one table: each row holds a reply and the expected call or error, and
// the loop parses it twice, with and without a copy of the remaining text, and checks that both
// results agree. Separate tests cover the byte limit, the shortened preview kept for malformed
// blocks and the quick search for opening markers. The expected messages are built from the
// constants and helpers at the top, so a change to the shared format hint is made in one place.
const std::string kCanonical = "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";
// Begins with a space because it is appended to a finished sentence. Some reasons, such as the
// empty name and the size limits, don't carry this hint.
const std::string kFormat = " Format must be: " + kCanonical;
// An empty string can't play this part, because several rows use it to demand that nothing remains
// of the reply.
const std::string kAnyText = "\x01";  // the case does not check the remaining text

std::string Block(const std::string& name, const std::string& args)
{
    return "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
}

// One row of the table. A row with has_call set can still have valid false: the block was read
// correctly, but the tool is unknown or the arguments are a placeholder, and error then holds the
// invocation's message. Without a call, name, args and valid are ignored.
struct Case {
    const char* label;
    std::string reply;
    bool has_call;
    std::string name;   // with a call
    std::string args;   // with a call
    bool valid;         // with a call
    std::string error;  // with a call: the invocation's error; without: the malformed reason ("" = none)
    std::string text = kAnyText;
};

std::string Join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string& p : parts)
        out.append(p);
    return out;
}

// Takes the arguments as the parser reports them, which is after trimming: the reply holds " ... "
// but the message quotes "...".
std::string Placeholder(const std::string& args)
{
    return "the <args> value \"" + args +
           "\" is a placeholder copied from the format example, so nothing was run. Send the real arguments: " +
           kCanonical;
}

TEST(ToolCallParser, Table)
{
    // The block lacks its own closer and is followed by a lone </think>. A complete block in that
    // position counts as reasoning, but this one is expected to run, and the cut takes the
    // </think> with it, leaving no text.
    const std::string unclosed_think_e = "<tool_call><name>read</name><args>a</args></think>";
    // Four stray closing tags follow the arguments, the last one without its ">", and the call is
    // still rescued. The next string adds </y> as a fifth and must be refused, which fixes the
    // limit between the two.
    const std::string strays4 = "<tool_call><name>read</name><args>a</args></function></name>\n</x></tool_call";
    const std::string strays5 = "<tool_call><name>read</name><args>a</args></y></function></name>\n</x></tool_call";
    const Case cases[] = {
        {"no block", "Just prose.", false, "", "", false, "", "Just prose."},
        {"inside think", "<think>" + Block("read", "a") + "</think>done", false, "", "", false, "",
         "<think>" + Block("read", "a") + "</think>done"},
        {"unclosed think hides later blocks", "x<think>plan " + Block("read", "a"), false, "", "", false, ""},
        {"block before a lone closer is reasoning", Block("read", "a") + " more</think>ok", false, "", "", false, ""},
        {"a later span makes the block real", Block("read", "a") + "<think>x</think>ok", true, "read", "a", true, "",
         "<think>x</think>ok"},
        {"block after a span", "<think>plan</think>Let me look." + Block("read", "a"), true, "read", "a", true, "",
         "<think>plan</think>Let me look."},
        {"block after a lone closer", "done</think>" + Block("ls", ""), true, "ls", "", true, "", "done</think>"},
        {"unclosed block before a lone closer, rescued", unclosed_think_e, true, "read", "a", true, "", ""},
        {"two blocks: the first runs", "A" + Block("read", "x") + "B" + Block("ls", "") + "C", true, "read", "x", true,
         "", "AB" + Block("ls", "") + "C"},
        {"blanks and case around the name", "<tool_call><name>\n  ReAD \t</name><args>\n notes.txt \n</args></tool_call>",
         true, "read", "notes.txt", true, "", ""},
        {"unknown tool", "<tool_call><name>Frob</name></tool_call>", true, "frob", "", false, "unknown tool: frob"},
        {"function form with a parameter",
         "<tool_call><function=read><parameter=path> a.txt </parameter></function></tool_call>", true, "read",
         "a.txt", true, ""},
        {"function form with args", "<tool_call> <function>ls</function><args>sub</args>\n</tool_call>", true, "ls",
         "sub", true, ""},
        {"function form with two parameters",
         "<tool_call><function=read><parameter=path>a.txt</parameter><parameter=x>y</parameter></function></tool_call>",
         false, "", "", false,
         "missing <name>...</name> tag: you wrote \"<function=read><parameter=path>a.txt</parameter><parameter=x\", "
         "but the tool name goes in <name>...</name>, not <function>, and arguments go in <args>...</args>, not "
         "<parameter>." +
             kFormat,
         ""},
        {"no name element", "<tool_call><args>x</args></tool_call>", false, "", "", false,
         "missing <name>...</name> tag." + kFormat},
        {"empty name", "<tool_call><name> </name></tool_call>", false, "", "", false,
         "empty <name>...</name> tag. Tool name is required."},
        {"missing args closer", "<tool_call><name>read</name><args>a</tool_call>", false, "", "", false,
         "missing </args> tag." + kFormat},
        {"colon form, bare name", "<|tool_call>call:pwd<tool_call|>", true, "pwd", "", true, ""},
        {"colon form, args: prefix", "<|tool_call>call:read{ARGS: a.txt }<tool_call|>", true, "read", "a.txt", true,
         ""},
        {"colon form, wrapped args", "<|tool_call>call:read{ <args> a.txt </args> }</tool_call>", true, "read",
         "a.txt", true, ""},
        {"colon form, other body whole", "<|tool_call>call:read{\"path\": \"a\"}<tool_call|>", true, "read",
         "\"path\": \"a\"", true, ""},
        {"colon form, canonical inside", "<|tool_call>call:<name>ls</name><tool_call|>", true, "ls", "", true, ""},
        {"mixed form", "<|tool_call>call: read <args>a.txt</args><tool_call|>", true, "read", "a.txt", true, ""},
        {"mixed form without closer", "<|tool_call>call:read <args>a.txt<tool_call|>", false, "", "", false,
         "missing </args> tag." + kFormat},
        {"colon form without a name", "<|tool_call>call:{x}<tool_call|>", false, "", "", false,
         "gemma-native tool call had no name between <|tool_call>call: and the first '{' or '<tool_call|>'"},
        {"colon form without a closing brace", "<|tool_call>call:read{x<tool_call|>", false, "", "", false,
         "gemma-native tool call had '{' with no matching '}' before <tool_call|>"},
        {"opener without colon", "<|tool_call>call<name>ls</name></tool_call>", true, "ls", "", true, ""},
        {"rescue A", "ok <|tool_call>call:read{<args>a.txt</args>}", true, "read", "a.txt", true, "", "ok "},
        {"rescue B", "<|tool_call>call:read <path> a.txt</args> ", true, "read", "a.txt", true, "", ""},
        {"rescue C bare", "<|tool_call>call:pwd</args>", true, "pwd", "", true, ""},
        {"rescue C with args", "<|tool_call>call:read</args> a.txt </args>", true, "read", "a.txt", true, ""},
        {"rescue D", "<|tool_call>call:read\nsome/path.txt\n</args>\n", true, "read", "some/path.txt", true, ""},
        {"colon form unrescued", "<|tool_call>call:read something", false, "", "", false,
         "unterminated tool call: the block must end with </tool_call> or <tool_call|>; no other tag is a valid "
         "closer." +
             kFormat,
         ""},
        {"canonical closed only by the other closer", "<tool_call><name>read</name><args>a</args><tool_call|>", false,
         "", "", false,
         "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as </name> or "
         "</args> is not a valid closer." +
             kFormat,
         ""},
        {"four stray closers", strays4, true, "read", "a", true, ""},
        {"five stray closers", strays5, false, "", "", false,
         "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as </name> or "
         "</args> is not a valid closer." +
             kFormat},
        {"placeholder ...", Block("read", " ... "), true, "read", "...", false, Placeholder("...")},
        {"placeholder ellipsis", Block("read", "\xE2\x80\xA6"), true, "read", "\xE2\x80\xA6", false,
         Placeholder("\xE2\x80\xA6")},
        {"placeholder ARGS", Block("read", "ARGS"), true, "read", "ARGS", false, Placeholder("ARGS")},
        {"placeholder <args>", Block("read", "<args>"), true, "read", "<args>", false, Placeholder("<args>")},
        {"placeholder in the colon form", "<|tool_call>call:read{...}<tool_call|>", true, "read", "...", false,
         Placeholder("...")},
        {"other case is an argument", Block("read", "Args"), true, "read", "Args", true, ""},
        {"other case is an argument 2", Block("read", "<ARGS>"), true, "read", "<ARGS>", true, ""},
    };
    for (const Case& c : cases) {
        // All rows share the same assertion lines, so the label is what tells a failing row from
        // the others.
        SCOPED_TRACE(c.label);
        const ParsedAssistantResponse p = ParseAssistantResponse(c.reply);
        // Fatal, because the later checks read different fields depending on this answer. A
        // mismatch ends the whole test, so the rows after it aren't run until it is resolved.
        ASSERT_EQ(p.has_call, c.has_call);
        if (c.has_call) {
            EXPECT_EQ(p.invocation.name, c.name);
            EXPECT_EQ(p.invocation.args, c.args);
            EXPECT_EQ(p.invocation.valid, c.valid);
            EXPECT_EQ(p.invocation.error, c.error);
            // A call that can't run is reported through the invocation alone; malformed entries
            // are for blocks from which no call could be read.
            EXPECT_TRUE(p.malformed.empty());
            EXPECT_FALSE(p.invocation.raw.empty());
        } else if (c.error.empty()) {
            EXPECT_TRUE(p.malformed.empty());
        } else {
            // The size has to be certain before the first element is read, so this one is fatal as
            // well.
            ASSERT_EQ(p.malformed.size(), 1u);
            EXPECT_EQ(p.malformed[0].reason, c.error);
        }
        if (c.text != kAnyText) {
            EXPECT_EQ(p.text, c.text);
        }
        // Without the copy the text is the reply less the cut range, and nothing else changes.
        const ParsedAssistantResponse q = ParseAssistantResponse(c.reply, false);
        EXPECT_TRUE(q.text.empty());
        EXPECT_EQ(q.has_call, p.has_call);
        EXPECT_EQ(q.malformed.size(), p.malformed.size());
        // The reply can stand as the text just when there is neither a call nor a malformed block,
        // since both have their range cut out.
        EXPECT_EQ(q.text_is_reply, !q.has_call && q.malformed.empty());
        // These two checks must come before the substr calls below, which throw when a start
        // position lies beyond the end of the reply.
        ASSERT_LE(q.cut_begin, q.cut_end);
        ASSERT_LE(q.cut_end, c.reply.size());
        // For the reply "ok " followed by an unclosed block, the cut runs from 3 to the end and
        // leaves "ok ". Comparing with the first parse shows that a caller can skip the copy and
        // rebuild the same text from the two offsets.
        EXPECT_EQ(c.reply.substr(0, q.cut_begin) + c.reply.substr(q.cut_end), p.text);
    }
}

TEST(ToolCallParser, BlockLimit)
{
    const std::string head = "<tool_call><name>read</name><args>";
    const std::string tail = "</args></tool_call>";
    // The tags take 34 and 19 bytes, so 65483 letters fill the block to exactly 65536 bytes, the
    // largest size still accepted.
    const std::string at_limit = head + std::string(65536 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(at_limit.size(), 65536u);
    // The extra letters make the reply longer than the limit, which shows that the limit applies
    // to the block and not to the whole reply.
    ParsedAssistantResponse p = ParseAssistantResponse("x" + at_limit + "y");
    EXPECT_TRUE(p.has_call);
    EXPECT_EQ(p.text, "xy");

    const std::string over = head + std::string(65537 - head.size() - tail.size(), 'a') + tail;
    p = ParseAssistantResponse("x" + over + "y");
    EXPECT_FALSE(p.has_call);
    ASSERT_EQ(p.malformed.size(), 1u);
    EXPECT_EQ(p.malformed[0].reason, "tool call block exceeded 65536 byte limit");
    // A refused block is removed from the text just like one that runs, so its 65537 bytes don't
    // show up as prose.
    EXPECT_EQ(p.text, "xy");
    // The preview keeps up to 600 bytes from each end, and the omission note between them has to
    // fit in the rest.
    EXPECT_LT(p.malformed[0].preview.size(), 1300u);

    // Unclosed: the rescue is skipped beyond the limit.
    const std::string unclosed = "<tool_call><name>read</name><args>a</args>" + std::string(65536, ' ');
    // The arguments are closed, so it is the run of blanks that takes this block past the limit.
    // The reason differs from that of an oversized block that does have its closer.
    p = ParseAssistantResponse(unclosed);
    ASSERT_EQ(p.malformed.size(), 1u);
    EXPECT_EQ(p.malformed[0].reason, "unterminated tool call exceeded 65536 bytes before a valid closer was found");
}

TEST(ToolCallParser, PreviewNeverSplitsACharacter)
{
    const std::string whole(1200, 'a');
    EXPECT_EQ(MakeToolCallDiagnosticPreview(whole), whole);
    // At 1201 bytes, one over the longest text returned whole, the single "b" in the middle is
    // replaced by a note longer than itself.
    const std::string over = Join({std::string(600, 'a'), "b", std::string(600, 'c')});
    EXPECT_EQ(MakeToolCallDiagnosticPreview(over),
              Join({std::string(600, 'a'), "\n...[1 bytes omitted from this diagnostic preview]...\n",
                    std::string(600, 'c')}));

    // Two-byte characters straddle both cuts (bytes 599-600 and size-601..size-600).
    const std::string text =
        Join({std::string(599, 'a'), "\xC3\xA9", std::string(98, 'b'), "\xC3\xA9", std::string(599, 'c')});
    // 599 + 2 + 98 + 2 + 599 bytes. The fixed total matters because the second cut is measured
    // from the end of the text.
    ASSERT_EQ(text.size(), 1300u);
    // Each cut moves outward to a character boundary, so both two-byte characters are dropped
    // whole and 599 bytes remain on each side: 1300 - 599 - 599 = 102 omitted.
    EXPECT_EQ(MakeToolCallDiagnosticPreview(text),
              Join({std::string(599, 'a'), "\n...[102 bytes omitted from this diagnostic preview]...\n",
                    std::string(599, 'c')}));

    // The malformed entry of a parse carries the same preview.
    const ParsedAssistantResponse p = ParseAssistantResponse("<tool_call>" + text);
    ASSERT_EQ(p.malformed.size(), 1u);
    // With no closer in the reply, the preview covers everything from the opening tag to the end.
    EXPECT_EQ(p.malformed[0].preview, MakeToolCallDiagnosticPreview("<tool_call>" + text));
}

TEST(ToolCallParser, OpenMarkers)
{
    EXPECT_TRUE(ContainsToolCallOpenMarker("a <tool_call> b"));
    EXPECT_TRUE(ContainsToolCallOpenMarker("<|tool_call>call"));
    EXPECT_FALSE(ContainsToolCallOpenMarker("<function=read>"));
    // The second marker includes the whole word "call", so a reply that stops one letter short of
    // it doesn't count yet. The function form above doesn't count either without a tool call tag
    // around it.
    EXPECT_FALSE(ContainsToolCallOpenMarker("<|tool_call>cal"));
}

}  // namespace
