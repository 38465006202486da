// Splitting a streamed or stored reply into reasoning and answer text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>

#include "ui/transcript/reply_stream.h"

namespace {

using Kind = ReplyStreamAction::Kind;

std::vector<ReplyStreamAction> Feed(ReplyStreamState& s, std::initializer_list<const char*> pieces)
{
    std::vector<ReplyStreamAction> all;
    for (const char* p : pieces) {
        auto got = FeedReplyPiece(s, p);
        all.insert(all.end(), got.begin(), got.end());
    }
    return all;
}

// Joins consecutive actions of one kind; Follow is dropped.
std::vector<ReplyStreamAction> Merge(const std::vector<ReplyStreamAction>& actions)
{
    std::vector<ReplyStreamAction> out;
    for (const auto& a : actions) {
        if (a.kind == Kind::Follow) continue;
        if (!out.empty() && out.back().kind == a.kind) {
            out.back().text += a.text;
        } else {
            out.push_back(a);
        }
    }
    return out;
}

TEST(ReplyStream, SplitExamples)
{
    ReplyStreamState s;
    EXPECT_TRUE(FeedReplyPiece(s, "  <th").empty());
    auto second = FeedReplyPiece(s, "ink>plan it</thi");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], (ReplyStreamAction{Kind::Reasoning, "plan "}));
    EXPECT_EQ(s.reasoningTail, "it</thi");
    auto third = FeedReplyPiece(s, "nk>\n\nAnswer");
    EXPECT_EQ(Merge(third), (std::vector<ReplyStreamAction>{{Kind::Reasoning, "it"}, {Kind::Answer, "\n\nAnswer"}}));
    EXPECT_FALSE(s.inReasoning);

    ReplyStreamState t;
    EXPECT_EQ(Merge(Feed(t, {"\n\nword", " second"})),
              (std::vector<ReplyStreamAction>{{Kind::Answer, "word second"}}));
    const auto more = FeedReplyPiece(t, " more");
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more[0].text, " more");
}

TEST(ReplyStream, OrdinaryTextIsReleasedAsSoonAsItCannotBeTheTag)
{
    ReplyStreamState s;
    EXPECT_TRUE(FeedReplyPiece(s, "<t").empty());
    EXPECT_EQ(Merge(FeedReplyPiece(s, "x")), (std::vector<ReplyStreamAction>{{Kind::Answer, "<tx"}}));

    ReplyStreamState late;  // a tag after a word is ordinary text
    EXPECT_EQ(Merge(Feed(late, {"hi <think>x</think>"})),
              (std::vector<ReplyStreamAction>{{Kind::Answer, "hi <think>x</think>"}}));

    ReplyStreamState held;  // a multi-byte character at the hold-back boundary is kept whole
    FeedReplyPiece(held, "<think>");
    auto got = FeedReplyPiece(held, "ab\xE2\x82\xAC" "cdefg");
    EXPECT_EQ(Merge(got), (std::vector<ReplyStreamAction>{{Kind::Reasoning, "ab"}}));
    EXPECT_EQ(held.reasoningTail, "\xE2\x82\xAC" "cdefg");
}

// Random cut points, UTF-8 sequences and tags cut too, give the same text as one piece.
TEST(ReplyStream, RandomSplitsGiveTheSameResult)
{
    const std::string replies[] = {
        "  <think>Plan: read the file, then \xE2\x9C\x93 answer.</think>\n\nHere is **the** answer \xF0\x9F\x98\x80.\n",
        "Plain reply with \xC3\xA9 accents and <tags> </think> inside.\n```py\nx = 1\n```\n",
        "\n\n<think>\n\nnever closed \xE2\x82\xAC reasoning",
    };
    std::mt19937 rng(1234);
    for (const auto& reply : replies) {
        ReplyStreamState whole;
        auto expected = Merge(FeedReplyPiece(whole, reply));
        for (int round = 0; round < 200; ++round) {
            ReplyStreamState s;
            std::vector<ReplyStreamAction> all;
            size_t p = 0;
            while (p < reply.size()) {
                size_t n = std::uniform_int_distribution<size_t>(1, 9)(rng);
                auto got = FeedReplyPiece(s, std::string_view(reply).substr(p, n));
                all.insert(all.end(), got.begin(), got.end());
                p += n;
            }
            auto merged = Merge(all);
            // What is still held back at the end is the same too.
            EXPECT_EQ(merged, expected) << reply << " round " << round;
            EXPECT_EQ(s.reasoningTail, whole.reasoningTail);
            EXPECT_EQ(s.inReasoning, whole.inReasoning);
        }
    }
}

