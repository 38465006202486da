// The picker models as text: writing, reading back, flags, quoting and merging.
#include <gtest/gtest.h>

#include "dialogs/providers/model_list_text.h"

namespace {

// Leaves context_limit and show_in_picker at their defaults, so a test that depends on either has
// to set it itself.
EndpointStore::Model M(const std::string& id, const std::string& name, bool image = false, bool noTools = false)
{
    EndpointStore::Model m;
    m.id = id;
    m.display_name = name;
    m.image_output = image;
    m.no_tools = noTools;
    return m;
}

}  // namespace

// The round trip is deliberately not lossless. An empty display name is written as a bare id and
// comes back as a name made from the id, so "plain" returns as "Plain". A line break inside a name
// becomes a space, because each model has to stay on one line.
TEST(ModelListText, WritesAndReadsBack)
{
    const std::vector<EndpointStore::Model> models = {M("gpt-4o", "Fast \"new\"", false, true), M("plain", ""),
                                                      M("gpt-image-1", "Img", true), M("gpt-image-2", "Txt", false),
                                                      M("two", "line\nbreak")};
    const std::string text = ModelsToText(models);
    // The image flag is written in both directions for the gpt-image ids. A bare "gpt-image-1"
    // reads as an image model, so a text model with such an id needs an explicit [text] to survive
    // reading back, while "plain" needs no flag.
    EXPECT_EQ(text,
              "gpt-4o = \"Fast \\\"new\\\"\" [no-tools]\nplain\ngpt-image-1 = \"Img\" [image]\n"
              "gpt-image-2 = \"Txt\" [text]\ntwo = \"line break\"\n");
    const std::vector<EndpointStore::Model> back = ParseModelsText(text);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0].display_name, "Fast \"new\"");
    EXPECT_TRUE(back[0].no_tools);
    EXPECT_EQ(back[1].display_name, "Plain");
    EXPECT_TRUE(back[2].image_output);
    EXPECT_FALSE(back[3].image_output);
    EXPECT_EQ(back[4].display_name, "line break");
}

TEST(ModelListText, ReadsLinesAsTyped)
{
    // Flags match in any letter case and need no space between them; of [text] and [image] the
    // last one wins. Only the first "=" splits the line, so "a=b=c" gives the name "b=c". Quotes
    // are removed only when they enclose the whole name.
    struct Case {
        const char* line;
        const char* id;
        const char* name;
        bool image;
        bool noTools;
    } cases[] = {
        {"  my-model [NO-TOOLS][Image]  ", "my-model", "My Model", true, true},
        {"x [text] [image]", "x", "X", true, false},
        {"x [image] [text]", "x", "X", false, false},
        {"gpt-image-1", "gpt-image-1", "GPT Image 1", true, false},
        {"a=b=c", "a", "b=c", false, false},
        {"a = \"open", "a", "\"open", false, false},
        {"a = \"q\" tail", "a", "\"q\" tail", false, false},
        {"a = unquoted name\r", "a", "unquoted name", false, false},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseModelsText(c.line);
        ASSERT_EQ(parsed.size(), 1u) << c.line;
        EXPECT_EQ(parsed[0].id, c.id) << c.line;
        EXPECT_EQ(parsed[0].display_name, c.name) << c.line;
        EXPECT_EQ(parsed[0].image_output, c.image) << c.line;
        EXPECT_EQ(parsed[0].no_tools, c.noTools) << c.line;
    }
    // A line without an id yields no model, even when it has a name, and neither do lines of
    // blanks or tabs.
    EXPECT_TRUE(ParseModelsText("= dropped\n \n\t\n").empty());
    // A repeated id updates the earlier entry and adds no second one: "a" keeps its first place
    // and takes the later name.
    const auto twice = ParseModelsText("a = \"one\"\nb\na = \"two\"\n");
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].display_name, "two");
}

TEST(ModelListText, MergeKeepsUnnamedModelsAndContextLimits)
{
    std::vector<EndpointStore::Model> models = {M("a", "A"), M("b", "B")};
    models[0].context_limit = 65536;
    models[1].context_limit = 8192;
    // The text names "a" and the new "c" but not "b". So "a" must keep its limit of 65536, "b"
    // must stay in the list but leave the picker, and "c" goes to the end.
    MergePickerModels(models, ParseModelsText(ModelsToText({models[0]}) + "c\n"));
    ASSERT_EQ(models.size(), 3u);
    EXPECT_TRUE(models[0].show_in_picker);
    EXPECT_EQ(models[0].context_limit, 65536);
    EXPECT_FALSE(models[1].show_in_picker);
    EXPECT_EQ(models[1].context_limit, 8192);
    EXPECT_EQ(models[2].id, "c");
}
