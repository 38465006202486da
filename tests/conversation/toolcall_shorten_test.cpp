// Argument shortening at each threshold, UTF-8 safe cuts, the fallback form, and spooling of
// elided texts to content-named files.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <Poco/File.h>

#include "conversation/records/toolcall_elision_marker.h"
#include "conversation/toolcall_shorten.h"
#include "conversation/vars_folder.h"
#include "tests/support/test_env.h"

namespace vt = vt_toolcall_elision;

namespace {

// Checks how old tool-call arguments are cut to a size budget and where the removed text goes. The
// expected strings are built with the same marker function the shortener uses, so one test pins
// the marker's wording and sizes and the others depend on it. The checks move from single strings
// to one call's JSON arguments, then to an array of calls. The last tests write real files in
// temporary workspaces and follow the returned reference back to the content.
std::string Marker(uint64_t removed, const std::string& ref = "")
{
    return vt::ElisionMarker(removed, ref);
}

TEST(ToolcallShorten, MarkerText)
{
    EXPECT_EQ(Marker(800), "... [TRUNCATED: 800 more bytes of this old, already-executed tool call elided to fit "
                           "context. Not runnable as shown]");
    EXPECT_EQ(Marker(800).size(), 116u);
    // The reference adds 45 bytes to the 116 above: its own 32 and 13 of fixed wording around it.
    EXPECT_EQ(Marker(800, std::string(32, 'r')).size(), 161u);
    EXPECT_TRUE(vt::ContainsArgElisionMarker(Marker(5, "Vars/elided_0000000000000000.txt")));
}

TEST(ToolcallShorten, StringThresholdsAndBoundaries)
{
    EXPECT_EQ(vt::ShortenString(std::string(360, 'x'), 200, nullptr), std::string(360, 'x'));
    // One byte past the last size left whole, the cut keeps 200 bytes and reports 361 - 200 = 161
    // removed. With its 116-byte marker the result is 316 bytes, still shorter than the input.
    EXPECT_EQ(vt::ShortenString(std::string(361, 'x'), 200, nullptr), std::string(200, 'x') + Marker(161));
    // Byte 200 is the second byte of a two-byte character: the head keeps 199 bytes.
    std::string two_byte(199, 'a');
    two_byte.append("\xC3\xA9").append(300, 'b');
    // The text is 199 + 2 + 300 = 501 bytes, so the marker must count 302, including both bytes of
    // the split character.
    EXPECT_EQ(vt::ShortenString(two_byte, 200, nullptr), std::string(199, 'a') + Marker(two_byte.size() - 199));
    // Every byte after the first is a continuation byte, so stepping back from byte 200 ends at 0:
    // the head is empty and all 401 bytes count as removed.
    const std::string continuation = "\xE0" + std::string(400, '\x80');
    EXPECT_EQ(vt::ShortenString(continuation, 200, nullptr), Marker(401));
    // Text that already carries a marker comes back as it is, however long. Cutting it again would
    // drop the first marker and its count of the bytes removed earlier.
    const std::string marked = std::string(1000, 'y') + Marker(3);
    EXPECT_EQ(vt::ShortenString(marked, 200, nullptr), marked);
    // A callback that fails to store the full text must not stop the shortening: the exception is
    // swallowed and the marker simply names no file.
    const vt::FullTextRef throwing = [](const std::string&) -> std::string { throw std::runtime_error("x"); };
    EXPECT_EQ(vt::ShortenString(std::string(400, 'z'), 200, throwing), std::string(200, 'z') + Marker(200));
}

TEST(ToolcallShorten, ArgumentForms)
{
    const std::string long_x(1000, 'x');
    const std::string args = R"({"path":"a.txt","body":")" + long_x + R"("})";
    // Only the long member is cut. Members also keep their order, since sorting by name would put
    // "body" before "path".
    EXPECT_EQ(vt::ShortenToolCallArguments(args, 200, 600, nullptr),
              R"({"path":"a.txt","body":")" + std::string(200, 'x') + Marker(800) + R"("})");
    const vt::FullTextRef ref = [](const std::string&) { return std::string("Vars/elided_0123456789abcdef.txt"); };
    EXPECT_EQ(vt::ShortenToolCallArguments(args, 200, 600, ref),
              R"({"path":"a.txt","body":")" + std::string(200, 'x') + Marker(800, "Vars/elided_0123456789abcdef.txt") +
                  R"("})");

    // The wrapping takes 8 bytes, so 592 + 8 gives exactly 600. The 592-byte string is over the
    // limit for a single string, yet it stays whole because arguments within the total limit are
    // not touched at all.
    const std::string exactly600 = R"({"a":")" + std::string(592, 'q') + R"("})";
    ASSERT_EQ(exactly600.size(), 600u);
    EXPECT_EQ(vt::ShortenToolCallArguments(exactly600, 200, 600, nullptr), exactly600);
    const std::string plain(700, 'p');
    // Text that is not JSON is wrapped as one string member, so the result is still a valid JSON
    // object.
    EXPECT_EQ(vt::ShortenToolCallArguments(plain, 200, 600, nullptr),
              R"({"_elided_arguments":")" + std::string(200, 'p') + Marker(500) + R"("})");
    const std::string array = "[\"" + std::string(700, 'a') + "\"]";
    // Valid JSON that is not an object takes the fallback too. The raw text becomes a string
    // value, so its opening quote appears escaped; rfind with position 0 tests for a prefix.
    EXPECT_EQ(vt::ShortenToolCallArguments(array, 200, 600, nullptr).rfind(R"({"_elided_arguments":"[\")", 0), 0u);
    // Many short members: the object form passes 1200 bytes, so the fallback is used.
    std::string many = "{";
    // Each value is 300 bytes, too short to be cut on its own, so member-by-member shortening
    // would leave all 12,000 bytes of values in place.
    for (int i = 0; i < 40; ++i)
        many += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":\"" + std::string(300, 'm') + "\"";
    many += "}";
    EXPECT_EQ(vt::ShortenToolCallArguments(many, 200, 600, nullptr).rfind(R"({"_elided_arguments":)", 0), 0u);
    // Compact arguments whose strings are all short come back unchanged; pretty ones get compacted.
    const std::string compact = R"({"a":")" + std::string(350, 'c') + R"(","b":")" + std::string(350, 'd') + R"("})";
    EXPECT_EQ(vt::ShortenToolCallArguments(compact, 200, 600, nullptr), compact);
    const std::string pretty = "{\n  \"a\": \"" + std::string(350, 'c') + "\",\n  \"b\": \"" + std::string(350, 'd') +
                               "\"\n}";
    // At 715 and 724 bytes both forms are over 600, so they are parsed and written out again. That
    // drops the 9 whitespace bytes of the pretty one and nothing else.
    EXPECT_EQ(vt::ShortenToolCallArguments(pretty, 200, 600, nullptr), compact);
}

TEST(ToolcallShorten, CallsArrayKeepsUnchangedCallsShared)
{
    Poco::JSON::Parser parser;
    const std::string text = R"([{"id":"1","function":{"name":"w","arguments":")" + std::string(700, 'x') +
                             R"("}},{"id":"2","function":{"name":"r","arguments":"{}"}},)"
                             R"({"id":"3","function":{"name":"n","arguments":null}},7])";
    auto calls = parser.parse(text).extract<Poco::JSON::Array::Ptr>();
    auto shortened = vt::ShortenToolCallsArray(calls, 200, 600, nullptr);
    ASSERT_TRUE(shortened);
    // The bare number 7 is no call, but it keeps its place so that positions match the input
    // array.
    ASSERT_EQ(shortened->size(), 4u);
    EXPECT_EQ(shortened->getObject(0)->getValue<std::string>("id"), "1");
    EXPECT_EQ(shortened->getObject(0)->getObject("function")->getValue<std::string>("arguments"),
              R"({"_elided_arguments":")" + std::string(200, 'x') + Marker(500) + R"("})");
    // Comparing pointers shows that an unchanged call is the same object in both arrays, not a
    // copy. A later edit through one array would therefore show in the other.
    EXPECT_EQ(shortened->getObject(1).get(), calls->getObject(1).get());
    EXPECT_EQ(shortened->getObject(2).get(), calls->getObject(2).get());
    // The input is untouched, and an array with nothing to shorten gives null.
    EXPECT_EQ(calls->getObject(0)->getObject("function")->getValue<std::string>("arguments").size(), 700u);
    auto small = parser.parse(R"([{"function":{"arguments":"{}"}}])").extract<Poco::JSON::Array::Ptr>();
    // Null means "no change", so a caller has to keep using its own array in that case; a null
    // input gives the same answer.
    EXPECT_FALSE(vt::ShortenToolCallsArray(small, 200, 600, nullptr));
    EXPECT_FALSE(vt::ShortenToolCallsArray(nullptr, 200, 600, nullptr));
    // The size is that of the compact JSON text. A null array counts as 0 bytes, not as the 4 of a
    // written "null".
    EXPECT_EQ(StringifiedJsonSize(small), std::string(R"([{"function":{"arguments":"{}"}}])").size());
    EXPECT_EQ(StringifiedJsonSize(nullptr), 0u);
}