// The reply streamed in pieces up to `maxPiece` bytes long, and ended.
std::vector<ReplyStreamAction> Streamed(std::string_view reply, size_t maxPiece, std::mt19937& rng)
{
    ReplyStreamState s;
    std::vector<ReplyStreamAction> all;
    for (size_t at = 0; at < reply.size();) {
        const size_t n = std::min(reply.size() - at, std::uniform_int_distribution<size_t>(1, maxPiece)(rng));
        const auto got = FeedReplyPiece(s, reply.substr(at, n));
        all.insert(all.end(), got.begin(), got.end());
        at += n;
    }
    const auto end = FinishReplyStream(s);
    all.insert(all.end(), end.begin(), end.end());
    return Merge(all);
}

// A stored reply is split as it streamed: reasoning only where the reply begins with it; a tag
// anywhere else, quoted in prose or code, is part of the answer.
TEST(ReplyStream, StoredRepliesSplitAsTheyStreamed)
{
    using Seg = StoredReplySegment;
    const struct {
        const char* name;
        std::string reply;
        std::vector<Seg> segments;
    } cases[] = {
        {"tag at the start", "  <think>plan it</think>\n\nThe answer.", {{true, "plan it"}, {false, "\n\nThe answer."}}},
        {"tag in prose", "Qwen puts <think>...</think> before its answer.",
         {{false, "Qwen puts <think>...</think> before its answer."}}},
        {"tag in a code fence", "The template:\n```jinja\n<think>\n{{ r }}\n</think>\n```\nDone.",
         {{false, "The template:\n```jinja\n<think>\n{{ r }}\n</think>\n```\nDone."}}},
        {"only a closing tag", "I should list them.</think>\n\nHere they are.",
         {{false, "I should list them.</think>\n\nHere they are."}}},
        {"nested", "<think>a <think>b</think> c</think> d", {{true, "a <think>b"}, {false, " c</think> d"}}},
        {"a second span", "<think>plan</think>Answer <think>more</think> end",
         {{true, "plan"}, {false, "Answer <think>more</think> end"}}},
        {"unclosed", "\n<think>\nnever closed \xE2\x82\xAC", {{true, "never closed \xE2\x82\xAC"}}},
        {"short and unclosed", "<think>\n  ab", {{true, "ab"}}},
        {"only an opening tag", "<think>\n", {}},
        {"unclosed after prose", "Answer, then <think>unfinished", {{false, "Answer, then <think>unfinished"}}},
        {"empty span", "<think> </think>\n\nAnswer", {{false, "Answer"}}},
        {"white space", " \n ", {}},
    };
    std::mt19937 rng(99);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitStoredReply(c.reply), c.segments);
        std::vector<ReplyStreamAction> stored;
        for (const Seg& seg : c.segments) stored.push_back({seg.reasoning ? Kind::Reasoning : Kind::Answer, seg.text});
        for (const size_t maxPiece : {c.reply.size() + 1, size_t{3}, size_t{11}})
            EXPECT_EQ(Streamed(c.reply, std::max<size_t>(maxPiece, 1), rng), stored) << "pieces up to " << maxPiece;
    }
}

}  // namespace

// Failures show a segment as its kind, its text and the box it begins within.
void PrintTo(const StoredReplySegment& segment, std::ostream* os)
{
    *os << (segment.reasoning ? "reasoning " : "answer ") << ::testing::PrintToString(segment.text);
    if (!segment.fence.empty())
        *os << " in box " << ::testing::PrintToString(segment.fence) << " below "
            << ::testing::PrintToString(std::string(segment.CodeBefore()));
    if (segment.continuesLine) *os << " continuing a line";
}

namespace {

// A segment that begins within a code box opened by `fence`, below the code `above`.
StoredReplySegment InBox(std::string text, std::string fence, std::string above)
{
    StoredReplySegment out{false, std::move(text)};
    out.fence = std::move(fence);
    out.codeBefore = std::make_shared<const std::string>(std::move(above));
    return out;
}

// A segment that begins within a long line.
StoredReplySegment Continuing(std::string text)
{
    StoredReplySegment out{false, std::move(text)};
    out.continuesLine = true;
    return out;
}

}  // namespace

