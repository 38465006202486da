// The streaming detector: what is released as prose while a reply arrives, and the call it
// latches on. Every sequence gives the same result fed whole, in 16-byte pieces and byte by byte.
#include <gtest/gtest.h>

#include "agent/tool_call_stream_detector.h"

namespace {

struct Outcome {
    std::string visible;
    // The same reply as the window shows it: each release taken and forgotten after its piece.
    std::string shown;
    bool latched = false;
    int latch_returns = 0;
    ToolInvocation call;
};

// Runs two detectors over the same pieces. One is never cleared, so its prose is the whole
// release. The other is cleared after each piece, so its releases have to be joined. The piece
// must not be zero for a non-empty text, or the loop would not advance.
Outcome FeedInPieces(const std::string& text, size_t piece)
{
    ToolCallStreamDetector d;
    ToolCallStreamDetector shown;
    Outcome out;
    for (size_t at = 0; at < text.size(); at += piece) {
        // Feed returns true only for the piece that completes the latch, so the sum counts
        // latches. Pieces keep coming after it, which shows that later input does not report the
        // call again.
        out.latch_returns += d.Feed(text.substr(at, piece)) ? 1 : 0;
        shown.Feed(text.substr(at, piece));
        out.shown += shown.visible_prose();
        shown.ForgetVisibleProse();
    }
    out.visible = d.visible_prose();
    out.latched = d.latched();
    out.call = d.call();
    return out;
}

// All but the last 16 bytes: prose that could still grow into a marker stays pending.
std::string HeldBack(const std::string& text)
{
    // Needs at least 16 bytes: on a shorter text the unsigned subtraction wraps and substr returns
    // all of it. "Hello there, this is plain prose." has 33 bytes, so 17 are released: "Hello
    // there, this".
    return text.substr(0, text.size() - 16);
}

// A row without a call stops at latched and leaves the last three fields empty. Whether the call
// must be valid is not stored, but follows from latched and an empty error.
struct CaseToolCallStreamDetector {
    const char* label;
    std::string reply;
    std::string visible;
    bool latched;
    std::string name = "";
    std::string args = "";
    std::string error = "";
};

TEST(ToolCallStreamDetector, SameResultWholeInPiecesAndByteByByte)
{
    const std::string block = "<tool_call><name>read</name><args>notes.txt</args></tool_call>";
    // The hold-back depends on the state. Outside reasoning it is 16 bytes, the length of
    // "<|tool_call>call", which a colon may still extend. Inside reasoning it is 7, one less than
    // "</think>": of the 17 bytes in "<think>abcdefghij", 10 are released. In the last row the
    // 11-byte opener plus 65536 letters passes the limit without a closer.
    const CaseToolCallStreamDetector cases[] = {
        {"prose is held back 16 bytes", "Hello there, this is plain prose.", HeldBack("Hello there, this is plain prose."),
         false},
        {"text before an opener is released", "Let me look.\n" + block + " trailing prose", "Let me look.\n", true,
         "read", "notes.txt"},
        {"reasoning passes through with its tags",
         "<think>I could <tool_call> here</think>The answer is forty-two, surely.",
         HeldBack("<think>I could <tool_call> here</think>The answer is forty-two, surely."), false},
        {"reasoning holds back 7 bytes", "<think>abcdefghij", "<think>abc", false},
        {"an opener closed by reasoning is prose", "plan <tool_call> later</think>visible prose continues here",
         HeldBack("plan <tool_call> later</think>visible prose continues here"), false},
        {"a name tag past the reasoning closer leaves the opener prose",
         "plan <tool_call> later</think> see <name>ls</name> in the notes, fine",
         HeldBack("plan <tool_call> later</think> see <name>ls</name> in the notes, fine"), false},
        {"a real call keeps its block past a closing tag", "<|tool_call>call:read{a}</think> more", "", false},
        {"a complete block before a closing tag latches", "x<tool_call><name>ls</name></tool_call></think>", "x", true,
         "ls", ""},
        {"colon form", "ok <|tool_call>call:pwd<tool_call|> and then", "ok ", true, "pwd", ""},
        {"malformed block latches with its error", "<tool_call><args>x</args></tool_call>", "", true, "", "",
         "missing <name>...</name> tag. Format must be: "
         "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>"},
        {"an unterminated block latches past the limit", "ab<tool_call>" + std::string(65536, 'a'), "ab", true, "", "",
         "unterminated tool call exceeded 65536 bytes before a valid closer was found"},
    };
    for (const CaseToolCallStreamDetector& c : cases) {
        SCOPED_TRACE(c.label);
        for (size_t piece : {c.reply.size(), size_t{16}, size_t{1}}) {
            SCOPED_TRACE(piece);
            const Outcome o = FeedInPieces(c.reply, piece);
            EXPECT_EQ(o.visible, c.visible);
            // Forgetting released prose must neither lose nor repeat text, so the joined releases
            // equal the uncleared total.
            EXPECT_EQ(o.shown, c.visible);
            EXPECT_EQ(o.latched, c.latched);
            EXPECT_EQ(o.latch_returns, c.latched ? 1 : 0);
            EXPECT_EQ(o.call.name, c.name);
            EXPECT_EQ(o.call.args, c.args);
            EXPECT_EQ(o.call.error, c.error);
            EXPECT_EQ(o.call.valid, c.latched && c.error.empty());
        }
    }
}

TEST(ToolCallStreamDetector, SplitOpenerAndTheColonWait)
{
    ToolCallStreamDetector d;
    EXPECT_FALSE(d.Feed("Let me check it now <tool_"));
    EXPECT_EQ(d.visible_prose(), "Let me che");  // all but the last 16 bytes
    // The opener is now complete, so the prose before it is released in full and the 16-byte
    // hold-back ends.
    EXPECT_FALSE(d.Feed("call><name>ls</name>"));
    EXPECT_EQ(d.visible_prose(), "Let me check it now ");
    EXPECT_TRUE(d.inside_block());
    EXPECT_EQ(d.opener_length(), 11u);
    EXPECT_TRUE(d.Feed("</tool_call>"));
    // Once latched, further input is neither reported nor added to the pending block, as the next
    // check shows.
    EXPECT_FALSE(d.Feed("more prose"));
    EXPECT_EQ(d.pending_text(), "<tool_call><name>ls</name></tool_call>");

    d.Reset();
    EXPECT_EQ(d.visible_prose(), "");
    EXPECT_FALSE(d.latched());
    EXPECT_FALSE(d.Feed("<|tool_call>call"));
    EXPECT_FALSE(d.inside_block());  // a colon may still follow
    EXPECT_TRUE(d.Feed(":pwd<tool_call|>"));
    // The colon counts as part of the opener when it arrives: 12 bytes of marker, 4 of "call" and
    // 1 colon.
    EXPECT_EQ(d.opener_length(), 17u);
    EXPECT_EQ(d.call().name, "pwd");

    d.Reset();
    EXPECT_FALSE(d.Feed("<|tool_call>call:"));
    EXPECT_TRUE(d.inside_block());
    d.Reset();
    EXPECT_FALSE(d.Feed("<|tool_call>call"));
    // With "<" in place of the colon, the opener stays at 16 bytes and the name comes from the
    // tag.
    EXPECT_TRUE(d.Feed("<name>ls</name></tool_call>"));
    EXPECT_EQ(d.opener_length(), 16u);
    EXPECT_EQ(d.call().name, "ls");
}

TEST(ToolCallStreamDetector, ClosedBlockOverTheLimit)
{
    ToolCallStreamDetector d;
    const std::string big = "<tool_call><name>read</name><args>" + std::string(70000, 'a') + "</args></tool_call>";
    // The closer arrives in the same Feed, so the block is complete and gets the size error
    // instead of the unterminated one.
    EXPECT_TRUE(d.Feed(big));
    EXPECT_EQ(d.call().error, "tool call block exceeded 65536 byte limit");
    EXPECT_FALSE(d.call().valid);
    // The raw text kept with the error is cut short, although the block has over 70,000 bytes.
    EXPECT_LT(d.call().raw.size(), 1300u);
}

}  // namespace