TEST(ToolcallShorten, SpoolFilesAreNamedByContentAndReused)
{
    const std::string workspace = vt_test::MakeTempDir("ws");
    const std::string text(3000, 's');
    const std::string ref = SpoolElidedToolResult(text, workspace, 2048);
    // The prefix "Vars/elided_" takes 12 of the 32 bytes, leaving 20 for the 16 digits and ".txt"
    // seen in the references above.
    ASSERT_EQ(ref.size(), 32u);
    EXPECT_EQ(ref.rfind("Vars/elided_", 0), 0u);
    EXPECT_EQ(vt_test::ReadFile(workspace + "/" + ref), text);
    // Reuse by size: a same-sized file is left alone; another size is overwritten.
    ASSERT_TRUE(vt_test::WriteFile(workspace + "/" + ref, std::string(3000, 'o')));
    // The name depends on the text, so the same text leads to the same file. Only the size is
    // compared on reuse, which is why the 3000 foreign bytes survive.
    EXPECT_EQ(SpoolElidedToolResult(text, workspace, 2048), ref);
    EXPECT_EQ(vt_test::ReadFile(workspace + "/" + ref), std::string(3000, 'o'));
    ASSERT_TRUE(vt_test::WriteFile(workspace + "/" + ref, "short"));
    EXPECT_EQ(SpoolElidedToolResult(text, workspace, 2048), ref);
    EXPECT_EQ(vt_test::ReadFile(workspace + "/" + ref), text);

    // The minimum is inclusive: 2048 bytes would be spooled, 2047 are not. An empty text or an
    // empty workspace gives no reference even with a minimum of 0.
    EXPECT_EQ(SpoolElidedToolResult(std::string(2047, 's'), workspace, 2048), "");
    EXPECT_EQ(SpoolElidedToolResult("", workspace, 0), "");
    EXPECT_EQ(SpoolElidedToolResult(text, "", 0), "");
    EXPECT_EQ(SpoolElidedToolResult("abc", workspace, 0).size(), 32u);
}