// A long stored reply is shown from the first block that leaves at most the tail after it, counted
// as drawn: a line of code is a row of its box (73 characters) or several, a fence line the box's
// frame (its top three rows, its bottom one), a long line as many blocks as the pieces it is shown
// in. A code box is never cut while such a block follows it; the box
// the reply ends in, longer than the tail, is cut at a row and shows its top again (its fence and
// the code above travel with it).
TEST(ReplyStream, StoredReplyTailStartsAtABlockOrARowOfTheLastBox)
{
    const std::string prose = "one\ntwo\nthree\n";
    const std::string code = "intro\n```\nx = 1\ny = 2\n```\nend\n";
    // 4,999 bytes of words: shown as pieces of 1,999 and 1,999 bytes (each break for a space) and
    // the 999 bytes left; and 4,500 bytes with no space: 2,000, 2,000 and 500.
    std::string words;
    for (int i = 0; i < 1000; ++i) words += "word ";
    words.pop_back();
    const std::string unbroken(4500, 'x');
    struct Case {
        std::vector<StoredReplySegment> segments;
        size_t tail;
        std::vector<StoredReplySegment> shown;
        size_t hidden;
    };
    const Case cases[] = {
        // Fits: all of it.
        {{{false, prose}}, 100, {{false, prose}}, 0},
        {{{false, prose}}, prose.size(), {{false, prose}}, 0},
        // The first line start that leaves at most the tail.
        {{{false, prose}}, 10, {{false, "two\nthree\n"}}, 4},
        {{{false, prose}}, 9, {{false, "three\n"}}, 8},
        // A box followed by a block that fits goes whole, however much of it would fit.
        {{{false, code}}, 12, {{false, "end\n"}}, code.size() - 4},
        {{{false, "```\na\nb\nc\n```\nend\n"}}, 10, {{false, "end\n"}}, 14},
        // Unless the block shows less than half the tail and rows of the box fit: the box shows
        // its last rows.
        {{{false, "```\n0\n1\n2\n3\n4\n```\nend\n"}}, 300, {InBox("2\n3\n4\n```\nend\n", "```", "0\n1\n")}, 8},
        // The last box is cut at the first row that leaves at most the tail, never at its closing
        // fence; the rows of a box longer than the tail down to its last one.
        {{{false, "intro\n```\nx = 1\ny = 2\n```\n"}}, 219, {InBox("x = 1\ny = 2\n```\n", "```", "")}, 10},
        {{{false, "intro\n```\nx = 1\ny = 2\n```\n"}}, 146, {InBox("y = 2\n```\n", "```", "x = 1\n")}, 16},
        {{{false, "intro\n```\nx = 1\ny = 2\n```\n"}}, 16, {InBox("y = 2\n```\n", "```", "x = 1\n")}, 16},
        {{{false, "```\na\nb\n```\n"}}, 146, {InBox("b\n```\n", "```", "a\n")}, 6},
        // A box short in bytes shows far more: it is cut by what it shows.
        {{{false, "Intro.\n```\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n"}}, 300,
         {InBox("6\n7\n8\n9\n", "```", "0\n1\n2\n3\n4\n5\n")}, 23},
        // A line of code wider than the box is several rows, and is cut between two of them: a
        // line longer than the tail shows its last rows.
        {{{false, "```\n" + std::string(69, 'a') + "\nb\n"}}, 146, {InBox("a\nb\n", "```", std::string(68, 'a'))}, 72},
        {{{false, "```\n" + std::string(69, 'a') + "\nb\n"}}, 73, {InBox("b\n", "```", std::string(69, 'a') + "\n")}, 74},
        {{{false, "```\n" + std::string(200, 'x')}}, 146, {InBox(std::string(132, 'x'), "```", std::string(68, 'x'))}, 72},
        // A box still open at the end; its fence names a language (the line break, also "\r\n",
        // is not part of it).
        {{{false, "Intro.\n```python\nimport os\nprint(1)\nprint(2)\n"}}, 146,
         {InBox("print(1)\nprint(2)\n", "```python", "import os\n")}, 27},
        {{{false, "Intro.\n```python\r\nimport os\r\nprint(1)\r\n"}}, 73, {InBox("print(1)\r\n", "```python", "import os\r\n")}, 29},
        // Marks within a line open nothing; an indented fence does and stays as it stands.
        {{{false, "a ```b``` c\n  ```\nx\n```\nend\n"}}, 6, {{false, "end\n"}}, 24},
        {{{false, "a ```b``` c\n  ```\nx\ny\n"}}, 73, {InBox("y\n", "  ```", "x\n")}, 20},
        // A fence line ends a box whatever it names: the line that looks nested closes the outer
        // box, the next fence opens one.
        {{{false, "````md\n```py\nx\n```\ny\nz\n"}}, 73, {InBox("z\n", "```", "y\n")}, 21},
        // Tildes make no fence here: their lines are plain text.
        {{{false, "~~~\nx = 1\ny = 2\n~~~\n"}}, 8, {{false, "~~~\n"}}, 16},
        // A last line longer than the tail is shown whole, in a box or out of one.
        {{{false, "a\n" + std::string(50, 'b')}}, 10, {{false, std::string(50, 'b')}}, 2},
        {{{false, "```\na\n" + std::string(50, 'b') + "\n```\n"}}, 10,
         {InBox(std::string(50, 'b') + "\n```\n", "```", "a\n")}, 6},
        // A line longer than a piece is cut between two pieces, its rest shown as the rest of the
        // line; longer than the tail, it shows its last piece.
        {{{false, "intro\n" + words + "\n"}}, 3000, {Continuing(words.substr(2000) + "\n")}, 2006},
        {{{false, "intro\n" + words + "\n"}}, 2999, {Continuing(words.substr(4000) + "\n")}, 4006},
        {{{false, "intro\n" + words + "\n"}}, 500, {Continuing(words.substr(4000) + "\n")}, 4006},
        {{{false, "intro\n" + unbroken}}, 600, {Continuing(unbroken.substr(4000))}, 4006},
        {{{false, words + "\n"}}, 5000, {{false, words + "\n"}}, 0},
        // Reasoning is plain text (a fence there is text); earlier segments go whole. Its long line
        // is cut the same way, and continues nothing when shown.
        {{{true, words}, {false, "end\n"}}, 1004, {{true, words.substr(4000)}, {false, "end\n"}}, 4000},
        {{{true, "```\nthink\n"}, {false, prose}}, prose.size() + 6, {{true, "think\n"}, {false, prose}}, 4},
        {{{true, "think\n"}, {false, prose}}, 10, {{false, "two\nthree\n"}}, 10},
        {{{true, "plan\n"}, {false, "```\na\nb\nc\n"}}, 146, {InBox("b\nc\n", "```", "a\n")}, 11},
    };
    for (const Case& c : cases) {
        size_t hidden = 99;
        EXPECT_EQ(StoredReplyTail(c.segments, c.tail, hidden), c.shown) << c.segments.back().text << " " << c.tail;
        EXPECT_EQ(hidden, c.hidden) << c.segments.back().text << " " << c.tail;
        // The same from the stored text, which is not split whole first.
        std::string text;
        for (const StoredReplySegment& s : c.segments) text += s.reasoning ? "<think>" + s.text + "</think>" : s.text;
        size_t hiddenOf = 99;
        EXPECT_EQ(StoredReplyTailOf(text, c.tail, hiddenOf), c.shown) << text << " " << c.tail;
        EXPECT_EQ(hiddenOf, c.hidden) << text << " " << c.tail;
    }
}

