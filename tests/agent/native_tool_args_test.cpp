// Projection of native JSON arguments onto each tool's argument text, pinned on the JSON
// library's own conversions, and the texts that explain a refused argument object.
#include <gtest/gtest.h>

#include "agent/agent_controller.h"
#include "agent/native_tool_args.h"

namespace {

// One row of the projection table: a tool name, the JSON arguments as the model sent them, and the
// plain argument text the tool should receive. The first test runs every row through the
// controller's projection. The others check the helpers that explain a refusal: splitting the sent
// keys against a schema, describing bad values, and listing keys. These report through plain
// strings, where an empty one means there is nothing to say.
struct ProjectionCase {
    // Selects the projection rule. A name such as shell, with no parameters of its own here, gets
    // the value of "args", so its "command" key yields nothing.
    const char* tool;
    // May be empty, an array or no JSON at all; these give an empty projection, except for
    // setup_connection, whose text passes through unchanged with its outer spaces.
    const char* args;
    // Lines in the order the tool reads them, such as path before content whatever the key order
    // was. Empty means that nothing usable was found.
    const char* expected;
};

// One bad value can void the whole text: a range starting at 0 gives "", while {"start":1,"end":5}
// and [10,12] become "1:5,10:12". Others have a fallback: read_head uses 40 lines if "lines" is
// absent or not a number, and a usable "args" text replaces unusable parameters. A line break
// inside an argv item becomes a space, since each item takes one line.
const ProjectionCase kProjections[] = {
    {"read", R"({"file_path":"notes.md"})", "notes.md"},
    {"read", R"({"path":"","dir":"src"})", "src"},
    {"read", "{}", ""},
    {"read", "", ""},
    {"write", R"({"path":"a.txt"})", ""},
    {"write", R"({"path":"a.txt","content":null})", ""},
    {"write", R"({"path":"","content":"x","args":"a.txt\nbody"})", "a.txt\nbody"},
    {"write", R"({"content":12,"path":"n.txt"})", "n.txt\n12"},
    {"overwrite_file", R"({"path":"n.txt","content":"line\n"})", "n.txt\nline\n"},
    {"edit", R"({"path":"f.py","old_str":"a","new_str":"b"})", "f.py\n<<<OLD>>>\na\n<<<NEW>>>\nb"},
    {"copy", R"({"src":"a","to":"b","overwrite":"yes"})", "a\nb\noverwrite"},
    {"copy", R"({"src":"a","to":"b","overwrite":"False"})", "a\nb"},
    {"copy", R"({"src":"a","to":"b","overwrite":0})", "a\nb"},
    {"copy", R"({"src":"a","to":"b","overwrite":null})", "a\nb"},
    {"copy", R"({"source":"a","dest":"b","overwrite":true})", "a\nb\noverwrite"},
    {"copy", R"({"src":"a"})", ""},
    {"hash", R"({"path":"x.bin","sha256":"ab12"})", "x.bin\nab12"},
    {"view_image", R"({"paths":"a.png"})", "a.png"},
    {"view_image", R"({"paths":["a.png","b.png"]})", "a.png\nb.png"},
    {"view_image", R"({"path":"c.png"})", "c.png"},
    {"view_image", R"({"paths":[],"path":"c.png"})", "[]"},
    {"read_head", R"({"path":"f.txt"})", "40\nf.txt"},
    {"read_head", R"({"path":"f.txt","lines":"abc"})", "40\nf.txt"},
    {"read_head", R"({"path":"f.txt","lines":"25"})", "25\nf.txt"},
    {"read_head", R"({"path":"f.txt","lines":7})", "7\nf.txt"},
    {"read_range", R"({"path":"f","ranges":[{"start":1,"end":5},[10,12]]})", "1:5,10:12\nf"},
    {"read_range", R"({"path":"f","ranges":[{"start":0,"end":5}]})", ""},
    {"read_range", R"({"path":"f","ranges":[{"start":1}]})", ""},
    {"read_range", R"({"path":"f","ranges":[],"start":3,"end":9})", "3:9\nf"},
    {"read_range", R"({"path":"f","start":"3","end":"9"})", "3:9\nf"},
    {"read_range", R"({"path":"f","start":0,"end":9})", ""},
    {"read_range", R"({"path":"f","start":0,"end":9,"args":"1:2\nf"})", "1:2\nf"},
    {"grep", R"({"pattern":"needle"})", "@context=0\nneedle"},
    {"grep", R"({"pattern":"needle","path":"src","context":2})", "@context=2\nneedle\nsrc"},
    {"grep", R"({"pattern":"needle","context":-1})", ""},
    {"grep", R"({"pattern":"needle","context":"x"})", ""},
    {"python_run_script", R"({"script":"s.py","argv":["a b","c\nd",5]})", "s.py\na b\nc d\n5"},
    {"python_run_script", R"({"script":"s.py","args":["x"]})", "s.py"},
    {"python_create_script", R"j({"filename":"t.py","content":"print(1)"})j", "t.py\nprint(1)"},
    {"shell", R"({"args":"ls -la"})", "ls -la"},
    {"shell", R"({"command":"ls -la"})", ""},
    {"shell", R"({"args":null})", ""},
    {"shell", R"({"args":{"b":1,"a":[true,null]}})", R"({"a":[true,null],"b":1})"},
    {"note_add", R"({"args":2.5})", "2.5"},
    {"read", R"(["notes.md"])", ""},
    {"read", "not json", ""},
    {"pwd", "not json", ""},
    {"setup_connection", R"( {"provider":"x"} )", R"( {"provider":"x"} )"},
};

TEST(NativeArgsProjection, EachToolRule)
{
    for (const ProjectionCase& c : kProjections)
        EXPECT_EQ(AgentController::ProjectStructuredArgs(c.tool, c.args), c.expected) << c.tool << " " << c.args;
}

TEST(NativeArgsProjection, KeySplitAgainstSchema)
{
    const std::string schema =
        R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path","content"]})";
    // Filled with junk so that a result left unwritten shows up.
    std::string recognised = "stale", unknown = "stale", missing = "stale";
    ASSERT_TRUE(AgentSplitKeysBySchema(R"({"path":"a","foo":1})", schema, recognised, unknown, missing));
    EXPECT_EQ(recognised, "path");
    EXPECT_EQ(unknown, "foo");
    EXPECT_EQ(missing, "content");

    ASSERT_TRUE(AgentSplitKeysBySchema(R"({"zeta":1,"content":"c","path":"p","alpha":2})", schema, recognised,
                                       unknown, missing));
    // Names come out sorted, not in the order they were sent, which keeps the message the same for
    // the same keys.
    EXPECT_EQ(recognised, "content, path");
    EXPECT_EQ(unknown, "alpha, zeta");
    EXPECT_EQ(missing, "");

    // No split is possible without an argument object, a schema with "properties", and a
    // "required" list made of names.
    const struct {
        const char* args;
        const char* schema;
    } failures[] = {
        {"", R"({"properties":{}})"},
        {"{}", ""},
        {"[1]", R"({"properties":{}})"},
        {"{}", R"({"type":"object"})"},
        {"{}", R"({"properties":{},"required":[null]})"},
    };
    for (const auto& f : failures) {
        recognised = unknown = missing = "stale";
        EXPECT_FALSE(AgentSplitKeysBySchema(f.args, f.schema, recognised, unknown, missing)) << f.args << f.schema;
        // Joining the three strings checks at once that a failure clears them all.
        EXPECT_EQ(recognised + unknown + missing, "");
    }
}

TEST(NativeArgsProjection, BadValuesAndKeyList)
{
    // Findings follow key order, so "end" comes before "start". The path has a usable value and is
    // not mentioned.
    EXPECT_EQ(AgentDescribeBadArgValues(R"({"start":0,"end":"","path":"f"})"),
              "'end' is empty. 'start' is 0; it must be 1 or more (line numbers start at 1).");
    // Only keys that stand for line numbers or counts are checked, so "other" may be 0. The value
    // is quoted as sent, here -2.5.
    EXPECT_EQ(AgentDescribeBadArgValues(R"({"lines":false,"count":-2.5,"other":0})"),
              "'count' is -2.5; it must be 1 or more (line numbers start at 1). 'lines' is false; it must be 1 or "
              "more (line numbers start at 1).");
    // A zero sent as a string is not reported.
    EXPECT_EQ(AgentDescribeBadArgValues(R"({"start":"0","end":5})"), "");
    EXPECT_EQ(AgentDescribeBadArgValues("[]"), "");

    EXPECT_EQ(AgentListJsonObjectKeys(R"({"b":1,"a":2})"), "a, b");
    EXPECT_EQ(AgentListJsonObjectKeys("{}"), "");
    // An array or broken JSON gives the same empty list as an object without keys.
    EXPECT_EQ(AgentListJsonObjectKeys("[\"a\"]"), "");
    EXPECT_EQ(AgentListJsonObjectKeys("{"), "");
}

}  // namespace