// Tool output never reaches a file outside the working folder through a planted link: neither a
// link standing in for the spool file nor a "Vars" that is a link.
TEST(ToolcallShorten, SpoolNeverWritesThroughLinks)
{
    const std::string outside = vt_test::MakeTempDir("outside");
    const std::string victim = outside + "/authorized_keys";
    ASSERT_TRUE(vt_test::WriteFile(victim, "ssh-ed25519 AAAA keep"));
    const std::string text(3000, 't');

    const std::string workspace = vt_test::MakeTempDir("ws_file_link");
    const std::string ref = SpoolElidedToolResult("probe", workspace, 0);
    ASSERT_FALSE(ref.empty());
    // A first real spool reveals the name this text gets; substr(5) drops "Vars/" from it because
    // the folder is already in the path.
    const std::string planted = workspace + "/Vars/" + SpoolElidedToolResult(text, workspace, 0).substr(5);
    // symlink() fails if the name exists, so the file just spooled has to go first.
    std::remove(planted.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    // The link's target is 21 bytes and the text 3000, so reuse by size cannot apply here and the
    // spool really has to write.
    EXPECT_FALSE(SpoolElidedToolResult(text, workspace, 0).empty());
    EXPECT_EQ(vt_test::ReadFile(victim), "ssh-ed25519 AAAA keep");
    EXPECT_EQ(vt_test::ReadFile(planted), text);  // the link itself was replaced by the output

    const std::string linked = vt_test::MakeTempDir("ws_vars_link");
    ASSERT_EQ(::symlink(outside.c_str(), (linked + "/Vars").c_str()), 0);
    // With "Vars" itself a link, no file name below it would stay inside the workspace, so
    // spooling gives up and returns no reference.
    EXPECT_EQ(SpoolElidedToolResult(text, linked, 0), "");
    EXPECT_EQ(varstore::EnsureVarsDir(linked), "");
    EXPECT_EQ(vt_test::ReadFile(victim), "ssh-ed25519 AAAA keep");
}

}  // namespace