// A stored reply written in pieces: each ends after a line break in its second half, else at the
// limit, never inside a character.
TEST(ReplyStream, StoredReplyPiecesEndAtLinesAndWholeCharacters)
{
    struct Case {
        std::string text;
        size_t limit;
        size_t length;
    };
    const Case cases[] = {
        {"short\n", 8, 6},
        {"abcdef\nghijkl", 8, 7},
        {"ab\ncdefghijkl", 8, 8},
        {"abcdefghijkl", 8, 8},
        // "\xE2\x82\xAC" would be cut after its first or second byte.
        {"abcdef\xE2\x82\xAC" "xyz", 8, 6},
        {"abcdefg\xE2\x82\xAC" "xyz", 8, 7},
        {"abcdefgh\xE2\x82\xAC", 8, 8},
    };
    for (const Case& c : cases) EXPECT_EQ(StoredReplyPieceLength(c.text, c.limit), c.length) << c.text;
    // Cut one piece after another, the pieces are the text.
    std::string text;
    for (int i = 0; i < 300; ++i) text += std::string(static_cast<size_t>(i % 13), 'a') + "\xC3\xA9\n";
    std::string joined;
    for (size_t at = 0; at < text.size();) {
        const size_t n = StoredReplyPieceLength(std::string_view(text).substr(at), 64);
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, 64u);
        EXPECT_NE(static_cast<unsigned char>(text[at]) & 0xC0, 0x80u);
        joined += text.substr(at, n);
        at += n;
    }
    EXPECT_EQ(joined, text);
}
